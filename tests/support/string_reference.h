// The text functions of calculated fields worked out on std::string from their rules,
// for the expected column of the string items' tests: the result of a function for
// argument values (a missing value is NULL), asked in the buffer form with a room of
// limit characters or in the string form with at most limit characters (kNoCut: no
// limit). Counts and positions are given as their decimal text. The rules are written
// here again from the functions' description, sharing nothing with the items; the
// case mapping is Windows-1252's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

using RefText = std::optional<std::string>;
using RefArgs = std::vector<RefText>;

enum class RefForm { kBuffer, kString };

constexpr u64 kNoCut = ~u64(0);

// The text of fn ("CONCAT", "HEAD", "HEAD NOT", "TAIL", "TAIL NOT", "INSERT", "LEFT",
// "RIGHT", "LOWER", "UPPER", "LPAD", "RPAD", "LTRIM", "RTRIM", "TRIM", "REPEAT",
// "REPLACE", "REVERSE", "SPACE", "SUBSTR"); nullopt for NULL.
RefText RefString(const std::string& fn, const RefArgs& args, RefForm form, u64 limit);

// LENGTH, LOCATE, STRSPN, STRCSPN: the value, nullopt for NULL.
std::optional<i64> RefMeasure(const std::string& fn, const RefArgs& args);

// Windows-1252 case mapping of one byte.
unsigned char RefUpper(unsigned char c);
unsigned char RefLower(unsigned char c);
