#include "network/interaction_indices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/error.h"
#include "network/dyad_counts.h"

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
/// exactly the window and the threshold apart (both count, m = p = 2); 1's second and 2's
/// second lie one second beyond the window. Pair 1-3: the equal instants at 101 units are
/// simultaneous but not close. Pair 2-3: a second apart at one spot. Date 2 holds a fix of 1
/// and one of 2 at the same instant as on date 1, which never meet across the dates.
TEST(InteractionIndices, CountsNearSimultaneousAndCloseFixesOfEachPair) {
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
         std::vector<Expected>{{1, 2, 2, 2, 1.0, 2.0 / 6}, {1, 3, 4, 2, 0.5, 2.0 / 5}, {2, 3, 4, 2, 0.5, 2.0 / 5}}) {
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

/// The counts of every pair against a comparison of every two fixes, on crowded random
/// studies with equal instants and positions, at thresholds from none passing up.
TEST(InteractionIndices, AgreeWithEveryFixPairCompared) {
    std::mt19937_64 random(11);
    std::uniform_int_distribution<int> id(1, 6), date(1, 3), place(0, 60), minute(0, 90);
    std::vector<TimedFix> fixes;
    for (int k = 0; k < 400; ++k) {
        fixes.push_back({id(random), date(random), place(random), place(random), minute(random) * kMinute});
    }
    const analysis::RecordTable table = timedStudy(fixes);
    for (const std::int32_t threshold : {-1, 0, 10, 40}) {
        for (const std::int64_t window : {kSecond, 5 * kMinute}) {
            SCOPED_TRACE(std::to_string(threshold) + " " + std::to_string(window));
            const InteractionCounts counts = interactionCounts(table, threshold, analysis::PairingRule{window});
            const std::size_t u = table.individualCount();
            analysis::Matrix<std::int64_t> m(u), p(u);
            for (std::size_t i = 0; i < table.recordCount(); ++i) {
                std::vector<int> near(u + 1, 0);  // 1: within the window, 2: also within the threshold
                for (std::size_t j = 0; j < table.recordCount(); ++j) {
                    const auto b = static_cast<std::size_t>(table.position[j]);
                    if (table.position[j] == table.position[i] || table.date[j] != table.date[i] ||
                        std::abs(table.time[i] - table.time[j]) > window) {
                        continue;
                    }
                    const double dx = table.x[i] - table.x[j], dy = table.y[i] - table.y[j];
                    near[b] = std::max(near[b], std::sqrt(dx * dx + dy * dy) <= threshold ? 2 : 1);
                }
                const auto a = static_cast<std::size_t>(table.position[i]);
                for (std::size_t b = 1; b <= u; ++b) {
                    m(std::min(a, b), std::max(a, b)) += near[b] >= 1;
                    p(std::min(a, b), std::max(a, b)) += near[b] == 2;
                }
            }
            for (std::size_t a = 1; a <= u; ++a) {
                for (std::size_t b = a + 1; b <= u; ++b) {
                    EXPECT_EQ(counts.simultaneous(a, b), m(a, b)) << a << "-" << b;
                    EXPECT_EQ(counts.close(a, b), p(a, b)) << a << "-" << b;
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
