// dranmere for one simulated hour with idle fast-forward: every value of the count
// starts the same few cycles after its time-out, so the period does not drift. One
// long run holds no more than a short one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/gptm.h"

namespace {

using sim::Cycles;

TEST(LongRun, DranmereKeepsItsPeriodForAnHour) {
    sim::Board board(FIRMWARE_DIR "/dranmere.elf");
    ASSERT_EQ(board.run_for(sim::Board::cycles_from_seconds(3600)), sim::StopReason::Budget);
    auto& timer = board.chip().timer1();
    // 16-bit periodic, counting up: the prescaler is the top 8 bits of one 24-bit
    // count 0 .. (TAPR << 16 | TAILR) (data sheet 13.3.3).
    ASSERT_EQ(timer.read(sim::GeneralPurposeTimer::GPTMTAMR, 4) & 0x13u, 0x12u);
    const Cycles period = ((timer.read(sim::GeneralPurposeTimer::GPTMTAPR, 4) << 16) |
                           timer.read(sim::GeneralPurposeTimer::GPTMTAILR, 4)) + 1;
    ASSERT_GT(period, sim::Board::cycles_from_seconds(0.9));

    // The start of each displayed value: LED changes closer than a microsecond are
    // one step (a step writes port N, then port F).
    std::vector<Cycles> starts;
    for (const auto& c : board.led_timeline())
        if (starts.empty() || c.cycle - starts.back() > 16) starts.push_back(c.cycle);
    ASSERT_EQ(starts.size(), (sim::Board::cycles_from_seconds(3600) - starts[0]) / period + 1);

    // Each start lies the same distance behind the k-th time-out after the first.
    std::int64_t lo = 0, hi = 0;
    for (std::size_t k = 1; k < starts.size(); ++k) {
        const auto lag = static_cast<std::int64_t>(starts[k] - starts[1]) - static_cast<std::int64_t>((k - 1) * period);
        lo = std::min(lo, lag);
        hi = std::max(hi, lag);
    }
    std::printf("%zu steps in one hour, period %llu cycles, start spread %llu cycles\n", starts.size(),
                static_cast<unsigned long long>(period), static_cast<unsigned long long>(hi - lo));
    EXPECT_LE(hi - lo, 64) << "the start of a step moved by more than a few polls";
    EXPECT_GT(board.machine().idle_skipped_cycles(), sim::Board::cycles_from_seconds(3000))
        << "the hour was not fast-forwarded";
}

// What the core keeps (blocks, the device accesses recorded in them, the idle
// detector's reads, queued events) depends on the code run, not on the time: after
// the images settled, one call that runs for seconds leaves it as it was.
TEST(LongRun, OneLongRunKeepsNoMoreThanAShortOne) {
    struct Case {
        const char* image;
        bool hold_switch;   // quorlin plays its sequences while switch 1 is held
        double settle;      // seconds until every path of the steady state has run
    };
    const Case cases[] = {
        {"quorlin.elf", false, 0.5},
        {"quorlin.elf", true, 1.0},
        {"vessik_host.elf", false, 0.5},
        {"dranmere.elf", false, 20.0},  // its count's values take different paths
    };
    for (const Case& c : cases) {
        for (bool fast_forward : {false, true}) {
            if (c.settle > 5 && !fast_forward) continue;  // that long without skipping is slow
            SCOPED_TRACE(std::string(c.image) + (c.hold_switch ? ", switch 1 held" : "") +
                         (fast_forward ? ", fast-forward" : ", no fast-forward"));
            sim::Board board(std::string(FIRMWARE_DIR) + "/" + c.image, sim::BoardOptions{.fast_forward = fast_forward});
            if (c.hold_switch) board.set_switch(1, true);
            ASSERT_EQ(board.run_for(sim::Board::cycles_from_seconds(c.settle)), sim::StopReason::Budget);
            const sim::Machine::Retained settled = board.machine().retained();
            ASSERT_EQ(board.run_for(sim::Board::cycles_from_seconds(1.5)), sim::StopReason::Budget);
            const sim::Machine::Retained after = board.machine().retained();
            EXPECT_EQ(after.blocks, settled.blocks);
            EXPECT_EQ(after.block_accesses, settled.block_accesses);
            EXPECT_EQ(after.idle_reads, settled.idle_reads);
            EXPECT_EQ(after.scheduled_events, settled.scheduled_events);
        }
    }
}

// The host image answers every typed line with console text. Over more lines than the
// board keeps, its console record stays within its bound while a reader with a cursor
// still gets every byte; with whole_history the board keeps it all.
TEST(LongRun, TypedLinesKeepTheConsoleRecordBounded) {
    constexpr std::size_t kLines = 10'000;  // 80,000 bytes of echo, more than the board keeps
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole history" : "bounded");
        sim::Board board(FIRMWARE_DIR "/vessik_host.elf", sim::BoardOptions{.whole_history = whole});
        auto& nvic = board.machine().nvic();
        ASSERT_EQ(board.run_until([&] { return nvic.enabled(16 + 5); }, 2'000'000), sim::StopReason::Condition);
        board.run_for(10'000);
        const std::uint64_t before = board.console_bytes();
        std::uint64_t cursor = board.console_chunks().total();
        std::string read;
        for (std::size_t k = 0; k < kLines; ++k) {
            board.terminal().send("leds +1\r");
            board.run_until([&] { return board.terminal().idle(); }, 1'000'000);
            board.run_for(2'000);
            board.poll_console();
            ASSERT_EQ(board.console_chunks().read_from(cursor, [&](const sim::ConsoleChunk& c) { read += c.text; }), 0u);
        }
        ASSERT_EQ(read.size(), kLines * 8);
        EXPECT_EQ(read.substr(read.size() - 16), "leds +1\nleds +1\n");
        EXPECT_EQ(board.console_bytes() - before, read.size());
        const std::string kept = board.console();
        EXPECT_EQ(kept.substr(kept.size() - 8), "leds +1\n") << "the newest text is kept";
        if (whole) {
            EXPECT_EQ(board.console_chunks().first(), 0u);
            EXPECT_EQ(kept.size(), board.console_bytes());
        } else {
            EXPECT_GT(board.console_chunks().first(), 0u) << "old chunks were dropped";
            EXPECT_LE(kept.size(), sim::Board::kConsoleHistoryBytes);
            EXPECT_GT(kept.size(), sim::Board::kConsoleHistoryBytes - 64) << "the board keeps up to its bound";
        }
    }
}

}  // namespace
