/*
 * Checks the dyad counts that scanWithDyads fills against a plain recount made from sets per date,
 * over random studies of several sizes, thread counts and thresholds, and checks dyadIndices on
 * hand-built counts. randomTable writes random fixes as input text and reads them back through
 * readInputText, so the scan gets a table built the way real input is. naiveDyads groups the
 * records by date and counts presence, dates with both present and dates with a pair within the
 * threshold. expectSameDyads then compares the fix and date vectors and every off-diagonal cell.
 */
#include "network/dyad_counts.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "analysis/association_matrix.h"
#include "network/dyad_scan.h"
#include "tests/support/test_support.h"

namespace kelvo::network {
namespace {

/// The dyad counts the plain way: per date, who is present and which pairs have a record
/// pair within the threshold.
DyadCounts naiveDyads(const analysis::RecordTable& table, std::int32_t threshold) {
    const std::size_t u = table.individualCount();
    DyadCounts d;
    // Individuals are indexed by position 1..u, so both vectors get u + 1 slots and slot 0 stays
    // at zero.
    d.fixes.assign(u + 1, 0);
    d.dates.assign(u + 1, 0);
    d.datesBoth = analysis::CountMatrix(u, 0);
    d.datesTogether = analysis::CountMatrix(u, 0);
    std::map<std::int32_t, std::vector<std::size_t>> byDate;
    for (std::size_t r = 0; r < table.recordCount(); ++r) {
        byDate[table.date[r]].push_back(r);
        ++d.fixes[static_cast<std::size_t>(table.position[r])];
    }
    for (const auto& [date, records] : byDate) {
        std::set<std::size_t> present;
        // A set, so a pair counts once per date however many of its record pairs are close: three
        // close record pairs of 1 and 2 on one date still add 1.
        std::set<std::pair<std::size_t, std::size_t>> together;
        for (std::size_t i : records) {
            const auto a = static_cast<std::size_t>(table.position[i]);
            present.insert(a);
            for (std::size_t j : records) {
                const auto b = static_cast<std::size_t>(table.position[j]);
                // a < b drops the pairs of an individual with itself and the mirrored copy of each
                // pair, so only one ordering reaches the set.
                if (a < b && analysis::withinThreshold(table.x[i], table.y[i], table.x[j], table.y[j], threshold)) {
                    together.insert({a, b});
                }
            }
        }
        for (std::size_t a : present) {
            ++d.dates[a];
            for (std::size_t b : present) {
                // Both cells are raised so the matrix stays symmetric, as the scan's result is
                // compared in both orders.
                if (a < b) ++d.datesBoth(a, b), ++d.datesBoth(b, a);
            }
        }
        for (auto [a, b] : together) ++d.datesTogether(a, b), ++d.datesTogether(b, a);
    }
    return d;
}

void expectSameDyads(const DyadCounts& got, const DyadCounts& want) {
    ASSERT_EQ(got.fixes, want.fixes);
    ASSERT_EQ(got.dates, want.dates);
    // The number of individuals comes back from the vector length minus the unused slot 0.
    const std::size_t u = want.fixes.size() - 1;
    for (std::size_t a = 1; a <= u; ++a) {
        for (std::size_t b = 1; b <= u; ++b) {
            // The diagonal is skipped because the plain count never writes it.
            if (a == b) continue;
            ASSERT_EQ(got.datesBoth(a, b), want.datesBoth(a, b)) << a << "," << b;
            ASSERT_EQ(got.datesTogether(a, b), want.datesTogether(a, b)) << a << "," << b;
        }
    }
}

analysis::RecordTable randomTable(std::size_t individuals, std::size_t records, std::int32_t dates, std::int32_t area,
                                  std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<testing_support::Fix> fixes;
    for (std::size_t r = 0; r < records; ++r) {
        // Individual IDs fall in 1..individuals, dates in 0..dates-1 and both coordinates in
        // 0..area-1; a small area crowds many records into the same spots.
        fixes.push_back({static_cast<std::int32_t>(random() % individuals) + 1,
                         static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(dates)), 0,
                         static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(area)),
                         static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(area))});
    }
    return analysis::readInputText(testing_support::inputText(fixes), "t", ".").table;
}

TEST(DyadCounts, TheScanGivesThePlainCountsPerDate) {
    struct Case {
        std::size_t individuals, records;
        std::int32_t dates, area, threshold;
        unsigned threads;
    };
    const Case cases[] = {
        {5, 200, 7, 100, 10, 1},      {5, 200, 7, 100, 10, 2},
        {30, 3000, 40, 2000, 150, 2}, {12, 2000, 3, 20, 3, 2},   // crowded: cell pairs counted by individual
        {8, 500, 200, 1000, 0, 2},    {8, 500, 5, 1000, -1, 1},  // zero and negative thresholds
        {3000, 4000, 3, 500, 40, 2},                             // many individuals: one shared table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.individuals) + " individuals, threshold " + std::to_string(c.threshold));
        analysis::RecordTable table = randomTable(c.individuals, c.records, c.dates, c.area, 7);
        DyadCounts dyads;
        // The scan also returns the association matrix; only its cell (1, 1) is compared with the
        // plain scanAssociations, as a check that filling the dyads leaves that result unchanged.
        analysis::CountMatrix counts = network::scanWithDyads(table, c.threshold, c.threads, {}, {}, dyads);
        expectSameDyads(dyads, naiveDyads(table, c.threshold));
        EXPECT_EQ(counts(1, 1), analysis::scanAssociations(table, c.threshold, c.threads)(1, 1));
    }
}

TEST(DyadIndices, HandWorkedPairs) {
    // Two individuals over five dates: together on 1 and 2, both present but apart on 3,
    // only the first on 4, only the second on 5.
    DyadCounts d;
    d.fixes = {0, 9, 9};
    d.dates = {0, 4, 4};
    d.datesBoth = analysis::CountMatrix(2, 0);
    d.datesTogether = analysis::CountMatrix(2, 0);
    // Both orders are set since dyadIndices may read either.
    d.datesBoth(1, 2) = d.datesBoth(2, 1) = 3;
    d.datesTogether(1, 2) = d.datesTogether(2, 1) = 2;
    // The expected values follow from the counts: x is the 2 dates together, yAB = 3 - 2 = 1 date
    // both present but apart, yA = 4 - 3 = 1 and yB = 1; SRI is 2 / (2 + 1 + 1 + 1) and HWI 2 / (2
    // + 1 + (1 + 1) / 2).
    DyadIndices i = dyadIndices(d, 1, 2);
    EXPECT_EQ(i.x, 2);
    EXPECT_EQ(i.yAB, 1);
    EXPECT_EQ(i.yA, 1);
    EXPECT_EQ(i.yB, 1);
    EXPECT_DOUBLE_EQ(i.sri, 2.0 / 5.0);
    EXPECT_DOUBLE_EQ(i.hwi, 2.0 / (2.0 + 1.0 + 1.0));
    // Never both present, never seen: both indices 0.
    d.dates = {0, 0, 0};
    d.datesBoth(1, 2) = d.datesBoth(2, 1) = 0;
    d.datesTogether(1, 2) = d.datesTogether(2, 1) = 0;
    i = dyadIndices(d, 1, 2);
    EXPECT_EQ(i.sri, 0.0);
    EXPECT_EQ(i.hwi, 0.0);
}

}  // namespace
}  // namespace kelvo::network
