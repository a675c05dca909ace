// The bounded records of a run: numbering across dropped entries, readers with cursors.
#include <gtest/gtest.h>

#include <vector>

#include "sim/history.h"

namespace {

std::vector<int> read(const sim::History<int>& h, std::uint64_t& cursor, std::uint64_t* lost = nullptr) {
    std::vector<int> out;
    const std::uint64_t n = h.read_from(cursor, [&](int v) { out.push_back(v); });
    if (lost) *lost = n;
    return out;
}

TEST(History, KeepsTheLatestEntriesNumberedFromTheRunsFirst) {
    sim::History<int> h(3);
    for (int v = 0; v < 5; ++v) h.push_back(v);
    EXPECT_EQ(h.to_vector(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(h.first(), 2u);
    EXPECT_EQ(h.total(), 5u);

    h.set_limit(sim::History<int>::kUnbounded);
    for (int v = 5; v < 10; ++v) h.push_back(v);
    EXPECT_EQ(h.size(), 8u) << "unbounded keeps every entry from then on";
    h.set_limit(2);
    EXPECT_EQ(h.to_vector(), (std::vector<int>{8, 9})) << "a lower limit drops at once";
    EXPECT_EQ(h.first(), 8u);
}

TEST(History, ACursorTakesWhatIsNewAndCountsWhatItMissed) {
    sim::History<int> h(4);
    std::uint64_t cursor = 0, lost = 99;
    for (int v = 0; v < 3; ++v) h.push_back(v);
    EXPECT_EQ(read(h, cursor, &lost), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(lost, 0u);
    EXPECT_TRUE(read(h, cursor, &lost).empty()) << "nothing new";
    EXPECT_EQ(cursor, 3u);

    for (int v = 3; v < 10; ++v) h.push_back(v);  // 3..5 leave before they are read
    EXPECT_EQ(read(h, cursor, &lost), (std::vector<int>{6, 7, 8, 9}));
    EXPECT_EQ(lost, 3u);

    h.clear();  // cursors stay valid: numbering goes on
    h.push_back(10);
    EXPECT_EQ(read(h, cursor, &lost), (std::vector<int>{10}));
    EXPECT_EQ(lost, 0u);
    std::uint64_t late = 0;
    EXPECT_EQ(read(h, late, &lost), (std::vector<int>{10}));
    EXPECT_EQ(lost, 10u);
}

}  // namespace
