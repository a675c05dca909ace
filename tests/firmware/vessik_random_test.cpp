// Seeded random input on the host images against a reference model of the line
// receiver and the "leds " interpreter, and overlong lines that must never stall
// reception.
//
// The model (vessik_model.h) is the receiver's and interpreter's rules.
//
// VESSIK_RANDOM_LINES and VESSIK_RANDOM_SEED set the number of lines per test and
// the seed (the stress test of the suite runs with many lines).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/vessik_fixture.h"
#include "firmware/vessik_model.h"

namespace vessik {
namespace {

// One thing the terminal sends: a character with injected error flags, or a break
// (the UART sees a 0 with BE and FE).
struct Unit {
    std::uint8_t byte = 0;
    unsigned errors = 0;
    bool brk = false;
    // The word the receiver reads from UARTDR for it.
    std::uint32_t word() const { return brk ? (sim::kUartBE | sim::kUartFE) : (byte | errors); }
};

// Lines of 0 to 40 characters: "leds " commands (valid and broken), near misses of
// the prefix, and arbitrary bytes with 0, CR and LF frequent; ended by CR, CR LF or
// nothing; now and then a character with FE/PE/BE or a break.
class LineGenerator {
public:
    explicit LineGenerator(std::uint32_t seed) : rng_(seed) {}

    std::vector<Unit> next() {
        std::string body;
        const unsigned length = pick(41);
        switch (pick(10)) {
            case 0: case 1: case 2: case 3: body = "leds "; break;
            case 4: {
                static const char* kNear[] = {"leds", "led ", "LEDS ", "Leds ", " leds ", "leds  ", "ledsx"};
                body = kNear[pick(7)];
                break;
            }
            default: break;
        }
        const bool command = !body.empty();
        while (body.size() < length) body += command ? commandChar() : anyChar();
        body.resize(length);
        std::vector<Unit> units;
        for (char c : body) units.push_back(withErrors(static_cast<std::uint8_t>(c)));
        switch (pick(8)) {
            case 0: break;                                                    // no ending
            case 1: units.push_back({'\r'}); units.push_back({'\n'}); break;  // CR LF
            case 2: units.push_back(withErrors('\r')); break;                 // CR, maybe broken
            default: units.push_back({'\r'}); break;
        }
        return units;
    }

    // A gap before a character: mostly none, else up to three frames, in steps of 62.5 ns.
    sim::Picos gap() {
        constexpr sim::Picos kStep = 62'500;
        return pick(2) ? 0 : (1 + pick(3 * static_cast<unsigned>((kCharTime + kStep - 1) / kStep))) * kStep;
    }

private:
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
    char commandChar() {
        static constexpr char kChars[] = "+-~+-~12341234 05xa\r";
        return kChars[pick(sizeof kChars - 1)];
    }
    char anyChar() {
        switch (pick(8)) {
            case 0: return '\0';
            case 1: return '\r';
            case 2: return '\n';
            default: return static_cast<char>(pick(256));
        }
    }
    Unit withErrors(std::uint8_t byte) {
        Unit u{byte};
        switch (pick(40)) {
            case 0: u.errors = sim::kUartFE; break;
            case 1: u.errors = sim::kUartPE; break;
            case 2: u.errors = sim::kUartFE | sim::kUartPE; break;
            case 3: u = Unit{0, 0, true}; break;
            default: break;
        }
        return u;
    }

    std::mt19937 rng_;
};

std::string describe(const std::vector<Unit>& units) {
    std::ostringstream s;
    s << '"';
    for (const auto& u : units) {
        if (u.brk) { s << "<break>"; continue; }
        if (u.byte >= 0x20 && u.byte < 0x7F && u.byte != '\\' && u.byte != '"') s << static_cast<char>(u.byte);
        else { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", u.byte); s << b; }
        if (u.errors) s << "<err 0x" << std::hex << u.errors << std::dec << '>';
    }
    return s.str() + '"';
}

unsigned long envOr(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 0) : fallback;
}

class RandomLines : public HostTest {
protected:
    bool traced() const override { return false; }

