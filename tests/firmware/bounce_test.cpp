// Bouncing switches: the board's contact chatter, quorlin under it (only whole
// sequences of its table, no fault), and the host image's temperature report, of
// which a bouncing press gives one per falling edge the handler has not yet cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "firmware/vessik_fixture.h"

namespace {

using sim::Cycles;

constexpr Cycles kMs = sim::kCpuHz / 1000;

TEST(Bounce, APressChattersWithinTheSpanAndSettlesInTheNewState) {
    auto contacts = [](std::optional<std::uint32_t> seed) {
        sim::Board board(FIRMWARE_DIR "/quorlin.elf");
        board.set_bounce(1, seed);
        board.press_at(1, 10 * kMs);
        board.release_at(1, 30 * kMs);
        board.run_for(40 * kMs);
        return board.contact_timeline();
    };
    const Cycles span = sim::Board::cycles_from_seconds(3e-3);
    std::map<std::size_t, int> toggleCounts;
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        const auto c = contacts(seed);
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<sim::Board::ContactChange> press, release;
        for (const auto& e : c) (e.cycle < 20 * kMs ? press : release).push_back(e);
        for (const auto* edge : {&press, &release}) {
            const bool to = edge == &press;
            ASSERT_FALSE(edge->empty());
            EXPECT_EQ(edge->front().cycle, to ? 10 * kMs : 30 * kMs) << "the contact moves at the press itself";
            EXPECT_EQ(edge->front().closed, to);
            EXPECT_EQ(edge->back().closed, to) << "it settles in the new state";
            EXPECT_LE(edge->back().cycle - edge->front().cycle, span);
            // The change itself and 1 to 4 break-make pairs, alternating.
            EXPECT_GE(edge->size(), 3u);
            EXPECT_LE(edge->size(), 9u);
            for (std::size_t k = 1; k < edge->size(); ++k) EXPECT_NE((*edge)[k].closed, (*edge)[k - 1].closed);
            ++toggleCounts[edge->size()];
        }
        const auto again = contacts(seed);
        ASSERT_EQ(again.size(), c.size()) << "the same seed chatters alike";
        for (std::size_t k = 0; k < c.size(); ++k) EXPECT_EQ(again[k].cycle, c[k].cycle);
    }
    EXPECT_EQ(toggleCounts.size(), 4u) << "1 to 4 bounces all occur";
    EXPECT_EQ(contacts(std::nullopt).size(), 2u) << "without bounce: one press, one release";
}

// Writes of quorlin's LED sequences, as (port, value).
using Writes = std::vector<std::pair<char, std::uint32_t>>;
const std::map<char, Writes> kSequences = {
    {'A', {{'F', 0x00}, {'N', 0x02}, {'N', 0x01}, {'N', 0x00}}},
    {'B', {{'N', 0x00}, {'F', 0x10}, {'F', 0x01}, {'F', 0x00}}},
    {'C', {{'N', 0x02}, {'F', 0x10}, {'N', 0x01}, {'F', 0x01}, {'N', 0x00}, {'F', 0x00}}},
};

TEST(Bounce, QuorlinPlaysOnlyWholeSequencesAndNeverFaults) {
    sim::Board board(FIRMWARE_DIR "/quorlin.elf", sim::BoardOptions{.trace = true});
    board.set_bounce(1, 11);
    board.set_bounce(2, 12);
    std::mt19937 rng(5);
    Cycles t = 10 * kMs;
    for (int n = 0; n < 14; ++n) {
        const int which = n % 3;  // switch 1, switch 2, both (the second a few ms late)
        const Cycles hold = (300 + rng() % 500) * kMs;  // longer than a sequence
        if (which != 1) board.press_at(1, t), board.release_at(1, t + hold);
        if (which != 0) {
            const Cycles late = which == 2 ? (rng() % 6) * kMs : 0;
            board.press_at(2, t + late);
            board.release_at(2, t + late + hold);
        }
        t += hold + 1000 * kMs;
    }
    ASSERT_EQ(board.run_for(t + 500 * kMs), sim::StopReason::Budget);
    EXPECT_EQ(board.machine().current_exception(), 0) << "a fault handler was entered";

    Writes writes;
    for (const auto& a : board.trace()) {
        if (!a.write) continue;
        if (a.address == 0x400643FC) writes.push_back({'N', a.value});
        if (a.address == 0x4005D3FC) writes.push_back({'F', a.value});
    }
    std::string played;
    for (std::size_t k = 0; k < writes.size();) {
        bool matched = false;
        for (const auto& [name, seq] : kSequences) {
            if (k + seq.size() <= writes.size() && std::equal(seq.begin(), seq.end(), writes.begin() + k)) {
                played += name;
                k += seq.size();
                matched = true;
                break;
            }
        }
        ASSERT_TRUE(matched) << "LED write " << k << " begins no sequence of the table (played so far: " << played << ")";
    }
    std::printf("quorlin with bouncing switches played %s\n", played.c_str());
    for (char s : {'A', 'B', 'C'}) EXPECT_NE(played.find(s), std::string::npos) << "sequence " << s << " never played";
}

