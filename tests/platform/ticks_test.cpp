#include "platform/ticks.h"

#include <gtest/gtest.h>

TEST(Ticks, CountsSixtiethsAndWrapsModulo2To32)
{
    struct Case {
        u64 seconds;
        u32 nanoseconds;
        u32 ticks;
    } const cases[] = {
        {0, 0, 0},
        {0, 16666666, 0},           // just short of one tick
        {0, 16666667, 1},
        {0, 999999999, 59},
        {1, 0, 60},
        {71582788, 0, 4294967280u}, // the last whole second before the wrap
        {71582788, 500000000, 14},  // 4294967310 mod 2^32
        {71582789, 0, 44},
        {400000000000ull, 0, static_cast<u32>(24000000000000ull)}, // no overflow far out
    };
    for (const Case& c : cases)
        EXPECT_EQ(TicksFromTime(c.seconds, c.nanoseconds), c.ticks) << c.seconds << "s " << c.nanoseconds << "ns";
}

TEST(Ticks, DifferenceAcrossTheWrapIsSmall)
{
    const u32 before = TicksFromTime(71582788, 200000000); // 2^32 - 4
    const u32 after = TicksFromTime(71582789, 100000000);  // 50, past the wrap
    EXPECT_GT(before, after);
    EXPECT_EQ(after - before, 54u);
}
