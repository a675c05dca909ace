// Board's simulated-time calls across a system clock change: pll_blink runs on the
// 16 MHz PIOSC until the crystal has started and the PLL has locked (about 18 ms),
// then on 120 MHz. Stimuli and runs given in simulated time land at their time on
// either side of the switch; calls given in cycles count cycles of the clock of the
// moment.
#include <gtest/gtest.h>

#include <string>

#include "sim/board.h"

namespace {

using sim::Board;
using sim::Picos;

constexpr Picos kMs = sim::kPicosPerSecond / 1000;
constexpr Picos kCycle120 = sim::kPicosPerSecond / 120'000'000 + 1;  // a cycle of 120 MHz, rounded up

Board pll_blink() { return Board(FIRMWARE_DIR "/test_pll_blink.elf"); }

// The simulated time of the clock switch (after the crystal and the lock).
Picos switch_time(const Board& b) {
    const auto& changes = const_cast<Board&>(b).scheduler().clock_changes();
    EXPECT_EQ(changes.size(), 2u);
    return changes.back().time;
}

TEST(BoardTime, RunsAndSwitchStimuliGivenInSimulatedTimeLandAtTheirTimeAcrossTheClockSwitch) {
    Board b = pll_blink();
    b.press_at_time(1, 10 * kMs);    // on the PIOSC
    b.release_at_time(1, 40 * kMs);  // on the PLL
    b.press_at(2, 800'000);          // cycles of the reset clock: 50 ms
    b.release_at_time(2, Board::time_from_seconds(0.0625));

    ASSERT_EQ(b.run_for_time(30 * kMs), sim::StopReason::Budget);
    const Picos t_switch = switch_time(b);
    ASSERT_GT(t_switch, 18 * kMs) << "the crystal's start-up comes first";
    ASSERT_LT(t_switch, 30 * kMs);
    EXPECT_GE(b.time(), 30 * kMs);
    EXPECT_LT(b.time(), 30 * kMs + 100 * kCycle120) << "a run stops at the end of a block";

    ASSERT_EQ(b.run_for_time(70 * kMs), sim::StopReason::Budget);
    EXPECT_GE(b.time(), 100 * kMs);
    EXPECT_LT(b.time(), 100 * kMs + 100 * kCycle120);
    // The cycle count holds 120 MHz cycles since the switch.
    const double expected_cycles = static_cast<double>(b.scheduler().clock_changes().back().cycle) +
                                   Board::seconds_from_time(b.time() - t_switch) * 120e6;
    EXPECT_NEAR(static_cast<double>(b.now()), expected_cycles, 1.0);

    struct Expected { int number; bool closed; Picos at; };
    const Expected expected[] = {{1, true, 10 * kMs}, {1, false, 40 * kMs}, {2, true, 50 * kMs}, {2, false, 62'500'000'000}};
    const auto& contacts = b.contact_timeline();
    ASSERT_EQ(contacts.size(), std::size(expected));
    for (std::size_t k = 0; k < contacts.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(contacts[k].number, expected[k].number);
        EXPECT_EQ(contacts[k].closed, expected[k].closed);
        // The first cycle that starts at or after the time: within one cycle of the clock of then.
        const Picos t = b.time_at(contacts[k].cycle);
        EXPECT_GE(t, expected[k].at);
        EXPECT_LT(t, expected[k].at + (expected[k].at < t_switch ? sim::kPicosPerSecond / 16'000'000 : kCycle120));
        EXPECT_EQ(b.cycle_at(t), contacts[k].cycle);
    }
}

TEST(BoardTime, CycleRunsCountCyclesOfTheClockOfTheMoment) {
    Board b = pll_blink();
    b.run_for_time(25 * kMs);
    ASSERT_EQ(b.scheduler().hz(), 120'000'000u);
    const Picos before = b.time();
    // 16 M cycles (one second of the reset clock) are 133 ms of the PLL's 120 MHz.
    b.run_for(Board::cycles_from_seconds(1.0));
    EXPECT_NEAR(Board::seconds_from_time(b.time() - before), 16.0 / 120.0, 1e-6);
}

TEST(BoardTime, RunUntilWithATimeBudgetStopsAtTheConditionOrAtTheTime) {
    Board b = pll_blink();
    const auto toggles = [&] { return b.led_timeline().size(); };
    // LED 1 toggles every 0.5 s from the switch on.
    ASSERT_EQ(b.run_until_time([&] { return toggles() >= 1; }, Board::time_from_seconds(1.0)), sim::StopReason::Condition);
    const Picos first = b.time_at(b.led_timeline()[0].cycle);
    EXPECT_NEAR(Board::seconds_from_time(first - switch_time(b)), 0.5, 1e-4);
    EXPECT_LT(b.time() - first, 100 * kCycle120) << "the run stops at the change";

    const Picos from = b.time();
    ASSERT_EQ(b.run_until_time([&] { return toggles() >= 2; }, 200 * kMs), sim::StopReason::Budget);
    EXPECT_GE(b.time() - from, 200 * kMs);
    EXPECT_LT(b.time() - from, 200 * kMs + 100 * kCycle120);
    EXPECT_EQ(toggles(), 1u);
    ASSERT_EQ(b.run_until_time([&] { return toggles() >= 2; }, 400 * kMs), sim::StopReason::Condition);
    EXPECT_NEAR(Board::seconds_from_time(b.time_at(b.led_timeline()[1].cycle) - first), 0.5, 1e-7);
}

}  // namespace
