// The firmware's own int-to-double conversion against the host's native one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

extern "C" double __aeabi_i2d(int32_t value);

namespace {

uint64_t bits_of(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

::testing::AssertionResult exact(int32_t v)
{
    const uint64_t got = bits_of(__aeabi_i2d(v));
    const uint64_t want = bits_of(static_cast<double>(v));
    if (got == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "value " << v << ": got 0x" << std::hex << got << ", want 0x" << want;
}

} // namespace

TEST(AeabiI2d, ZeroIsPositiveZero)
{
    EXPECT_EQ(bits_of(__aeabi_i2d(0)), 0u);
}

TEST(AeabiI2d, KnownEncodings)
{
    // IEEE 754 patterns worked by hand: 1 = 0x3FF0..., -2 = 0xC000...,
    // 200 = 1.5625 x 2^7 -> exponent 0x406, fraction 0x9000...
    EXPECT_EQ(bits_of(__aeabi_i2d(1)), 0x3FF0000000000000u);
    EXPECT_EQ(bits_of(__aeabi_i2d(-2)), 0xC000000000000000u);
    EXPECT_EQ(bits_of(__aeabi_i2d(200)), 0x4069000000000000u);
    EXPECT_EQ(bits_of(__aeabi_i2d(std::numeric_limits<int32_t>::min())), 0xC1E0000000000000u);
}

TEST(AeabiI2d, EveryPowerOfTwoAndItsNeighbours)
{
    for (int k = 0; k < 31; k++) {
        const int64_t p = int64_t(1) << k;
        for (int64_t v : {p - 1, p, p + 1, -p - 1, -p, -p + 1}) {
            if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
                EXPECT_TRUE(exact(static_cast<int32_t>(v)));
            }
        }
    }
    EXPECT_TRUE(exact(std::numeric_limits<int32_t>::max()));
    EXPECT_TRUE(exact(std::numeric_limits<int32_t>::min()));
    EXPECT_TRUE(exact(std::numeric_limits<int32_t>::min() + 1));
}

TEST(AeabiI2d, PseudoRandomSweep)
{
    // What the driver converts (count differences, lux limits, atime) and
    // far beyond: a fixed LCG walk over the whole 32-bit range.
    uint32_t x = 12345u;
    for (int i = 0; i < 1000000; i++) {
        x = x * 1664525u + 1013904223u;
        ASSERT_TRUE(exact(static_cast<int32_t>(x))); // one report is enough
    }
}
