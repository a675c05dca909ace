// SysTick's reset state on this chip: STCTRL resets with CLK_SRC = 1, so a program that
// only sets ENABLE counts on the system clock; STCALIB says the calibration is not known.
// (PIOSC / 4 is covered by the systick test image, tests/unit/user_programs_test.cpp.)
#include <gtest/gtest.h>

#include "sim/scheduler.h"
#include "sim/systick.h"

namespace {

using sim::SysTick;

struct SysTickTest : ::testing::Test {
    sim::Scheduler sched;
    int pended = 0;
    SysTick st{sched, [this] { ++pended; }};
};

TEST_F(SysTickTest, ResetsOnTheSystemClockAndEnableAloneCountsCycles) {
    EXPECT_EQ(st.read(SysTick::CSR, 4), 0x4u) << "STCTRL reset: CLK_SRC = system clock";
    EXPECT_EQ(st.read(SysTick::CALIB, 4), 0x40000000u) << "NOREF 0, SKEW 1, TENMS 0 (not known)";
    st.write(SysTick::RVR, 999, 4);
    st.write(SysTick::CSR, st.read(SysTick::CSR, 4) | 0x3, 4);  // ENABLE, INTEN; CLK_SRC as reset
    sched.set_hz(120'000'000);
    sched.advance_to(10 * 1000);
    EXPECT_EQ(pended, 10) << "one wrap per 1,000 cycles of whatever the system clock is";
}

}  // namespace
