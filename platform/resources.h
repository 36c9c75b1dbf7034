// String-list resources of the platform layer.
// A subsystem registers a list under its resource id once, at load time; items are
// served as length-prefixed strings cut to 255 bytes, as the original resources were.
#pragma once

#include "platform/types.h"

// The string list that holds the error messages, one item per row of the error table.
constexpr i16 kErrorStringListID = 2002;

// Makes items[0..count-1] the items 1..count of list id. The texts must outlive the process.
void RegisterStringList(i16 id, const char* const* items, u32 count);

// Writes item index (1-based) of list id into text as a length-prefixed string;
// an unknown list or index gives the empty string.
void GetIndString(unsigned char* text, i16 id, i16 index);
