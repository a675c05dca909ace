// Stack use of every image: the 2048-byte stack is painted when main starts, the
// image runs its worst cases, and the deepest word touched must stay within half
// of the stack. For the host images the worst cases are the longest line end, the
// temperature report, and each handler's interrupt arriving at every point of the
// other one (at equal priorities it waits and tail-chains; a host that let one
// pre-empt the other would stack both frames). The limit is a bound, not a compiled
// figure: it holds for GCC 12 and GCC 14 (Debian 12 and 13); the depths are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/vessik_fixture.h"

namespace {

using sim::Cycles;

constexpr std::uint32_t kPaint = 0xC5A3E10Fu;
constexpr std::uint32_t kStackBytes = 2048, kLimit = kStackBytes / 2;

class PaintedStack {
public:
    explicit PaintedStack(sim::Board& board) : board_(board) {
        bottom_ = board.symbol("__stack");
        top_ = board.symbol("__STACK_END");
        EXPECT_EQ(top_ - bottom_, kStackBytes);
        EXPECT_TRUE(board.machine().run_to(board.symbol("main"), 100'000)) << "main was not reached";
        const std::uint32_t sp = board.machine().registers().sp;
        EXPECT_EQ(sp, top_);
        std::vector<std::uint8_t> paint;
        for (std::uint32_t a = bottom_; a < sp; a += 4)
            for (int b = 0; b < 4; ++b) paint.push_back(static_cast<std::uint8_t>(kPaint >> (8 * b)));
        board.write_bytes(bottom_, paint);
    }
    // Bytes from the top down to the lowest word that no longer holds the paint.
    std::uint32_t used() {
        const auto bytes = board_.read_bytes(bottom_, top_ - bottom_);
        for (std::uint32_t off = 0; off < bytes.size(); off += 4) {
            const std::uint32_t w = bytes[off] | bytes[off + 1] << 8 | bytes[off + 2] << 16 |
                                    static_cast<std::uint32_t>(bytes[off + 3]) << 24;
            if (w != kPaint) return top_ - (bottom_ + off);
        }
        return 0;
    }

private:
    sim::Board& board_;
    std::uint32_t bottom_ = 0, top_ = 0;
};

void report(const char* image, std::uint32_t used) {
    std::printf("%s: stack high-water %u of %u bytes\n", image, used, kStackBytes);
}

TEST(Stack, QuorlinPlaysAllThreeSequencesWithinHalfTheStack) {
    sim::Board board(FIRMWARE_DIR "/quorlin.elf");
    PaintedStack stack(board);
    const double s[][2] = {{0.1, 0.9}, {1.0, 1.8}, {2.0, 2.9}};
    board.press_at(1, sim::Board::cycles_from_seconds(s[0][0]));
    board.release_at(1, sim::Board::cycles_from_seconds(s[0][1]));
    board.press_at(2, sim::Board::cycles_from_seconds(s[1][0]));
    board.release_at(2, sim::Board::cycles_from_seconds(s[1][1]));
    for (int sw : {1, 2}) {
        board.press_at(sw, sim::Board::cycles_from_seconds(s[2][0]));
        board.release_at(sw, sim::Board::cycles_from_seconds(s[2][1]));
    }
    ASSERT_EQ(board.run_for(sim::Board::cycles_from_seconds(3.5)), sim::StopReason::Budget);
    ASSERT_GE(board.led_timeline().size(), 12u) << "not all three sequences were played";
    const std::uint32_t used = stack.used();
    report("quorlin", used);
    EXPECT_GT(used, 0u);
    EXPECT_LE(used, kLimit);
}

TEST(Stack, DranmereCountsWithinHalfTheStack) {
    sim::Board board(FIRMWARE_DIR "/dranmere.elf");
    PaintedStack stack(board);
    ASSERT_EQ(board.run_for(sim::Board::cycles_from_seconds(16)), sim::StopReason::Budget);
    ASSERT_GE(board.led_timeline().size(), 15u) << "dranmere did not count";
    const std::uint32_t used = stack.used();
    report("dranmere", used);
    EXPECT_GT(used, 0u);
    EXPECT_LE(used, kLimit);
}

class HostStack : public ::testing::TestWithParam<vessik::HostImage> {
protected:
    void SetUp() override {
        board_.emplace(std::string(FIRMWARE_DIR) + "/" + GetParam().file);
        stack_.emplace(*board_);
        auto& nvic = board().machine().nvic();
        ASSERT_EQ(board().run_until_time([&] { return nvic.enabled(vessik::kUart0Exception) &&
                                                       nvic.enabled(vessik::kPortJException); },
                                         62'500 * vessik::kUs),
                  sim::StopReason::Condition);
        settle();
    }
    sim::Board& board() { return *board_; }
    bool quiet() {
        auto& m = board().machine();
        return board().terminal().idle() && m.current_exception() == 0 &&
               !m.nvic().pending(vessik::kUart0Exception) && !m.nvic().pending(vessik::kPortJException);
    }
    void settle() {
        ASSERT_EQ(board().run_until_time([&] { return quiet(); }, 125 * vessik::kMs), sim::StopReason::Condition)
            << "the host did not settle";
    }
    std::pair<Cycles, Cycles> span(int exception) { return vessik::handlerSpan(board(), exception); }
    // Presses switch 1 at a cycle of the clock of now.
    void pressAtCycle(Cycles c) { board().press_at_time(1, board().time_at(c)); }

    std::optional<sim::Board> board_;
    std::optional<PaintedStack> stack_;
};

const std::string kLongestLine = "leds ~1~2~3~4x";  // fourteen characters, four LED changes

TEST_P(HostStack, WorstCasesStayWithinHalfTheStack) {
    auto& term = board().terminal();

    // Cycles of the host's clock.
    const Cycles kChar = vessik::charCycles(board());
    // A press of switch 1 at every cycle of the longest line end.
    term.send(kLongestLine);
    settle();
    const Cycles arrival = term.send_char('\r');
    const auto [entry, exit] = span(vessik::kUart0Exception);
    settle();
    ASSERT_GT(entry, arrival - 1);
    const Cycles latency = entry - arrival, length = exit - entry;
    for (Cycles off = 0; off <= length + 12; ++off) {
        term.send(kLongestLine);
        settle();
        const Cycles at = term.send_char('\r');
        pressAtCycle(at + latency + off);
        settle();
        board().set_switch(1, false);
        settle();
        if (HasFatalFailure()) return;
    }

    // A character at every point of the temperature report: at every cycle until
    // the first byte is sent (the conversion and the formatting, where the stack is
    // deepest), then every sixtieth of a character through the send loop.
    // The sweep's last report leaves its last bytes in UART0: they go out first.
    ASSERT_EQ(board().run_until_time([&] { return !(board().chip().uart0().peek(sim::Uart::UARTFR) & sim::Uart::kFrBusy); },
                                     2 * vessik::kMs),
              sim::StopReason::Condition);
    const std::uint64_t receivedBefore = term.received().total();  // numbered from the run's first
    pressAtCycle(board().now() + 10);
    const auto [rEntry, rExit] = span(vessik::kPortJException);
    settle();
    board().set_switch(1, false);
    settle();
    const Cycles reportLength = rExit - rEntry;
    const auto& received = term.received();
    ASSERT_EQ(board().run_until_time([&] { return received.total() >= receivedBefore + 15; }, 2 * vessik::kMs),
              sim::StopReason::Condition);
    ASSERT_EQ(received.total() - receivedBefore, 15u) << "the report sends 15 bytes";
    const auto& first = received[received.size() - 15];
    // The first frame starts when its byte is written: it ends one character later.
    ASSERT_GT(first.cycle, rEntry + kChar);
    const Cycles formatting = first.cycle - kChar - rEntry;
    // The handler returns with the last bytes still in UART0; on the line the 15 frames
    // end at least 15 character times after the entry.
    ASSERT_GT(board().time_at(received.back().cycle) - board().time_at(rEntry), 15 * vessik::kCharTime);
    Cycles pressLatency = 0;
    {
        const Cycles p = board().now() + 10;
        pressAtCycle(p);
        const auto [e, x] = span(vessik::kPortJException);
        (void)x;
        pressLatency = e - p;
        settle();
        board().set_switch(1, false);
        settle();
    }
    const Cycles sendStep = kChar / 60;  // 23 cycles at 16 MHz, 173 at 120 MHz
    for (Cycles off = 0; off <= reportLength + 12; off += off < formatting ? 1 : sendStep) {
        const Cycles press = board().now() + 2 * kChar;
        pressAtCycle(press);
        board().scheduler().at(press + pressLatency + off - kChar, [&term] { term.send_char('\r'); });
        settle();
        board().set_switch(1, false);
        settle();
        if (HasFatalFailure()) return;
    }

    ASSERT_FALSE(board().machine().locked_up());
    const std::uint32_t used = stack_->used();
    report(GetParam().file, used);
    EXPECT_GT(used, 0u);
    EXPECT_LE(used, kLimit);
}

INSTANTIATE_TEST_SUITE_P(HostImages, HostStack, ::testing::ValuesIn(vessik::kHostImages), vessik::imageName);

}  // namespace