// The host's PJ0 interrupt is on the falling edge, which the contact makes every
// time it closes. The handler clears the flag first and then takes its 1.5 ms, so
// an edge before the clear is absorbed and an edge after it brings one more report.
class HostBounce : public vessik::HostTest {};

TEST_P(HostBounce, OneReportPerFallingEdgeNotYetCleared) {
    std::map<std::size_t, int> reportsPerPress;
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        board().set_bounce(1, seed);
        board().clear_trace();
        const std::size_t contactsBefore = board().contact_timeline().size();
        const sim::Picos press = board().time() + vessik::kMs;
        board().press_at_time(1, press);
        board().release_at_time(1, press + 50 * vessik::kMs);
        board().run_for_time(60 * vessik::kMs);
        waitQuiet(62'500 * vessik::kUs);
        if (HasFatalFailure()) return;

        std::vector<Cycles> falls, clears;
        const auto& contacts = board().contact_timeline();
        for (std::size_t k = contactsBefore; k < contacts.size(); ++k)
            if (contacts[k].closed) falls.push_back(contacts[k].cycle);
        std::vector<Cycles> triggers;  // ADC sequencer starts
        for (const auto& a : accessesBy("IntPortJHandler")) {
            if (a.write && a.address == vessik::kPortJIcr) clears.push_back(a.cycle);
            if (a.write && a.address == vessik::kAdcPssi) triggers.push_back(a.cycle);
        }
        ASSERT_FALSE(clears.empty());
        // The flag is cleared before the measurement starts, so that an edge during a
        // report is not absorbed.
        ASSERT_EQ(triggers.size(), clears.size());
        for (std::size_t k = 0; k < clears.size(); ++k) EXPECT_LT(clears[k], triggers[k]) << "report " << k;
        // Every edge is followed by a clear; every clear has an edge since the one before.
        EXPECT_LT(falls.back(), clears.back()) << "the last edge brought no report";
        for (std::size_t k = 0; k < clears.size(); ++k) {
            const Cycles from = k == 0 ? 0 : clears[k - 1];
            EXPECT_TRUE(std::any_of(falls.begin(), falls.end(), [&](Cycles f) { return f > from && f < clears[k]; }))
                << "report " << k << " came without an edge after the previous clear";
        }
        const std::string console = newConsole();
        std::size_t reports = 0;
        for (std::size_t at = console.find("TEMP="); at != std::string::npos; at = console.find("TEMP=", at + 1)) ++reports;
        EXPECT_EQ(reports, clears.size());
        EXPECT_EQ(newSerial().size(), 15 * clears.size());
        ++reportsPerPress[reports];
    }
    std::printf("%s: a bouncing press and release gave", GetParam().file);
    for (const auto& [n, count] : reportsPerPress) std::printf(" %zu reports %d times;", n, count);
    std::printf("\n");
    EXPECT_GT(reportsPerPress.rbegin()->first, 1u) << "bounce never gave a second report";
}

INSTANTIATE_TEST_SUITE_P(HostImages, HostBounce, ::testing::ValuesIn(vessik::kHostImages), vessik::imageName);

}  // namespace
