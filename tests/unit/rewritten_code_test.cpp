// Code rewritten after it ran keeps no decode of its old instructions: a routine the
// image copies into SRAM, runs, overwrites with another of the same length and runs
// again (tests/images/sram_code.S), and a routine the host overwrites with
// Board::write_bytes in SRAM or flash, or with the debugger's memory write. The new routine costs what its instructions
// cost (the cycle counter around each call) and its LED write happens at its own
// instruction's cycle.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board.h"

namespace {

constexpr std::uint32_t kScenario = 0x20000000, kFlags = 0x2000000C, kGo = 0x20000010, kResults = 0x20000040;
constexpr std::uint32_t kRam1 = 0x20002000;
// Routine B (udiv 12 at its upper bound, a store 1, bx 1) against routine A (three adds, bx 1).
constexpr sim::Cycles kBMinusA = 10;

struct Call {
    std::uint32_t start, cycles;  // DWT_CYCCNT at the call, cycles it took
};

std::vector<Call> calls(sim::Board& b, std::size_t n) {
    std::vector<Call> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back({b.read_word(kResults + 8 * k), b.read_word(kResults + 8 * k + 4)});
    return out;
}

constexpr const char* kImage = FIRMWARE_DIR "/test_sram_code.elf";

void set_scenario(sim::Board& b, std::uint32_t scenario) {
    b.write_bytes(kScenario, {static_cast<std::uint8_t>(scenario), 0, 0, 0});
}

bool flag_is(sim::Board& b, std::uint32_t v) { return b.read_word(kFlags) == v; }

// The LED changes, each as its cycle less the cycle counter at the start of call `first_call` + k.
std::vector<std::int64_t> led_offsets(sim::Board& b, const std::vector<Call>& c, std::size_t first_call) {
    std::vector<std::int64_t> out;
    std::size_t k = first_call;
    bool lit = false;
    for (const sim::LedChange& ch : b.led_timeline()) {
        EXPECT_EQ(ch.led, 1);
        EXPECT_EQ(ch.lit, lit = !lit) << "each call of routine B toggles LED 1";
        if (k < c.size()) out.push_back(static_cast<std::int64_t>(ch.cycle) - c[k++].start);
    }
    return out;
}

TEST(RewrittenCode, RoutineTheImageOverwritesInSramCostsAndDoesWhatItsNewInstructionsDo) {
    sim::Board b(kImage);
    set_scenario(b, 0);
    ASSERT_EQ(b.run_until([&] { return flag_is(b, 2); }, 1'000'000), sim::StopReason::Condition);
    // A twice at RAM1, B over it twice, B twice at a fresh address.
    const std::vector<Call> c = calls(b, 6);
    EXPECT_EQ(c[1].cycles, c[0].cycles);
    for (std::size_t k = 2; k < 6; ++k) EXPECT_EQ(c[k].cycles, c[0].cycles + kBMinusA) << "call " << k;
    const std::vector<std::int64_t> at = led_offsets(b, c, 2);
    ASSERT_EQ(at.size(), 4u) << "B's LED write on each of its four calls";
    for (std::size_t k = 1; k < at.size(); ++k)
        EXPECT_EQ(at[k], at[0]) << "the write comes after the udiv on call " << k + 2 << " as on the first";
}

TEST(RewrittenCode, RoutineTheHostOverwritesCostsAndDoesWhatItsNewInstructionsDo) {
    struct Case {
        std::uint32_t scenario;
        const char* where;
        bool debugger;  // through the GDB stub's memory write, else Board::write_bytes
    };
    for (const Case& cs : {Case{1, "SRAM", false}, Case{2, "flash", false}, Case{1, "SRAM by the debugger", true}}) {
        SCOPED_TRACE(cs.where);
        sim::Board b(kImage);
        set_scenario(b, cs.scenario);
        ASSERT_EQ(b.run_until([&] { return flag_is(b, 1); }, 1'000'000), sim::StopReason::Condition);
        const std::uint32_t slot = cs.scenario == 1 ? kRam1 : b.symbol("flash_slot") & ~1u;
        const std::vector<std::uint8_t> routine_b = b.read_bytes(b.symbol("routine_b") & ~1u, 8);
        if (cs.debugger) ASSERT_TRUE(b.machine().debug_write(slot, routine_b.data(), routine_b.size()));
        else b.write_bytes(slot, routine_b);
        b.write_bytes(kGo, {1, 0, 0, 0});
        ASSERT_EQ(b.run_until([&] { return flag_is(b, 2); }, 1'000'000), sim::StopReason::Condition);
        // A, the rewritten slot twice, then routine B where it was never rewritten.
        const std::vector<Call> c = calls(b, 4);
        for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(c[k].cycles, c[0].cycles + kBMinusA) << "call " << k;
        const std::vector<std::int64_t> at = led_offsets(b, c, 1);
        ASSERT_EQ(at.size(), 3u);
        EXPECT_EQ(at[0], at[2]) << "the rewritten slot's first write comes after its udiv";
        EXPECT_EQ(at[1], at[2]);
    }
}

}  // namespace
