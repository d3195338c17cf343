#include "network/interaction_indices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <utility>

#include "base/error.h"
#include "network/dyad_counts.h"
#include "network/simultaneous_fixes.h"

namespace kelvo::network {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;

struct TimedFix {
    std::int32_t id;
    std::int32_t date;
    std::int32_t x;
    std::int32_t y;
    std::int64_t time;
};

/// A timed study of the fixes, individuals numbered by their IDs 1..U.
analysis::RecordTable timedStudy(const std::vector<TimedFix>& fixes) {
    analysis::RecordTable table;
    table.timed = true;
    for (const TimedFix& f : fixes) {
        while (table.individualCount() < static_cast<std::size_t>(f.id)) {
            table.individuals.push_back({static_cast<std::int32_t>(table.individualCount()) + 1, 0});
        }
        table.position.push_back(f.id);
        table.date.push_back(f.date);
        table.x.push_back(f.x);
        table.y.push_back(f.y);
        table.time.push_back(f.time);
    }
    return table;
}

DyadCounts fixCounts(const analysis::RecordTable& table) {
    DyadCounts dyads;
    dyads.fixes.assign(table.individualCount() + 1, 0);
    for (const std::int32_t a : table.position) ++dyads.fixes[static_cast<std::size_t>(a)];
    return dyads;
}

/// Worked by hand at 100 units and 10 minutes. Pair 1-2: 1's first fix and 2's first lie
/// exactly the window and the threshold apart (one close moment); 1's second and 2's
/// second lie one second beyond the window. Pair 1-3: equal instants 101 units apart, then
/// 10 minutes apart at one spot. Pair 2-3: 10 minutes and 142 units apart, then a second
/// apart at one spot. Date 2 holds a fix of 1 and one of 2 at the same instant as on date
/// 1, which never meet across the dates.
TEST(InteractionIndices, CountsSimultaneousAndCloseFixesOfEachPair) {
    const std::vector<TimedFix> fixes = {
        {1, 1, 0, 0, 0},
        {1, 1, 0, 0, 30 * kMinute},
        {2, 1, 100, 0, 10 * kMinute},
        {2, 1, 0, 0, 40 * kMinute + kSecond},
        {3, 1, 0, 101, 0},
        {3, 1, 0, 0, 40 * kMinute},
        {1, 2, 5, 5, 0},
        {2, 3, 5, 5, 0},
    };
    const analysis::RecordTable table = timedStudy(fixes);
    const InteractionCounts counts = interactionCounts(table, 100, analysis::PairingRule{10 * kMinute});
    struct Expected {
        std::size_t a, b;
        std::int64_t m, p;
        double prox, ca;
    };
    const DyadCounts dyads = fixCounts(table);
    for (const Expected& e :
         std::vector<Expected>{{1, 2, 1, 1, 1.0, 2.0 / 6}, {1, 3, 2, 1, 0.5, 2.0 / 5}, {2, 3, 2, 1, 0.5, 2.0 / 5}}) {
        SCOPED_TRACE(std::to_string(e.a) + "-" + std::to_string(e.b));
        EXPECT_EQ(counts.simultaneous(e.a, e.b), e.m);
        EXPECT_EQ(counts.simultaneous(e.b, e.a), e.m);
        EXPECT_EQ(counts.close(e.a, e.b), e.p);
        const InteractionIndices indices = interactionIndices(counts, dyads, e.a, e.b);
        EXPECT_DOUBLE_EQ(indices.prox, e.prox);
        EXPECT_DOUBLE_EQ(indices.ca, e.ca);
    }
    // A pair never near in time has indices of 0, not a division by 0.
    const InteractionCounts narrow = interactionCounts(table, 100, analysis::PairingRule{kSecond / 2});
    EXPECT_EQ(narrow.simultaneous(1, 2), 0);
    EXPECT_EQ(interactionIndices(narrow, dyads, 1, 2).prox, 0);
    EXPECT_EQ(interactionIndices(narrow, dyads, 1, 2).ca, 0);
}

/// Cole's coefficient counts each moment together once, so a pair always together keeps
/// one ca at every window: one animal fixed every 10 minutes and one every 2 hours, at one
/// spot, meet 12 times a day; 2 * 12 / (144 + 12) whether the window is 5 minutes or an hour.
TEST(InteractionIndices, AnAlwaysTogetherPairHasOneCaAtEveryWindow) {
    std::vector<TimedFix> fixes;
    for (int k = 0; k < 144; ++k) fixes.push_back({1, 1, 0, 0, k * 10 * kMinute});
    for (int k = 0; k < 12; ++k) fixes.push_back({2, 1, 3, 4, k * 120 * kMinute});
    const analysis::RecordTable table = timedStudy(fixes);
    const DyadCounts dyads = fixCounts(table);
    for (const std::int64_t window : {5 * kMinute, 20 * kMinute, 60 * kMinute}) {
        SCOPED_TRACE(window);
        const InteractionCounts counts = interactionCounts(table, 50, analysis::PairingRule{window});
        EXPECT_EQ(counts.simultaneous(1, 2), 12);
        EXPECT_EQ(counts.close(1, 2), 12);
        EXPECT_DOUBLE_EQ(interactionIndices(counts, dyads, 1, 2).ca, 24.0 / 156);
        EXPECT_DOUBLE_EQ(interactionIndices(counts, dyads, 1, 2).prox, 1.0);
    }
}

/// Tracks as instants, and the pairs expected as places in them.
struct PairingCase {
    const char* name;
    std::vector<std::int64_t> first, second;
    std::int64_t window;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
};

TEST(SimultaneousFixes, PairEachFixWithItsNearestWhenThatOneAgrees) {
    const std::vector<PairingCase> cases = {
        {"equal schedules", {0, 10, 20}, {0, 10, 20}, 5, {{0, 0}, {1, 1}, {2, 2}}},
        {"one fix between two: the nearer", {0, 10}, {7}, 5, {{1, 0}}},
        {"equally near: the earlier", {0, 10}, {5}, 5, {{0, 0}}},
        {"beyond the window", {0}, {6}, 5, {}},
        {"exactly the window", {0}, {5}, 5, {{0, 0}}},
        {"a fix taken by a nearer one stays alone", {0, 10, 20}, {9}, 15, {{1, 0}}},
        {"two fixes at one instant: the first", {5, 5}, {5}, 5, {{0, 0}}},
        {"an empty track", {}, {1, 2}, 5, {}},
        {"offset schedules", {5, 15, 25}, {0, 10, 20, 30}, 5, {{0, 0}, {1, 1}, {2, 2}}},
    };
    for (const PairingCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SimultaneousFix> pairs;
        pairSimultaneousFixes(c.first.data(), c.first.size(), c.second.data(), c.second.size(), c.window, pairs);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
        for (const SimultaneousFix& f : pairs) found.emplace_back(f.first, f.second);
        EXPECT_EQ(found, c.pairs);
        // The rule does not depend on which track comes first.
        pairSimultaneousFixes(c.second.data(), c.second.size(), c.first.data(), c.first.size(), c.window, pairs);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> swapped;
        for (const SimultaneousFix& f : pairs) swapped.emplace_back(f.second, f.first);
        EXPECT_EQ(swapped, c.pairs);
    }
}

/// On random tracks with equal instants: each fix in at most one pair, pairs in time
/// order and within the window, the same pairs whichever track is first, and no two fixes
/// left alone within the window of each other without a pair between them.
TEST(SimultaneousFixes, PairOneToOneInOrderAndLeaveNoNeighboursAlone) {
    std::mt19937_64 random(5);
    for (int round = 0; round < 2000; ++round) {
        std::uniform_int_distribution<int> count(0, 12), instant(0, 60), window(0, 15);
        std::vector<std::int64_t> first(static_cast<std::size_t>(count(random)));
        std::vector<std::int64_t> second(static_cast<std::size_t>(count(random)));
        for (auto& t : first) t = instant(random);
        for (auto& t : second) t = instant(random);
        std::sort(first.begin(), first.end());
        std::sort(second.begin(), second.end());
        const std::int64_t w = window(random);
        std::vector<SimultaneousFix> pairs, swapped;
        pairSimultaneousFixes(first.data(), first.size(), second.data(), second.size(), w, pairs);
        pairSimultaneousFixes(second.data(), second.size(), first.data(), first.size(), w, swapped);
        ASSERT_EQ(pairs.size(), swapped.size());
        std::vector<int> pairOfFirst(first.size(), -1), pairOfSecond(second.size(), -1);
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const SimultaneousFix f = pairs[k];
            EXPECT_EQ(f.first, swapped[k].second);
            EXPECT_EQ(f.second, swapped[k].first);
            EXPECT_LE(std::abs(first[f.first] - second[f.second]), w);
            if (k > 0) {
                EXPECT_GT(f.first, pairs[k - 1].first);
                EXPECT_GT(f.second, pairs[k - 1].second);
            }
            pairOfFirst[f.first] = pairOfSecond[f.second] = static_cast<int>(k);
        }
        // The pairs made before a fix, in each track.
        auto pairsBefore = [&](const std::vector<int>& pairOf, std::size_t place) {
            int made = 0;
            for (std::size_t k = 0; k < place; ++k) made += pairOf[k] >= 0;
            return made;
        };
        for (std::size_t i = 0; i < first.size(); ++i) {
            for (std::size_t j = 0; j < second.size(); ++j) {
                if (pairOfFirst[i] >= 0 || pairOfSecond[j] >= 0 || std::abs(first[i] - second[j]) > w) continue;
                EXPECT_NE(pairsBefore(pairOfFirst, i), pairsBefore(pairOfSecond, j))
                    << "fixes " << i << " and " << j << " left alone, " << w << " apart at most";
            }
        }
    }
}