    // Types `lines` generated lines and compares the host with the model after each.
    // Back to back, the next line is already on the wire while the previous one is
    // checked: the check sees the moment between the last character's handling and
    // the arrival of the next one.
    void run(bool gaps) {
        const auto seed = static_cast<std::uint32_t>(envOr("VESSIK_RANDOM_SEED", 20261218));
        const unsigned long lines = envOr("VESSIK_RANDOM_LINES", 3000);
        LineGenerator gen(seed);
        Model model;
        model.setLeds(leds());
        auto& term = board().terminal();
        auto queue = [&](const std::vector<Unit>& units) {
            for (const auto& u : units) {
                if (gaps) {
                    if (const sim::Picos g = gen.gap()) {
                        ASSERT_EQ(board().run_until_time([&] { return term.idle(); }, 100 * kCharTime),
                                  sim::StopReason::Condition);
                        board().run_for_time(g);
                    }
                }
                u.brk ? term.send_break() : term.send_char(u.byte, u.errors);
            }
        };
        std::vector<Unit> current = gen.next();
        std::uint64_t sentBefore = term.sent_total();  // characters are numbered over the whole run
        if (!gaps) queue(current);
        for (unsigned long n = 0; n < lines; ++n) {
            std::vector<Unit> following = gen.next();
            if (gaps) {
                queue(current);
                if (HasFatalFailure()) return;
            } else {
                queue(following);  // on the wire behind the current line
            }
            const std::uint64_t end = sentBefore + current.size();
            ASSERT_EQ(board().run_until_time(
                          [&] {
                              if (term.delivered_total() < end) return false;
                              // A character left behind by a line that ended full may
                              // still sit in UART0 (the host drops it before it sleeps).
                              return board().machine().current_exception() == 0 &&
                                     !board().machine().nvic().pending(kUart0Exception);
                          },
                          (current.size() + 4) * 2 * kCharTime + 6250 * kUs),
                      sim::StopReason::Condition)
                << "seed " << seed << ", line " << n << " " << describe(current) << ": the host did not settle";
            ASSERT_EQ(term.delivered_total(), end)
                << "seed " << seed << ", line " << n << " " << describe(current)
                << ": the next line's first character arrived before the host was done";

            for (const auto& u : current) model.receive(u.word());
            const std::string where = "seed " + std::to_string(seed) + ", line " + std::to_string(n) + " " +
                                      describe(current);
            const auto want = model.line();
            ASSERT_EQ(leds(), model.leds()) << where;
            ASSERT_EQ(newConsole(), model.takeConsole()) << where;
            ASSERT_EQ(line(), std::vector<std::uint8_t>(want.begin(), want.end())) << where;
            ASSERT_EQ(index(), model.index()) << where;

            sentBefore = end;
            current = std::move(following);
        }
        ASSERT_EQ(board().machine().locked_up(), false);
        std::printf("%lu random lines (%s) matched the model, seed %u\n", lines, gaps ? "random gaps" : "back to back",
                    seed);
    }
};

TEST_P(RandomLines, BackToBackMatchTheModel) { run(false); }
TEST_P(RandomLines, WithRandomGapsMatchTheModel) { run(true); }

// The picolibc host: its line ends are shorter than one character, so back to back
// nothing is lost (newlib-nano's longest are not; its overlong lines are below).
INSTANTIATE_TEST_SUITE_P(Picolibc, RandomLines, ::testing::Values(kHostImages[0]), imageName);

// Overlong lines of 15, 16, 17 and 40 characters typed back to back, hundreds of
// them, each followed by a command: the overlong line is cut at 14 characters,
// and the command after it is still received, interpreted and echoed. Whether a
// character inside the long run is lost does not matter here; the carriage return
// before the command ends whatever is left of it. The chosen C library only:
// newlib-nano's line end after a full line is longer than a character time, so it
// can lose the command's first character as well (vessik_bench shows its figures).
class Overlong : public HostTest {};

TEST_P(Overlong, ReceptionNeverStalls) {
    std::mt19937 rng(7);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN";
    constexpr unsigned kLengths[] = {15, 16, 17, 40};
    static const char* kCommands[] = {"leds ~1", "leds ~2~3", "leds +4-1", ""};
    Leds want = leds();
    for (int n = 0; n < 300; ++n) {
        const unsigned length = kLengths[rng() % 4];
        const std::string command = kCommands[rng() % 4];
        const std::string where = "line " + std::to_string(n) + ": " + std::to_string(length) + " characters";
        type(letters.substr(0, length));
        if (HasFatalFailure()) return;
        type("\r" + command + "\r");
        if (HasFatalFailure()) return;
        const std::string echo = newConsole();
        ASSERT_EQ(echo.substr(0, 15), letters.substr(0, 14) + "\n") << where;
        ASSERT_GE(echo.size(), command.size() + 16) << where;
        ASSERT_EQ(echo.substr(echo.size() - command.size() - 1), command + "\n") << where;
        if (command == "leds ~1") want[0] = !want[0];
        if (command == "leds ~2~3") want[1] = !want[1], want[2] = !want[2];
        if (command == "leds +4-1") want[3] = true, want[0] = false;
        ASSERT_EQ(leds(), want) << where;
        ASSERT_EQ(index(), 0u) << where;
        ASSERT_EQ(line(), std::vector<std::uint8_t>(kLineBytes, 0)) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Picolibc, Overlong, ::testing::Values(kHostImages[0]), imageName);

}  // namespace
}  // namespace vessik
