// dranmere on the simulated board: the set-up order, two full cycles of the count paced
// by Timer 1, and the edge cases of the time-out wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/board.h"

namespace {

using sim::Board;
using sim::BusAccess;
using sim::Cycles;

// Register addresses from the device data sheet.
constexpr std::uint32_t RCGCTIMER = 0x400FE604, RCGCGPIO = 0x400FE608, PRTIMER = 0x400FEA04;
constexpr std::uint32_t GPION_DATA = 0x400643FC, GPION_DIR = 0x40064400, GPION_DEN = 0x4006451C;
constexpr std::uint32_t GPIOF_DATA = 0x4005D3FC, GPIOF_DIR = 0x4005D400, GPIOF_DEN = 0x4005D51C;
constexpr std::uint32_t GPTMCFG = 0x40031000, GPTMTAMR = 0x40031004, GPTMCTL = 0x4003100C,
                        GPTMRIS = 0x4003101C, GPTMICR = 0x40031024, GPTMTAILR = 0x40031028,
                        GPTMTAPR = 0x40031038;
constexpr std::uint32_t kRisOffset = 0x1C;

// 16-bit periodic up-count: the prescaler is bits 23:16 of one 24-bit count, so a period is
// ((TAPR << 16) | TAILR) + 1 = ((0xF4 << 16) | 0xFF19) + 1 = 16,056,090 cycles (1.0035 s).
constexpr Cycles kPeriod = 16'056'090;
// wait_tick polls with ldr 2, lsls 1, bpl 1 + refill 1: it sees a time-out within 5 cycles.
constexpr Cycles kPoll = 5;
// From a time-out to the new value on the LEDs: the poll, the clear, the step's port writes.
constexpr Cycles kLatency = 30;
// LED states held for fewer cycles are the in-between states of one step's port writes.
constexpr Cycles kGlitch = 64;

Cycles enable_cycle(const std::vector<BusAccess>& trace) {
    for (const auto& a : trace)
        if (a.write && a.address == GPTMCTL && (a.value & 1)) return a.cycle;
    ADD_FAILURE() << "timer A was never enabled";
    return 0;
}

struct Shown {
    Cycles from;
    int value;  // LED 1 = 8, LED 2 = 4, LED 3 = 2, LED 4 = 1
};

// The number on the LEDs after every change (changes at one cycle come from one write).
std::vector<Shown> led_states(const sim::Board::LedTimeline& timeline) {
    std::vector<Shown> out;
    int value = 0;
    for (std::size_t k = 0; k < timeline.size(); ++k) {
        const int bit = 8 >> (timeline[k].led - 1);
        value = timeline[k].lit ? value | bit : value & ~bit;
        if (k + 1 < timeline.size() && timeline[k + 1].cycle == timeline[k].cycle) continue;
        out.push_back({timeline[k].cycle, value});
    }
    return out;
}

// The values the display steps through: states held at least kGlitch cycles (up to `end`),
// equal neighbours merged.
std::vector<Shown> display_steps(const std::vector<Shown>& states, Cycles end) {
    std::vector<Shown> out;
    for (std::size_t k = 0; k < states.size(); ++k) {
        const Cycles until = k + 1 < states.size() ? states[k + 1].from : end;
        if (until - states[k].from < kGlitch) continue;
        if (out.empty() || out.back().value != states[k].value) out.push_back(states[k]);
    }
    return out;
}

// ---- set-up ------------------------------------------------------------------------------

struct Access {
    bool write;
    std::uint32_t address, value;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << (a.write ? "W " : "R ") << std::hex << a.address << " = " << a.value << std::dec;
}

TEST(DranmereSetUp, PortsThenTimerInOrderWithTheReadyPolls) {
    Board b(FIRMWARE_DIR "/dranmere.elf", {.trace = true, .fast_forward = false});
    ASSERT_EQ(b.run_until([&] { return !b.led_timeline().empty(); }, 10'000), sim::StopReason::Condition);
    // From the first port clock access to the first LED write; a run of equal reads is one poll.
    std::vector<Access> got;
    bool started = false;
    for (const auto& a : b.trace()) {
        if (a.address == GPIOF_DATA || a.address == GPION_DATA) break;
        started = started || a.address == RCGCGPIO;
        if (!started) continue;
        const Access x{a.write, a.address, a.value};
        if (!x.write && !got.empty() && got.back() == x) continue;
        got.push_back(x);
    }
    const std::vector<Access> want = {
        {false, RCGCGPIO, 0x0},     {true, RCGCGPIO, 0x1020},   // clock ports F and N
        {false, RCGCGPIO, 0x1020},                              // polled until a bit reads 1
        {true, GPION_DEN, 0x3},     {true, GPION_DIR, 0x3},     // PN1, PN0 digital outputs
        {true, GPIOF_DEN, 0x11},    {true, GPIOF_DIR, 0x11},    // PF4, PF0 digital outputs
        {false, RCGCTIMER, 0x0},    {true, RCGCTIMER, 0x2},     // clock Timer 1
        {false, PRTIMER, 0x0},      {false, PRTIMER, 0x2},      // read until Timer 1 is ready
        {false, GPTMCTL, 0x0},      {true, GPTMCTL, 0x0},       // TAEN cleared
        {true, GPTMCFG, 0x4},                                   // 16-bit
        {false, GPTMTAMR, 0x0},     {true, GPTMTAMR, 0x12},     // periodic, count up
        {true, GPTMTAPR, 0xF4},     {true, GPTMTAILR, 0xFF19},
        {false, GPTMCTL, 0x0},      {true, GPTMCTL, 0x1},       // TAEN set: counting
    };
    EXPECT_EQ(got, want);
}

// ---- the count, from one run of two full cycles and the step after them ----------------

class DranmereRun : public ::testing::Test {
protected:
    static constexpr int kSteps = 31;  // 15 per cycle, and the first of the third cycle

    static void SetUpTestSuite() {
        board_ = std::make_unique<Board>(FIRMWARE_DIR "/dranmere.elf", sim::BoardOptions{.trace = true});
        board_->run_for(10'000);  // the set-up
        enable_ = enable_cycle(board_->trace());
        board_->run_for(enable_ + kSteps * kPeriod + 1000 - board_->now());
    }
    static void TearDownTestSuite() { board_.reset(); }

    // Time-out s (s >= 1) comes s periods after the enable.
    static Cycles timeout(int s) { return enable_ + s * kPeriod; }

    static inline std::unique_ptr<Board> board_;
    static inline Cycles enable_ = 0;
};

TEST_F(DranmereRun, ShowsTwoFullCyclesOneValuePerTimerPeriod) {
    const int cycle[15] = {1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const auto states = led_states(board_->led_timeline());
    const auto steps = display_steps(states, board_->now());
    ASSERT_EQ(steps.size(), kSteps + 1u);
    // The first value is 1, from the end of the set-up until the first time-out.
    EXPECT_GT(steps[0].from, enable_);
    EXPECT_LT(steps[0].from, enable_ + kLatency);
    for (int s = 0; s <= kSteps; ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        EXPECT_EQ(steps[s].value, cycle[s % 15]);
        // Each value starts just after its time-out and is held until the next one.
        if (s > 0) {
            EXPECT_GE(steps[s].from, timeout(s));
            EXPECT_LT(steps[s].from, timeout(s) + kLatency);
        }
    }
    // Not even between two port writes do 12 to 15 show, nor LED 1 or 2 in the first phase.
    for (const auto& st : states) {
        EXPECT_LE(st.value, 11) << "at cycle " << st.from;
        const Cycles s = (st.from - enable_) / kPeriod;  // time-outs passed
        if (s % 15 < 3) {
            EXPECT_EQ(st.value & 0xC, 0) << "LED 1 or 2 lit in the first phase, cycle " << st.from;
        }
    }
}

TEST_F(DranmereRun, EveryWaitSeesItsTimeOutWithinOnePoll) {
    // Replays the flag: set at each time-out, cleared by a GPTMICR write of bit 0.
    int next = 1, seen = 0;
    bool flag = false;
    for (const auto& a : board_->trace()) {
        if (a.cycle < enable_) continue;
        while (timeout(next) <= a.cycle) flag = true, ++next;
        if (!a.write && a.address == GPTMRIS) {
            ASSERT_EQ(a.value & 1, flag ? 1u : 0u) << "GPTMRIS at cycle " << a.cycle;
            if (flag && seen < next - 1) {
                EXPECT_LT(a.cycle, timeout(next - 1) + kPoll) << "time-out " << next - 1 << " seen late";
                seen = next - 1;
            }
        }
        if (a.write && a.address == GPTMICR && (a.value & 1)) flag = false;
    }
    EXPECT_EQ(seen, kSteps);
}

TEST_F(DranmereRun, PortWritesFollowThePhases) {
    // Every device write after the set-up: port N and F data, and "T" for the flag clear.
    std::string got;
    char buf[32];
    for (const auto& a : board_->trace()) {
        if (!a.write || a.cycle <= enable_) continue;
        if (a.address == GPION_DATA) {
            std::snprintf(buf, sizeof buf, "N%02X ", a.value);
        } else if (a.address == GPIOF_DATA) {
            std::snprintf(buf, sizeof buf, "F%02X ", a.value);
        } else if (a.address == GPTMICR && a.value == 1) {
            std::snprintf(buf, sizeof buf, "T ");
        } else {
            std::snprintf(buf, sizeof buf, "[%08X]=%X ", a.address, a.value);
        }
        got += buf;
    }
    // First phase: port F only, cleared after each wait. Second phase: port N, then port F,
    // then the wait, in every step; it ends by writing 0 to both ports.
    const std::string cycle =
        "F01 T F00 F10 T F00 F11 T F00 "
        "N00 F00 T N00 F01 T N00 F10 T N00 F11 T N01 F00 T N01 F01 T N01 F10 T N01 F11 T "
        "N02 F00 T N02 F01 T N02 F10 T N02 F11 T N00 F00 ";
    EXPECT_EQ(got, cycle + cycle + "F01 T F00 F10 ");
}

// ---- wait_tick called by the test --------------------------------------------------------

// A test helper in SRAM that only lets time pass: r0 passes of 65 cycles each
// (62 nop, subs r0 #1, bne 1 + refill 1), then bx lr.
constexpr std::uint32_t kSpin = 0x20030000;
constexpr Cycles kSpinPass = 65;

void load_spin(Board& b) {
    std::vector<std::uint8_t> code;
    auto half = [&](std::uint16_t h) { code.push_back(h & 0xFF), code.push_back(h >> 8); };
    for (int k = 0; k < 62; ++k) half(0xBF00);
    half(0x3801);  // subs r0, #1
    half(0xD1BF);  // bne back to the first nop
    half(0x4770);  // bx lr
    b.write_bytes(kSpin, code);
}

struct WaitCase {
    const char* name;
    double begin;  // when the first wait begins, in periods after the enable
    int first;     // the time-out at which it returns; 0: at once
    int second;    // the time-out at which a wait right after it returns
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitTick : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTick, ReturnsAtTheNextTimeOutOrAtOnceIfOneHasPassed) {
    const WaitCase& c = GetParam();
    Board b(FIRMWARE_DIR "/dranmere.elf", {.trace = true});
    load_spin(b);
    // Stop the image just after its set-up, with its first value on the LEDs.
    ASSERT_EQ(b.run_until([&] { return !b.led_timeline().empty(); }, 10'000), sim::StopReason::Condition);
    const Cycles enable = enable_cycle(b.trace());
    const Cycles begin = enable + static_cast<Cycles>(c.begin * kPeriod);
    b.machine().call(kSpin, 4 * kPeriod, {static_cast<std::uint32_t>((begin - b.now()) / kSpinPass)});
    ASSERT_LT(b.now(), begin + kSpinPass);
    auto ris = [&] { return b.chip().timer1().read(kRisOffset, 4); };
    EXPECT_EQ(ris(), c.first ? 0u : 1u) << "flag before the wait";

    // Returns just after `timeout` (0: within a few instructions of the call).
    auto wait = [&](int timeout) {
        const Cycles start = b.now();
        b.call("wait_tick", 4 * kPeriod);
        const Cycles from = timeout ? enable + timeout * kPeriod : start;
        EXPECT_GE(b.now(), from);
        EXPECT_LT(b.now(), from + kPoll + 10) << "call took " << b.now() - start << " cycles";
        EXPECT_EQ(ris(), 0u) << "flag after the wait";
    };
    {
        SCOPED_TRACE("first wait");
        wait(c.first);
    }
    {
        SCOPED_TRACE("second wait");
        wait(c.second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dranmere, WaitTick,
    ::testing::Values(
        // The first wait after the set-up blocks until the first time-out.
        WaitCase{"BeforeTheFirstTimeOut", 0.5, 1, 2},
        // A time-out has set the flag: the wait returns at once, the next one blocks.
        WaitCase{"AfterOneTimeOut", 1.5, 0, 2},
        // Two time-outs set the one flag: one wait consumes both.
        WaitCase{"AfterTwoTimeOuts", 2.5, 0, 3}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
