// Typing while a temperature report runs. The report handler busy-waits for about
// fifteen character times, and at equal priorities the receive handler waits for
// it; with the FIFOs off UART0 holds one character. So the first character that
// arrives during the report is held, every further one overruns and is lost, and
// the first character read after a loss carries the overrun flag (UARTDR bit 11),
// which makes even a carriage return an ordinary character.
//
// Three commands are typed back to back, starting at offsets swept across the
// report in steps of a fraction of a character; the figures are printed per range
// of offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "firmware/vessik_fixture.h"
#include "firmware/vessik_model.h"

namespace vessik {
namespace {

using sim::Cycles;

const std::vector<std::string> kLines = {"leds ~1", "leds ~2", "leds ~3"};

class TypingDuringReport : public HostTest {
protected:
    struct Outcome {
        unsigned lost = 0;
        std::string whole;  // per line: 'y' arrived whole (echoed as typed), '-' not
        bool operator<(const Outcome& o) const { return std::tie(lost, whole) < std::tie(o.lost, o.whole); }
        bool operator==(const Outcome& o) const { return lost == o.lost && whole == o.whole; }
    };

    // Presses switch 1 at `press` and waits until the report has returned; the
    // report's entry and return cycles.
    std::pair<Cycles, Cycles> report(Cycles press) {
        pressAtCycle(press);
        return handlerSpan(board(), kPortJException);
    }
};

TEST_P(TypingDuringReport, LossesAreOverrunsFlaggedOnTheNextCharacter) {
    // Cycles of the host's clock: one character, the delay from a press to the
    // report's entry, and the report's length.
    const Cycles kChar = charCycles(board());
    Cycles latency = 0, length = 0;
    {
        const Cycles press = board().now() + 100;
        const auto [entry, exit] = report(press);
        latency = entry - press;
        length = exit - entry;
        waitQuiet(12'500 * kUs);
        board().set_switch(1, false);
        waitQuiet(625 * kUs);
        newConsole();
        ASSERT_EQ(newSerial().size(), 15u) << "the report sends 15 bytes";
        // The handler returns with the last bytes still in UART0; on the line the 15
        // frames end at least 15 character times after the entry.
        const sim::Picos last = board().time_at(board().terminal().received().back().cycle);
        ASSERT_GT(last - board().time_at(entry), 15 * kCharTime);
    }
    std::string typed;
    for (const auto& l : kLines) typed += l + "\r";

    auto& term = board().terminal();
    std::map<Cycles, Outcome> byOffset;
    unsigned maxLost = 0;
    const Cycles step = kChar / 16 + 1;  // prime to the character time (652 cycles at 120 MHz)
    EXPECT_EQ(std::gcd(step, kChar), 1u);
    for (Cycles off = 0; off <= length + 4 * kChar; off += step) {
        // The first character arrives `off - 2 characters` after the report's entry.
        const auto first = static_cast<std::int64_t>(off) - 2 * static_cast<std::int64_t>(kChar);
        SCOPED_TRACE("first character " + std::to_string(first) + " cycles after the report's entry");
        setLeds({false, false, false, false});
        Model model;
        board().clear_trace();
        const std::uint64_t sentBefore = term.sent_total();
        const Cycles press = board().now() + 4 * kChar;
        board().scheduler().at(press + latency + off - 3 * kChar, [&] { term.send(typed); });
        const auto [entry, exit] = report(press);
        // The press is noticed at a block boundary of the idle loop: a few cycles' play.
        ASSERT_LE(std::max(entry, press + latency) - std::min(entry, press + latency), 8u) << "the report's entry moved";
        ASSERT_EQ(board().run_until_time([&] { return term.sent_total() == sentBefore + typed.size(); }, 6250 * kUs),
                  sim::StopReason::Condition);
        waitQuiet(12'500 * kUs);
        board().set_switch(1, false);
        waitQuiet(625 * kUs);

        // Each character either is read (bits 7:0 of the next UARTDR read), or it
        // arrived while an earlier one was still unread and is lost.
        std::vector<sim::BusAccess> reads;
        for (const auto& a : accessesBy("IntHandlerUART0"))
            if (a.address == kUartDr && !a.write) reads.push_back(a);
        // This run's characters: the last typed.size() records.
        const auto& all = term.sent();
        ASSERT_EQ(term.sent_total() - sentBefore, typed.size());
        ASSERT_GE(all.size(), typed.size());
        const std::vector<sim::Terminal::Sent> sent(all.end() - static_cast<std::ptrdiff_t>(typed.size()), all.end());
        std::size_t r = 0;
        unsigned lost = 0;
        bool lossPending = false;
        for (std::size_t k = 0; k < sent.size(); ++k) {
            // The holding register is full from a character's arrival to its read. A read
            // in the very cycle the next character arrives already sees that arrival (a
            // device changes at its event's cycle), so the newcomer overruns.
            const bool held = r > 0 && reads[r - 1].cycle >= sent[k].end;
            if (held) {
                // An earlier character is waiting: this one overruns.
                ++lost;
                lossPending = true;
                EXPECT_GE(sent[k].end, entry) << "a character was lost outside the report";
                EXPECT_LE(sent[k].end, exit + 30) << "a character was lost after the report";
                continue;
            }
            ASSERT_LT(r, reads.size()) << "character " << k << " was never read";
            EXPECT_GE(reads[r].cycle, sent[k].end);
            EXPECT_EQ(reads[r].value & 0xFF, sent[k].byte) << "read " << r;
            EXPECT_EQ((reads[r].value & sim::kUartOE) != 0, lossPending) << "read " << r << " overrun flag";
            lossPending = false;
            model.receive(reads[r].value);
            ++r;
        }
        EXPECT_EQ(r, reads.size());
        EXPECT_EQ(lost, sent.size() - reads.size());

        // The receiver takes an overrun-flagged carriage return as a character.
        const std::string console = newConsole();
        const std::string report = console.substr(0, console.find('\n') + 1);
        EXPECT_EQ(report.substr(0, 5), "TEMP=");
        EXPECT_EQ(console.substr(report.size()), model.takeConsole());
        EXPECT_EQ(leds(), model.leds());
        EXPECT_EQ(index(), model.index());
        newSerial();

        Outcome o{lost, ""};
        for (const auto& l : kLines) o.whole += console.find(l + "\n") != std::string::npos ? 'y' : '-';
        byOffset[off] = o;
        maxLost = std::max(maxLost, lost);
        // Finish any half line before the next offset.
        type("\r");
        newConsole();
        if (HasFatalFailure()) return;
    }

    // One figure per run of offsets with the same outcome.
    std::printf("%s: report %llu cycles of %.0f MHz (%.1f characters); typing \"leds ~1\\r\" \"leds ~2\\r\" \"leds ~3\\r\":\n",
                GetParam().file, static_cast<unsigned long long>(length), board().scheduler().hz() / 1e6,
                double(length) / double(kChar));
    auto it = byOffset.begin();
    while (it != byOffset.end()) {
        auto end = it;
        Cycles last = it->first;
        while (end != byOffset.end() && end->second == it->second) last = (end++)->first;
        const auto from = static_cast<long long>(it->first) - 2 * static_cast<long long>(kChar);
        const auto to = static_cast<long long>(last) - 2 * static_cast<long long>(kChar);
        std::printf("  first character at %6lld..%6lld cycles from entry: %2u lost, lines whole %s\n", from, to,
                    it->second.lost, it->second.whole.c_str());
        it = end;
    }
    // At most one character is held through the report; all others arriving in it are lost.
    EXPECT_GE(maxLost, length / kChar - 1);
    EXPECT_LE(maxLost, length / kChar + 1);
}

INSTANTIATE_TEST_SUITE_P(HostImages, TypingDuringReport, ::testing::ValuesIn(kHostImages), imageName);

}  // namespace
}  // namespace vessik
