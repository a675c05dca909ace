// The "leds " command interpreter of the vessik module, called on the real host
// images with the command line buffer set in memory: check_leds' prefix test,
// and cmdToLed's effect on the LEDs and on the port N and F data registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/vessik_fixture.h"

namespace vessik {
namespace {

using namespace std::string_literals;

constexpr sim::Cycles kCallBudget = 10'000;

class Interpreter : public HostTest {
protected:
    std::uint32_t checkLeds(const std::string& bytes) {
        setLine(bytes);
        return board().call("check_leds", kCallBudget);
    }
    // Instructions one call of check_leds runs for the buffer holding `bytes`.
    std::uint64_t checkLedsCost(const std::vector<std::uint8_t>& bytes) {
        board().write_bytes(lineAddress(), bytes);
        return callCost("check_leds");
    }
    std::uint64_t callCost(const char* function) {
        const std::uint64_t before = board().machine().instructions();
        board().call(function, kCallBudget);
        return board().machine().instructions() - before;
    }
    void cmdToLed(const std::string& bytes) {
        setLine(bytes);
        board().clear_trace();
        board().call("cmdToLed", kCallBudget);
    }
    std::size_t dataWrites() { return countAccesses(kPortNData, true) + countAccesses(kPortFData, true); }
};

TEST_P(Interpreter, CheckLedsAcceptsOnlyTheExactLowercasePrefixAtPositionZero) {
    const struct {
        std::string line;
        std::uint32_t expected;
    } cases[] = {
        {"leds "s, 1},       {"leds +1"s, 1},     {"leds xxxxxxxxx+"s, 1}, {"leds\0+1"s, 0},
        {"leds"s, 0},        {"leds+1"s, 0},      {"LEDS +1"s, 0},         {"Leds +1"s, 0},
        {"lEds +1"s, 0},     {" leds +1"s, 0},    {"led +1"s, 0},          {"ledss +1"s, 0},
        {"leds\t+1"s, 0},    {""s, 0},            {"\xEC" "eds +1"s, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        EXPECT_EQ(checkLeds(c.line), c.expected);
        EXPECT_EQ(line(), bytesOf(c.line, kLineBytes)) << "check_leds wrote the buffer";
    }
    EXPECT_TRUE(board().trace().empty()) << "check_leds touched a device register";
}

// RAM reads are not traced, so the early exit is shown by the instructions run
// (counted rather than timed: cycles depend on the flash wait states and on what
// the prefetch buffer holds from the call before). Each position compared costs
// the same load, compare and branch, d instructions: a call whose first mismatch is at position k < 4 takes
// C(0) + k * d, and the bytes after the mismatch do not change the cost. A
// mismatch at position 0 costs less than 2 * d more than a function that only
// returns (_system_pre_init: return 1), so at most one position was read.
// Reading on after the mismatch, reading all five first, or comparing from
// the end breaks one of these relations.
TEST_P(Interpreter, CheckLedsStopsReadingAtTheFirstMismatch) {
    const std::string prefix = "leds +1";
    std::vector<std::uint64_t> cost;
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE("first mismatch at position " + std::to_string(k));
        auto rest = bytesOf(prefix, kLineBytes);  // only position k differs
        rest[k] = 'X';
        auto junk = rest;  // everything after k differs too
        for (std::size_t p = k + 1; p < kLineBytes; ++p) junk[p] = 0xFF;
        auto zeros = rest;
        for (std::size_t p = k + 1; p < kLineBytes; ++p) zeros[p] = 0;
        const std::uint64_t c = checkLedsCost(rest);
        EXPECT_EQ(checkLedsCost(junk), c) << "the cost depends on positions after the mismatch";
        EXPECT_EQ(checkLedsCost(zeros), c) << "the cost depends on positions after the mismatch";
        cost.push_back(c);
    }
    // The empty line is a mismatch at position 0.
    EXPECT_EQ(checkLedsCost(std::vector<std::uint8_t>(kLineBytes, 0)), cost[0]);
    // Positions 0 to 3 end in a branch each; how the last comparison is
    // compiled is free, so position 4 only has to cost more than position 3.
    const std::uint64_t step = cost[1] - cost[0];
    EXPECT_GT(cost[1], cost[0]);
    for (std::size_t k = 1; k < 3; ++k) EXPECT_EQ(cost[k + 1] - cost[k], step) << "position " << k + 1;
    EXPECT_GT(cost[4], cost[3]);
    const std::uint64_t bare = callCost("_system_pre_init");
    EXPECT_LT(cost[0] - bare, 2 * step) << "a mismatch at position 0 costs " << cost[0] - bare
                                         << " instructions more than a bare return; one position costs " << step;
}

TEST_P(Interpreter, CmdToLedAppliesTheItemsOfALine) {
    constexpr Leds kOff{false, false, false, false}, kAll{true, true, true, true};
    const struct {
        std::string line;
        Leds before, after;
        std::size_t writes;  // data register writes expected
    } cases[] = {
        // The prefix is exact and begins at position 0; otherwise nothing is touched.
        {"leds +1"s, kOff, {true, false, false, false}, 1},
        {"leds +1"s, {false, true, true, true}, kAll, 1},
        {"leds+1"s, kOff, kOff, 0},
        {"leds"s, kOff, kOff, 0},
        {"LEDS +1"s, kOff, kOff, 0},
        {"Leds +1"s, kOff, kOff, 0},
        {" leds +1"s, kOff, kOff, 0},
        {"led +1"s, kOff, kOff, 0},
        {""s, kAll, kAll, 0},
        // Several items, with or without separators.
        {"leds +1+2+3+4"s, kOff, kAll, 4},
        {"leds -1-2-3-4"s, kAll, kOff, 4},
        {"leds +1 -2 ~3"s, {false, true, false, false}, {true, false, true, false}, 3},
        {"leds +1,-2x~3"s, {false, true, true, true}, {true, false, false, true}, 3},
        // Only 1 to 4 are LED digits; an operator takes the next character whatever it is.
        {"leds +0"s, kOff, kOff, 0},
        {"leds +5"s, kOff, kOff, 0},
        {"leds +a"s, kOff, kOff, 0},
        {"leds -0-5-a"s, kAll, kAll, 0},
        {"leds +12"s, kOff, {true, false, false, false}, 1},
        {"leds ++1"s, kOff, kOff, 0},
        {"leds +-1"s, kAll, kAll, 0},
        {"leds ~~1"s, kAll, kAll, 0},
        // Items act one after another on what the pin shows.
        {"leds ~1~1"s, {true, false, false, false}, {true, false, false, false}, 2},
        {"leds ~1~1"s, kOff, kOff, 2},
        {"leds +1-1"s, kOff, kOff, 2},
        {"leds -1+1"s, kOff, {true, false, false, false}, 2},
        {"leds ~3"s, {false, false, true, false}, kOff, 1},
        {"leds ~3"s, kOff, {false, false, true, false}, 1},
        {"leds ~4"s, {true, true, true, false}, kAll, 1},
        {"leds -2"s, kAll, {true, false, true, true}, 1},
        // The end of the line: position 14 holds 0 when the receiver calls.
        {"leds xxxxxxx+1"s, kOff, {true, false, false, false}, 1},
        {"leds xxxxxxxx+"s, kOff, kOff, 0},
        {"leds xxxxxxxx+1"s, kOff, {true, false, false, false}, 1},  // digit at 14
        // A 0 byte is passed over like any other character.
        {"leds \0+1"s, kOff, {true, false, false, false}, 1},
        {"leds +1\0\0\0\0\0\0-1"s, kOff, kOff, 2},  // "-1" at 13 and 14
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        setLeds(c.before);
        cmdToLed(c.line);
        EXPECT_EQ(leds(), c.after);
        EXPECT_EQ(dataWrites(), c.writes);
        EXPECT_EQ(line(), bytesOf(c.line, kLineBytes)) << "cmdToLed wrote the buffer";
    }
}

// Each item is one read and one write of the whole data register of its LED's
// port, in the order of the line, with the operator's operation on the value read.
TEST_P(Interpreter, EachItemIsAReadModifyWriteOfItsPortInLineOrder) {
    setLeds({false, true, false, true});
    cmdToLed("leds ~3+1-4~2"s);
    struct Step {
        std::uint32_t address;
        std::uint32_t (*op)(std::uint32_t);
    };
    const Step steps[] = {
        {kPortFData, [](std::uint32_t v) { return v ^ 0x10u; }},
        {kPortNData, [](std::uint32_t v) { return v | 0x02u; }},
        {kPortFData, [](std::uint32_t v) { return v & ~0x01u; }},
        {kPortNData, [](std::uint32_t v) { return v ^ 0x01u; }},
    };
    const auto& trace = board().trace();
    ASSERT_EQ(trace.size(), 2 * std::size(steps));
    for (std::size_t k = 0; k < std::size(steps); ++k) {
        SCOPED_TRACE("item " + std::to_string(k));
        const auto& rd = trace[2 * k];
        const auto& wr = trace[2 * k + 1];
        EXPECT_FALSE(rd.write);
        EXPECT_TRUE(wr.write);
        EXPECT_EQ(rd.address, steps[k].address);
        EXPECT_EQ(wr.address, steps[k].address);
        EXPECT_EQ(rd.size, 4u);
        EXPECT_EQ(wr.size, 4u);
        EXPECT_EQ(wr.value, steps[k].op(rd.value));
    }
    EXPECT_EQ(leds(), (Leds{true, false, true, false}));
}

// An operator at position 14 has no digit: the byte after the buffer is not
// taken for one, even when it holds "1".
TEST_P(Interpreter, OperatorAtPosition14ReadsNothingBeyondTheBuffer) {
    const std::uint32_t after = lineAddress() + kLineBytes;
    const auto saved = board().read_bytes(after, 1);
    board().write_bytes(after, {'1'});
    for (const std::string& line : {"leds xxxxxxxxx+"s, "leds xxxxxxxxx-"s, "leds xxxxxxxxx~"s}) {
        SCOPED_TRACE("line \"" + line + "\"");
        setLeds({false, false, false, false});
        cmdToLed(line);
        EXPECT_EQ(leds(), (Leds{false, false, false, false}));
        EXPECT_EQ(dataWrites(), 0u);
    }
    board().write_bytes(after, saved);
}

INSTANTIATE_TEST_SUITE_P(HostImages, Interpreter, ::testing::ValuesIn(kHostImages), imageName);

}  // namespace
}  // namespace vessik
