// The UART0 line receiver of the vessik module on the real host images: lines
// typed on the board's terminal at 115200 baud are interpreted, echoed to the
// console and cleared; overlong lines end at 14 characters and reception goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/vessik_fixture.h"

namespace vessik {
namespace {

using namespace std::string_literals;

constexpr Leds kOff{false, false, false, false};
const std::vector<std::uint8_t> kClear(kLineBytes, 0);

class Receiver : public HostTest {
protected:
    std::size_t handlerDataReads() {
        std::size_t n = 0;
        for (const auto& a : accessesBy("IntHandlerUART0")) n += a.address == kUartDr && !a.write;
        return n;
    }
    std::size_t ledChanges(int led) {
        std::size_t n = 0;
        for (const auto& c : board().led_timeline()) n += c.led == led;
        return n;
    }
};

TEST_P(Receiver, FinishedLinesAreInterpretedEchoedAndCleared) {
    const struct {
        std::string typed;
        Leds after;
        std::string echo;
        std::size_t dataReads;  // UARTDR reads by the handler
    } cases[] = {
        {"\r"s, kOff, "\n", 1},
        {"leds +1\r"s, {true, false, false, false}, "leds +1\n", 8},
        {"leds -1+2+3+4\r"s, {false, true, true, true}, "leds -1+2+3+4\n", 14},
        // Fourteen characters: all interpreted and echoed.
        {"leds xxxxxxx+1\r"s, {true, false, false, false}, "leds xxxxxxx+1\n", 15},
        // Fifteen and a carriage return: the CR's entry ends the line without
        // reading it, and position 14 (the "1") gives way to the terminator.
        {"leds xxxxxxxx+1\r"s, kOff, "leds xxxxxxxx+\n", 15},
        // Sixteen: the sixteenth character's entry ends the line, unread.
        {"leds xxxxxxxx+1z"s, kOff, "leds xxxxxxxx+\n", 15},
        // A 0 byte ends the echo; the interpreter scans past it.
        {"leds \0+1\r"s, {true, false, false, false}, "leds \n", 9},
        // No line editing: backspace and delete are stored.
        {"leds +2\b1\r"s, {false, true, false, false}, "leds +2\b1\n", 10},
        {"leds +\x7f" "1\r"s, kOff, "leds +\x7f" "1\n", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        setLeds(kOff);
        board().clear_trace();
        type(c.typed);
        EXPECT_EQ(leds(), c.after);
        EXPECT_EQ(newConsole(), c.echo);
        EXPECT_EQ(line(), kClear);
        EXPECT_EQ(index(), 0u);
        EXPECT_EQ(handlerDataReads(), c.dataReads);
    }
}

// Every entry with the receive interrupt set: UARTMIS read, UARTICR read and
// written back with bit 4 set, then UARTDR read once unless the line is full.
TEST_P(Receiver, EachEntryClearsTheReceiveInterruptAndReadsUartdrAtMostOnce) {
    // Sixteen characters, then an empty line and "x". The rest waits until the
    // full line has ended: a character arriving while the sixteenth still sits
    // in UART0 would be lost (a long line end on newlib-nano lasts longer than
    // one character).
    const std::string full = "abcdefghijklmnop", rest = "\rx\r";
    type(full);
    type(rest);
    const std::string typed = full + rest;
    std::vector<std::vector<sim::BusAccess>> entries;
    for (const auto& a : accessesBy("IntHandlerUART0")) {
        if (a.address == kUartMis) entries.emplace_back();
        ASSERT_FALSE(entries.empty()) << "the handler's first access is not UARTMIS";
        entries.back().push_back(a);
    }
    ASSERT_EQ(entries.size(), typed.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
        SCOPED_TRACE("entry " + std::to_string(e));
        const auto& acc = entries[e];
        const bool lineFull = e == 15;  // the sixteenth character finds the line full
        ASSERT_EQ(acc.size(), lineFull ? 3u : 4u);
        EXPECT_FALSE(acc[0].write);
        EXPECT_EQ(acc[1].address, kUartIcr);
        EXPECT_FALSE(acc[1].write);
        EXPECT_EQ(acc[2].address, kUartIcr);
        EXPECT_TRUE(acc[2].write);
        EXPECT_EQ(acc[2].value, acc[1].value | 0x10u);
        if (!lineFull) {
            EXPECT_EQ(acc[3].address, kUartDr);
            EXPECT_FALSE(acc[3].write);
        }
    }
    EXPECT_EQ(newConsole(), "abcdefghijklmn\n\nx\n");
}

TEST_P(Receiver, FifteenCharactersWaitForOneMoreEntry) {
    const std::string fifteen = "leds +1+2+3+4xy";
    type(fifteen);
    EXPECT_EQ(newConsole(), "");
    EXPECT_EQ(leds(), kOff);
    EXPECT_EQ(index(), 15u);
    EXPECT_EQ(line(), bytesOf(fifteen, kLineBytes));

    // Any character ends it, and is not taken: the host drops it, so the
    // next carriage return ends an empty line.
    type("z");
    EXPECT_EQ(newConsole(), "leds +1+2+3+4x\n");
    EXPECT_EQ(leds(), (Leds{true, true, true, true}));
    EXPECT_EQ(line(), kClear);
    EXPECT_EQ(index(), 0u);
    type("\r");
    EXPECT_EQ(newConsole(), "\n");
}

TEST_P(Receiver, ReceptionGoesOnAfterALineThatEndedFull) {
    // Each ends with a character left in UART0 (the CR, the "p"): the host
    // drops it, so the receive interrupt comes again for the next one.
    for (const std::string& overlong : {"abcdefghijklmno\r"s, "abcdefghijklmnop"s}) {
        SCOPED_TRACE("typed \"" + overlong + "\"");
        setLeds(kOff);
        type(overlong);
        EXPECT_EQ(newConsole(), "abcdefghijklmn\n");
        type("leds +1\rleds +4\r");
        EXPECT_EQ(newConsole(), "leds +1\nleds +4\n");
        EXPECT_EQ(leds(), (Leds{true, false, false, true}));
        EXPECT_EQ(line(), kClear);
    }
}

TEST_P(Receiver, CrLfLeavesTheLineFeedAtTheStartOfTheNextLine) {
    type("leds +1\r\n");
    EXPECT_EQ(newConsole(), "leds +1\n");
    EXPECT_EQ(line(), bytesOf("\n", kLineBytes));
    EXPECT_EQ(index(), 1u);
    type("leds +2\r");
    EXPECT_EQ(newConsole(), "\nleds +2\n");
    EXPECT_EQ(leds(), (Leds{true, false, false, false})) << "a line starting with LF is no command";
    EXPECT_EQ(line(), kClear);
}

// UARTDR bits 11:8 carry the receive errors: a CR read with one of them set is
// not 13 and is stored (bits 7:0) like any character.
TEST_P(Receiver, CarriageReturnWithAnErrorFlagIsStored) {
    for (const unsigned error : {sim::kUartFE, sim::kUartPE, sim::kUartBE | sim::kUartFE}) {
        SCOPED_TRACE("error bits " + std::to_string(error));
        setLeds(kOff);
        type("leds +1");
        typeChar('\r', error);
        EXPECT_EQ(newConsole(), "");
        EXPECT_EQ(index(), 8u);
        EXPECT_EQ(line(), bytesOf("leds +1\r", kLineBytes));
        type("+2\r");
        EXPECT_EQ(newConsole(), "leds +1\r+2\n");
        EXPECT_EQ(leds(), (Leds{true, true, false, false}));
        EXPECT_EQ(line(), kClear);
    }
}

TEST_P(Receiver, EntryWithTheReceiveInterruptClearChangesNothing) {
    type("leds +");
    board().clear_trace();
    board().machine().nvic().set_pending(kUart0Exception);
    waitQuiet(625 * kUs);
    const auto accesses = accessesBy("IntHandlerUART0");
    ASSERT_EQ(accesses.size(), 1u) << "the handler should only read UARTMIS";
    EXPECT_EQ(accesses[0].address, kUartMis);
    EXPECT_FALSE(accesses[0].write);
    EXPECT_EQ(countAccesses(kUartDr, false), 0u);
    EXPECT_EQ(countAccesses(kUartIcr, true), 0u);
    EXPECT_EQ(line(), bytesOf("leds +", kLineBytes));
    EXPECT_EQ(index(), 6u);
    EXPECT_EQ(newConsole(), "");

    type("1\r");
    EXPECT_EQ(newConsole(), "leds +1\n");
    EXPECT_EQ(leds(), (Leds{true, false, false, false}));
}

// Lines back to back at the full line rate: the line end must be done before
// the character after next arrives. It depends on the compiled handler's speed,
// and holds for the chosen C library only:
// newlib-nano's first line end after reset (its stdio set-up) takes longer than two
// character times, and the second character after it is lost (vessik_bench shows
// its figures).
class BackToBack : public Receiver {};

TEST_P(BackToBack, LinesLoseNoCharacter) {
    std::string typed, echo;
    for (int n = 0; n < 20; ++n) {
        typed += "leds ~1\r";
        echo += "leds ~1\n";
    }
    type(typed);
    EXPECT_EQ(newConsole(), echo);
    EXPECT_EQ(ledChanges(1), 20u);

    // The costliest line end: fourteen characters and four LED changes.
    typed.clear();
    echo.clear();
    for (int n = 0; n < 9; ++n) {
        typed += "leds ~1~2~3~4x\r";
        echo += "leds ~1~2~3~4x\n";
    }
    type(typed);
    EXPECT_EQ(newConsole(), echo);
    for (int led = 2; led <= 4; ++led) EXPECT_EQ(ledChanges(led), 9u) << "LED " << led;
    EXPECT_EQ(ledChanges(1), 29u);
}

// With CR LF endings every line after the first starts with the LF, so only
// the first is a command; every character still arrives.
TEST_P(BackToBack, CrLfLinesLoseNoCharacter) {
    std::string typed, echo;
    for (int n = 0; n < 20; ++n) {
        typed += "leds ~1\r\n";
        echo += n == 0 ? "leds ~1\n" : "\nleds ~1\n";
    }
    type(typed);
    EXPECT_EQ(newConsole(), echo);
    EXPECT_EQ(ledChanges(1), 1u);
    EXPECT_EQ(line(), bytesOf("\n", kLineBytes));
    EXPECT_EQ(index(), 1u);
}

INSTANTIATE_TEST_SUITE_P(HostImages, Receiver, ::testing::ValuesIn(kHostImages), imageName);
INSTANTIATE_TEST_SUITE_P(ChosenHostImage, BackToBack, ::testing::Values(kHostImages[0]), imageName);

}  // namespace
}  // namespace vessik
