// The floating-point mode of a run.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "textio.h"

namespace {

// Checks the floating-point state that start_run leaves behind: a subnormal result becomes zero,
// while overflow, division by zero and an invalid operation give infinities or NaN and the process
// carries on.
TEST(StartRun, DenormalsFlushedAndNothingTraps) {
    textio::start_run();
    // Volatile operands force the arithmetic to happen at run time, where the mode applies,
    // instead of being folded by the compiler.
    volatile float tiny = std::numeric_limits<float>::min();  // smallest normal
    volatile float half = 0.5f;
    float r = tiny * half;  // would be subnormal
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r), 0u);
#if defined(__x86_64__) || defined(__SSE__)
    // A denormal operand reads as zero.
    volatile float denormal = std::bit_cast<float>(std::uint32_t{1});
    volatile float one = 1.0f;
    EXPECT_EQ(denormal * 1.0e30f + 0.0f * one, 0.0f);
#endif
    volatile float zero = 0.0f;
    EXPECT_EQ(1.0f / zero, std::numeric_limits<float>::infinity());
    EXPECT_EQ(-1.0f / zero, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(zero / zero));
    volatile float big = std::numeric_limits<float>::max();
    EXPECT_EQ(big * 2.0f, std::numeric_limits<float>::infinity());
}

}  // namespace
