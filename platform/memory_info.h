// How much memory the process may still use, in place of the original's largest free
// heap block: the least of the kernel's MemAvailable, the cgroup memory limit (v2 or
// v1) and the address-space limit, clamped to 32 bits. Sources that cannot be read
// are left out; with none at all the answer is 0xFFFFFFFF.
#pragma once

#include "platform/types.h"

u32 GetAvailableMemory();

// The pieces, for tests: each gives false when its source is missing or unlimited.
bool ParseMemAvailable(const char* meminfoText, u64& bytes);
bool ParseCgroupLimit(const char* limitText, u64& bytes);