/// The counts of every pair against each pair's tracks of each date gathered by comparing
/// every record, with the distance of each simultaneous pair taken as a root, on crowded
/// random studies with equal instants and positions, at thresholds from none passing up.
TEST(InteractionIndices, AddUpThePairsOfEveryDate) {
    std::mt19937_64 random(11);
    std::uniform_int_distribution<int> id(1, 6), date(1, 3), place(0, 60), minute(0, 90);
    std::vector<TimedFix> fixes;
    for (int k = 0; k < 400; ++k) {
        // Individual 6 keeps 40 units or more east of the others: at thresholds below that
        // its pairs are never close, at 40 the nearest of them just are.
        const std::int32_t who = id(random);
        fixes.push_back(
            {who, date(random), place(random) + (who == 6 ? 100 : 0), place(random), minute(random) * kMinute});
    }
    const analysis::RecordTable table = timedStudy(fixes);
    const std::size_t u = table.individualCount();
    for (const std::int32_t threshold : {-1, 0, 10, 40}) {
        for (const std::int64_t window : {kSecond, 5 * kMinute, 30 * kMinute}) {
            SCOPED_TRACE(std::to_string(threshold) + " " + std::to_string(window));
            // Three threads share the dates; one takes them all.
            const InteractionCounts counts = interactionCounts(table, threshold, analysis::PairingRule{window}, {}, 3);
            const InteractionCounts alone = interactionCounts(table, threshold, analysis::PairingRule{window}, {}, 1);
            analysis::Matrix<std::int64_t> m(u), p(u);
            for (std::int32_t d = 1; d <= 3; ++d) {
                // Each individual's records of the date, by instant then record number.
                std::vector<std::vector<std::size_t>> track(u + 1);
                for (std::size_t i = 0; i < table.recordCount(); ++i) {
                    if (table.date[i] == d) track[static_cast<std::size_t>(table.position[i])].push_back(i);
                }
                for (auto& t : track) {
                    std::stable_sort(t.begin(), t.end(),
                                     [&](std::size_t i, std::size_t j) { return table.time[i] < table.time[j]; });
                }
                for (std::size_t a = 1; a <= u; ++a) {
                    for (std::size_t b = a + 1; b <= u; ++b) {
                        std::vector<std::int64_t> ta, tb;
                        for (const std::size_t i : track[a]) ta.push_back(table.time[i]);
                        for (const std::size_t j : track[b]) tb.push_back(table.time[j]);
                        std::vector<SimultaneousFix> pairs;
                        pairSimultaneousFixes(ta.data(), ta.size(), tb.data(), tb.size(), window, pairs);
                        for (const SimultaneousFix& f : pairs) {
                            ++m(a, b);
                            const std::size_t ra = track[a][f.first], rb = track[b][f.second];
                            const double dx = table.x[ra] - table.x[rb], dy = table.y[ra] - table.y[rb];
                            p(a, b) += std::sqrt(dx * dx + dy * dy) <= threshold;
                        }
                    }
                }
            }
            for (std::size_t a = 1; a <= u; ++a) {
                for (std::size_t b = a + 1; b <= u; ++b) {
                    EXPECT_EQ(counts.simultaneous(a, b), m(a, b)) << a << "-" << b;
                    EXPECT_EQ(counts.close(a, b), p(a, b)) << a << "-" << b;
                    EXPECT_EQ(alone.simultaneous(a, b), m(a, b)) << a << "-" << b;
                    EXPECT_EQ(alone.close(a, b), p(a, b)) << a << "-" << b;
                }
            }
        }
    }
}

TEST(InteractionIndices, AStopEndsTheCount) {
    const analysis::RecordTable table = timedStudy({{1, 1, 0, 0, 0}, {2, 1, 0, 0, 0}});
    try {
        interactionCounts(table, 10, analysis::PairingRule{kMinute}, [] { return true; });
        ADD_FAILURE() << "counted";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::Cancelled);
    }
}

}  // namespace
}  // namespace kelvo::network
