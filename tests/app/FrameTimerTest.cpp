/*
 * Moves a scripted performance counter by known amounts and checks that tick() turns each
 * difference into seconds by the counter frequency.
 */
#include "app/FrameTimer.h"

#include "tests/support/PlatformDouble.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(FrameTimer, TicksMeasureCounterDifferences) {
    PlatformDouble p;
    p.install();
    p.frequency = 1000000;
    p.counterValue = 5000000;
    FrameTimer t;
    p.counterValue += 16700;
    t.tick();
    EXPECT_DOUBLE_EQ(t.delta(), 0.0167);
    p.counterValue += 33300;
    t.tick();
    EXPECT_DOUBLE_EQ(t.delta(), 0.0333);
    EXPECT_DOUBLE_EQ(t.total(), 0.0167 + 0.0333);

    t.reset();
    EXPECT_EQ(t.total(), 0.0);
    t.tick();  // measures from counter value 0
    // 5,000,000 + 16,700 + 33,300 counts make 5,050,000, at 1,000,000 per second.
    EXPECT_DOUBLE_EQ(t.delta(), 5.05);
}

}  // namespace
}  // namespace nv
