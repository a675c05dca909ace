// Idle fast-forward is exact: with it on and off, the real images give the same LED
// timeline, device writes, final cycle and instruction counts and core registers.
// dranmere idles polling the timer's flag; quorlin polls the switches, pressed at set times;
// a test image polls the crystal and the PLL lock, then runs at 120 MHz; the host image
// busy-waits in its temperature report.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/board.h"

namespace {

using sim::Board;
using sim::Cycles;

struct Press {
    int number;
    double from, until;  // seconds
};

struct Observed {
    std::vector<std::tuple<Cycles, int, bool>> leds;
    // (cycle, pc, address, value, size) of every device write. Reads are left out: with
    // fast-forward on, the reads of a polled register in a skipped stretch are not made.
    std::vector<std::tuple<Cycles, std::uint32_t, std::uint32_t, std::uint32_t, unsigned>> writes;
    Cycles cycles = 0;
    std::uint64_t instructions = 0, skipped = 0;
    sim::CoreRegisters regs;
};

struct FastForwardCase {
    const char* name;
    const char* image;
    double seconds;
    std::vector<Press> presses;
    bool idles;  // the image spends most of the run idle in a poll loop
    const char* typed = nullptr;  // typed on the terminal at `type_at` seconds
    double type_at = 0;
};

void PrintTo(const FastForwardCase& c, std::ostream* os) { *os << c.name; }

Observed run(const FastForwardCase& c, bool fast_forward) {
    Board b(std::string(FIRMWARE_DIR "/") + c.image, {.fast_forward = fast_forward});
    Observed o;
    b.machine().set_trace([&o](const sim::BusAccess& a) {
        if (a.write) o.writes.emplace_back(a.cycle, a.pc, a.address, a.value, a.size);
    });
    for (const Press& p : c.presses) {
        b.press_at(p.number, Board::cycles_from_seconds(p.from));
        b.release_at(p.number, Board::cycles_from_seconds(p.until));
    }
    if (c.typed) {
        EXPECT_EQ(b.run_for_time(Board::time_from_seconds(c.type_at)), sim::StopReason::Budget);
        b.terminal().send(c.typed);
    }
    EXPECT_EQ(b.run_for_time(Board::time_from_seconds(c.seconds) - b.time()), sim::StopReason::Budget);
    for (const auto& l : b.led_timeline()) o.leds.emplace_back(l.cycle, l.led, l.lit);
    o.cycles = b.now();
    o.instructions = b.machine().instructions();
    o.skipped = b.machine().idle_skipped_cycles();
    o.regs = b.machine().registers();
    return o;
}

class FastForward : public ::testing::TestWithParam<FastForwardCase> {};

TEST_P(FastForward, EveryObservableTimeIsTheSameOnAndOff) {
    const FastForwardCase& c = GetParam();
    const Observed off = run(c, false), on = run(c, true);
    ASSERT_FALSE(off.leds.empty()) << "the image showed nothing: a vacuous comparison";
    EXPECT_EQ(on.leds, off.leds);
    EXPECT_EQ(on.writes, off.writes);
    EXPECT_EQ(on.cycles, off.cycles);
    EXPECT_EQ(on.instructions, off.instructions);
    EXPECT_EQ(on.regs.r, off.regs.r);
    EXPECT_EQ(on.regs.pc, off.regs.pc);
    EXPECT_EQ(on.regs.sp, off.regs.sp);
    EXPECT_EQ(on.regs.xpsr, off.regs.xpsr);
    EXPECT_EQ(off.skipped, 0u);
    EXPECT_GT(on.skipped, 0u) << "the idle polling was not skipped at all";
    if (c.idles) {
        EXPECT_GT(on.skipped, on.cycles / 2) << "fast-forward hardly skipped";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, FastForward,
    ::testing::Values(
        // Two time-outs; the presses (not read by the image) end skipped stretches early.
        FastForwardCase{"Dranmere", "dranmere.elf", 2.5, {{1, 0.3337, 0.6}, {2, 1.7, 2.0071}}, true},
        // Sequences A, B and C, each switch change landing in a poll or in a step delay.
        FastForwardCase{"Quorlin", "quorlin.elf", 1.6,
                        {{1, 0.1, 0.4}, {2, 0.6, 0.9}, {1, 1.1, 1.45}, {2, 1.12, 1.4}}, false},
        // The oscillator and PLL polls, the switch from 16 to 120 MHz, then SysTick and WFI.
        FastForwardCase{"ClockChange", "test_pll_blink.elf", 1.2, {}, false},
        // The host image at 120 MHz: a temperature report (busy waits on the ADC and
        // UART0's transmitter) with a line typed during it, then a line on its own.
        FastForwardCase{"VessikHost", "vessik_host.elf", 0.02, {{1, 0.002, 0.004}}, false,
                        "leds +1 ~3\rleds ~2\r", 0.0025}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
