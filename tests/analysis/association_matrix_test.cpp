/*
 * Tests scanAssociations, which counts for every ordered pair of individuals their same-date
 * record pairs lying within the spatial threshold. The counts are checked against worked numbers,
 * edge cases, and a naive count of every record pair from test support. Those comparisons cover
 * several thread counts, crowded cells and thresholds around 2^25. Further tests check stop
 * requests, progress reports and the overflow error. The later stages (similarity, frequencies,
 * herd file) must also stop on request. The count, percent and similarity file writers must match
 * a plain cell-by-cell build.
 */
#include "analysis/association_matrix.h"

#include <gtest/gtest.h>

#include <random>

#include "analysis/herd_grouping.h"
#include "analysis/matrix_files.h"
#include "analysis/number_text.h"
#include "analysis/percent_matrix.h"
#include "analysis/similarity_matrix.h"
#include "tests/support/test_support.h"

namespace kelvo::analysis {
namespace {

using testing_support::Fix;

// Goes through the same text reader as real input, so individuals get positions as readInputText
// assigns them.
RecordTable tableOf(const std::vector<Fix>& fixes) {
    InputRead read = readInputText(testing_support::inputText(fixes), "t", ".");
    EXPECT_FALSE(read.firstPassError);
    return read.table;
}

// Rows and columns are 1-based, so rows[a - 1][b - 1] is the expected value of counts(a, b).
void expectCounts(const CountMatrix& counts, const std::vector<std::vector<std::int32_t>>& rows) {
    ASSERT_EQ(counts.individuals(), rows.size());
    for (std::size_t a = 1; a <= rows.size(); ++a) {
        for (std::size_t b = 1; b <= rows.size(); ++b) EXPECT_EQ(counts(a, b), rows[a - 1][b - 1]) << a << "," << b;
    }
}

TEST(ScanAssociations, WorkedExample) {
    // Individual 7, the first in the input, is row 1. At threshold 5, its records (0,0) and (3,4)
    // lie exactly 5 apart, so all 4 ordered pairs, self-pairs included, pass. Its pairs with (0,5)
    // are 5 and about 3.2 apart, giving 2. At threshold 4 only 7's self-pairs (2) and the
    // (3,4)-(0,5) pair (1) remain.
    RecordTable t = tableOf({{7, 100, 0, 0, 0}, {7, 100, 0, 3, 4}, {3, 100, 0, 0, 5}});
    expectCounts(scanAssociations(t, 5), {{4, 2}, {2, 1}});
    expectCounts(scanAssociations(t, 4), {{2, 1}, {1, 1}});
}

TEST(ScanAssociations, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<Fix> fixes;
        std::int32_t threshold;
        std::vector<std::vector<std::int32_t>> expected;
    };
    // A record always pairs with itself, except under a negative threshold, where no pair passes.
    // In "zero", individual 2's two records lie 1 apart, so only its 2 self-pairs count.
    // "Unsorted" puts the dates out of order in the input.
    const Case cases[] = {
        {"single record", {{1, 1, 0, 5, 5}}, 0, {{1}}},
        {"negative threshold", {{1, 1, 0, 5, 5}, {2, 1, 0, 5, 5}}, -1, {{0, 0}, {0, 0}}},
        {"zero: identical spots only", {{1, 1, 0, 5, 5}, {2, 1, 0, 5, 5}, {2, 1, 0, 5, 6}}, 0, {{1, 1}, {1, 2}}},
        {"exactly the threshold apart", {{1, 1, 0, 0, 0}, {2, 1, 0, 3, 4}}, 5, {{1, 1}, {1, 1}}},
        {"other dates never count", {{1, 1, 0, 0, 0}, {1, 2, 0, 0, 0}, {2, 3, 0, 0, 0}}, 100, {{2, 0}, {0, 1}}},
        {"unsorted input", {{1, 5, 0, 0, 0}, {2, 6, 0, 0, 0}, {2, 5, 0, 1, 0}, {1, 6, 0, 1, 1}}, 1, {{2, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCounts(scanAssociations(tableOf(c.fixes), c.threshold), c.expected);
    }
}

TEST(ScanAssociations, AgreesWithEveryRecordPairTested) {
    std::mt19937 random(11);
    struct Shape {
        int records, individuals, dates, spread;
        std::int32_t threshold;
        std::int32_t origin;
    };
    // The spreads and origins push coordinates to the int32 limits (the lambda clamps them).
    // Thresholds 33554431 and 33554432 straddle 2^25, and one threshold is INT32_MAX. Thread
    // counts 1 to 3 must all give the naive result.
    const Shape shapes[] = {
        {400, 7, 3, 100, 10, 0},
        {600, 20, 2, 1000, 150, -500},
        {300, 5, 1, 50, 0, 0},
        {500, 9, 4, 40, 1, 7},
        {700, 12, 1, 100000, 3000, 0},
        {300, 6, 2, 10, 1000000, 0},
        {400, 8, 2, 2000000000, 1500000000, -1000000000},
        {200, 3, 1, 30, 7, -2147483600},
        {400, 6, 1, 3, 2, 0},
        {500, 7, 2, 1, 0, 0},
        {600, 30, 1, 20, 15, -10},
        {8000, 5000, 3, 300, 40, 0},  // so many individuals that all threads share one table
        {300, 5, 1, 100000000, 33554431, 0},
        {300, 5, 1, 100000000, 33554432, 0},
        {300, 5, 1, 2147483647, 2147483647, -1073741824},
        {300, 6, 1, 1000000, 10, 0},  // more cells across than fit into 16 bits
        {400, 5, 2, 2000000000, 20000, -1000000000},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(::testing::Message() << s.records << " records, threshold " << s.threshold);
        std::uniform_int_distribution<int> id(1, s.individuals), date(1, s.dates);
        std::uniform_int_distribution<std::int64_t> offset(0, s.spread);
        std::vector<Fix> fixes;
        for (int r = 0; r < s.records; ++r) {
            auto coordinate = [&] {
                std::int64_t v = s.origin + offset(random);
                return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
            };
            // id * 3 - 10 gives negative and non-consecutive IDs.
            fixes.push_back({id(random) * 3 - 10, date(random), 0, coordinate(), coordinate()});
        }
        RecordTable t = tableOf(fixes);
        CountMatrix expected = testing_support::naiveCounts(t, s.threshold);
        for (unsigned threads : {1u, 2u, 3u}) {
            CountMatrix got = scanAssociations(t, s.threshold, threads);
            // Row and column 0 are compared too, so they must agree with the naive matrix as well.
            for (std::size_t a = 0; a <= t.individualCount(); ++a) {
                for (std::size_t b = 0; b <= t.individualCount(); ++b) {
                    ASSERT_EQ(got(a, b), expected(a, b)) << a << "," << b << " with " << threads << " threads";
                }
            }
        }
    }
}

/// Records of `individuals` individuals at random whole-number places of a square, on one
/// date unless `dates` says more.
RecordTable crowdTable(std::mt19937& random, int records, int individuals, std::int32_t originX, std::int32_t originY,
                       std::int32_t side, int dates = 1) {
    // Builds the table directly, bypassing the reader: IDs are k * 7, positions 1 to individuals,
    // and records come in random order.
    RecordTable t;
    for (int k = 1; k <= individuals; ++k) t.individuals.push_back({k * 7, 0});
    std::uniform_int_distribution<std::int32_t> offset(0, side), date(1, dates);
    std::uniform_int_distribution<int> individual(1, individuals);
    for (int r = 0; r < records; ++r) {
        t.position.push_back(individual(random));
        t.date.push_back(date(random));
        t.x.push_back(originX + offset(random));
        t.y.push_back(originY + offset(random));
    }
    return t;
}

void expectSameAsEveryPairTested(const RecordTable& t, std::int32_t threshold) {
    CountMatrix expected = testing_support::naiveCounts(t, threshold);
    for (unsigned threads : {1u, 2u}) {
        CountMatrix got = scanAssociations(t, threshold, threads);
        for (std::size_t a = 0; a <= t.individualCount(); ++a) {
            for (std::size_t b = 0; b <= t.individualCount(); ++b) {
                ASSERT_EQ(got(a, b), expected(a, b)) << a << "," << b << " with " << threads << " threads";
            }
        }
    }
}

// A 5 by 5 square has a diagonal of about 7.07. Thresholds 0 to 8 therefore run from identical
// spots only, through partly passing box pairs, to every pair passing.
TEST(ScanAssociations, CrowdedDatesAgreeWithEveryRecordPairTested) {
    // Thousands of records in a few cells: the cells are divided into boxes, box pairs
    // are passed over or counted by individual, and only the rest is tested pair by pair.
    std::mt19937 random(5);
    struct Crowd {
        int records, individuals;
        std::int32_t side;  // of the square the records lie in
        std::int32_t threshold;
        int dates;
    };
    const Crowd crowds[] = {
        {3000, 9, 5, 4, 1},   {3000, 9, 5, 2, 1},     {3000, 9, 5, 3, 1},     {3000, 9, 5, 5, 1},  {3000, 9, 5, 7, 1},
        {3000, 9, 5, 8, 1},   {3000, 9, 5, 1, 1},     {3000, 9, 5, 0, 1},     {2500, 40, 2, 1, 1}, {3000, 6, 40, 11, 2},
        {2500, 300, 9, 6, 1}, {3000, 5, 200, 120, 1}, {3000, 4, 1000, 50, 1},
    };
    for (const Crowd& c : crowds) {
        SCOPED_TRACE(::testing::Message()
                     << c.records << " records in a square of " << c.side << ", threshold " << c.threshold);
        expectSameAsEveryPairTested(crowdTable(random, c.records, c.individuals, -3, 17, c.side, c.dates), c.threshold);
    }
}

TEST(ScanAssociations, CrowdedPlacesAtTheEdgeOfTheThreshold) {
    // Hundreds of records at each of a few places whose distances lie at, just above and
    // just below the threshold, and lone records about them. Below 2^25 the test is made on integers, above it in
    // doubles, where sqrt(T^2 + 1) rounds to T for large T and so passes.
    struct Place {
        std::int64_t dx, dy;  // from the first place, in thresholds and units
    };
    // The places lie exactly T, just over T (sqrt(T^2 + 1), T + 1) and well inside T from the
    // first place. The expected counts come from the naive test, so only agreement with it is
    // required.
    for (std::int64_t threshold : {1000LL, (1LL << 25) - 1, 1LL << 25, (1LL << 25) + 1, (1LL << 27) + 5}) {
        SCOPED_TRACE(threshold);
        const std::int64_t T = threshold;
        const std::pair<std::int64_t, std::int64_t> places[] = {
            {0, 0}, {T, 1}, {T + 1, 0}, {T, 0}, {0, -T}, {T - 1, -T + 1}, {-1, T}, {T / 2, T / 2}, {3, 4},
        };
        RecordTable t;
        for (int k = 1; k <= 5; ++k) t.individuals.push_back({k, 0});
        // Each threshold seeds its own generator, so every case draws the same records on each
        // run.
        std::mt19937 random(static_cast<unsigned>(T % 1000));
        std::uniform_int_distribution<int> individual(1, 5);
        // The origin shifts the places so that even 2T from them, for the largest T, the
        // coordinates stay within int32.
        const std::int64_t origin = -T / 3;
        auto add = [&](std::int64_t x, std::int64_t y) {
            t.position.push_back(individual(random));
            t.date.push_back(4);
            t.x.push_back(static_cast<std::int32_t>(origin + x));
            t.y.push_back(static_cast<std::int32_t>(origin + y));
        };
        for (const auto& [dx, dy] : places) {
            for (int r = 0; r < 160; ++r) add(dx, dy);
        }
        // A few lone records about the crowded places, alone or in small boxes.
        std::uniform_int_distribution<std::int64_t> near(-T / 8, T / 8), around(-T, 2 * T);
        for (int r = 0; r < 60; ++r) {
            const auto& [dx, dy] = places[static_cast<std::size_t>(r) % std::size(places)];
            add(dx + near(random), dy + near(random));
            add(around(random), around(random));
        }
        expectSameAsEveryPairTested(t, static_cast<std::int32_t>(threshold));
    }
}

TEST(ScanAssociations, StopIsHeardInsideOneCrowdedDate) {
    // One date of 60,000 records in a 5 x 5 square on one thread: the worker must look for
    // a stop many times within the date, and end as soon as it is told to.
    std::mt19937 random(9);
    RecordTable t = crowdTable(random, 60000, 50, 0, 0, 5);
    for (int stopAt : {1, 2, 5, 20}) {
        SCOPED_TRACE(stopAt);
        int asked = 0;
        try {
            // The fifth argument is asked whether to stop, and returning true stops the scan. The
            // scan must ask at least stopAt times within one date.
            scanAssociations(t, 4, 1, {}, [&] { return ++asked == stopAt; });
            FAIL() << "the scan did not stop; it looked for a stop " << asked << " times";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.cause(), base::Cause::Cancelled);
        }
        // An exact count proves that after the first true answer the scan asked no more.
        EXPECT_EQ(asked, stopAt) << "the scan went on asking after it was told to stop";
    }
}

TEST(ScanAssociations, ReportsProgressAndStops) {
    std::vector<Fix> fixes;
    for (int d = 0; d < 200; ++d) {
        // There are 50 individuals with IDs 0 to 49 on 200 dates, one record each per date.
        for (int k = 0; k < 50; ++k) fixes.push_back({k, d, 0, k, d});
    }
    RecordTable t = tableOf(fixes);
    std::size_t last = 0;
    // Progress is reported as a count of records done. It must never go down and must end at the
    // table's record count.
    scanAssociations(t, 3, 2, [&](std::size_t done) {
        EXPECT_GE(done, last);
        last = done;
        return true;
    });
    EXPECT_EQ(last, t.recordCount());
    try {
        // A progress callback returning false stops the scan with the same Cancelled error that a
        // stop request gives.
        scanAssociations(t, 3, 2, [](std::size_t) { return false; });
        FAIL() << "the scan did not stop";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::Cancelled);
    }
}

TEST(ScanAssociations, ManyFixesAtOneSpotAreCountedByIndividual) {
    // 60,000 fixes of 100 individuals at one spot on one date: every pair passes, and the
    // counts are products of the individuals' numbers of fixes.
    RecordTable t;
    for (int k = 1; k <= 100; ++k) t.individuals.push_back({k, 0});
    for (int r = 0; r < 60000; ++r) {
        t.position.push_back(r % 100 + 1);
        t.date.push_back(3);
        t.x.push_back(-7);
        t.y.push_back(12);
    }
    CountMatrix counts = scanAssociations(t, 0, 2);
    // Each individual has 60000 / 100 = 600 records, all at one spot, so at threshold 0 every
    // cell, the diagonal included, is 600 * 600 = 360000.
    EXPECT_EQ(counts(1, 1), 600 * 600);
    EXPECT_EQ(counts(1, 2), 600 * 600);
    EXPECT_EQ(counts(100, 37), 600 * 600);
}

TEST(ScanAssociations, CountPastThirtyTwoBitsIsAnOverflow) {
    // 46341 records of one individual at one spot: 46341^2 ordered pairs pass 2^31 - 1.
    RecordTable t;
    t.individuals = {{9, 0}};
    t.position.assign(46341, 1);
    t.date.assign(46341, 1);
    t.x.assign(46341, 0);
    t.y.assign(46341, 0);
    try {
        scanAssociations(t, 0, 2);
        FAIL() << "no overflow";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::Overflow);
        EXPECT_STREQ(e.what(),
                     "the number of same-date record pairs within the spatial threshold of individuals 9 and 9 "
                     "passes 2147483647");
    }
}

TEST(LongLoopsAfterTheScan, EndAsStoppedWhenAsked) {
    // 300 individuals, all associated: the similarity patterns, the frequencies and the
    // herd file each look for a stop as they go and end at the first true answer.
    const std::size_t individuals = 300;
    CountMatrix counts(individuals, 0);
    for (std::size_t a = 1; a <= individuals; ++a) {
        for (std::size_t b = 1; b <= individuals; ++b) counts(a, b) = 20;
    }
    // One entry per position, index 0 included, all qualifying.
    const std::vector<std::uint8_t> qualifies(individuals + 1, 1);
    const SimilarityMatrix similarity = similarityMatrix(counts, qualifies, 50);
    const std::vector<std::int32_t> frequency = associationFrequencies(similarity);
    std::vector<Individual> list;
    for (std::size_t k = 1; k <= individuals; ++k) list.push_back({static_cast<std::int32_t>(k), 0});
    const std::vector<std::int32_t> templates = {1, 2, 3, 4, 5, 6, 7, 8};

    struct Stage {
        const char* name;
        std::function<void(const base::StopRequested&)> run;
        int stopAt;
    };
    const Stage stages[] = {
        {"similarity", [&](const base::StopRequested& stop) { similarityMatrix(counts, qualifies, 50, stop); }, 7},
        {"frequencies", [&](const base::StopRequested& stop) { associationFrequencies(similarity, stop); }, 2},
        {"herds",
         [&](const base::StopRequested& stop) {
             writeHerdFile([](std::string_view) {}, list, similarity, frequency, templates, 50, stop);
         },
         5},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        int asked = 0;
        // A stop that never fires counts how often the stage asks, which shows stopAt can be
        // reached before the stage ends.
        stage.run([&] {
            ++asked;
            return false;
        });
        EXPECT_GE(asked, stage.stopAt) << "asked too seldom for this test";
        asked = 0;
        try {
            // The second run stops on the stopAt-th ask and must raise Cancelled without asking
            // again.
            stage.run([&] { return ++asked == stage.stopAt; });
            FAIL() << "did not stop";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.cause(), base::Cause::Cancelled);
            EXPECT_STREQ(e.what(), "the run was stopped");
        }
        EXPECT_EQ(asked, stage.stopAt);
    }
}

TEST(MatrixFilesOfLargeTables, MatchTheirCellsOneByOne) {
    // Tables of more individuals than one batch of lines, not symmetric, with counts of
    // every size: each file is built as plainly as can be and compared byte for byte.
    std::mt19937 random(3);
    // The sizes run from 1, on either side of 64, up to 200.
    for (std::size_t individuals : {1u, 63u, 64u, 65u, 130u, 200u}) {
        SCOPED_TRACE(individuals);
        std::vector<Individual> list;
        // IDs k * 13 - 900 run from negative to positive, testing row labels of both signs.
        for (std::size_t k = 1; k <= individuals; ++k) list.push_back({static_cast<std::int32_t>(k * 13) - 900, 0});
        CountMatrix counts(individuals, 0);
        std::uniform_int_distribution<int> kind(0, 9);
        std::uniform_int_distribution<std::int32_t> small(1, 400), large(0, 2147483647);
        for (std::size_t a = 1; a <= individuals; ++a) {
            for (std::size_t b = 1; b <= individuals; ++b) {
                const int k = kind(random);
                // About half the cells are 0, 40% are 1 to 400 and 10% reach up to INT32_MAX,
                // testing every width of number text.
                counts(a, b) = k < 5 ? 0 : k < 9 ? small(random) : large(random);
            }
        }
        const std::vector<std::uint8_t> qualifies = qualifyingIndividuals(counts);
        const SimilarityMatrix similarity = similarityMatrix(counts, qualifies, 30);

        // File row r lists cell(c, r) for every column c, so each row holds one column of the
        // matrix.
        auto plain = [&](auto cell) {
            std::string text = matrixHeader(list) + "\r\n";
            for (std::size_t r = 1; r <= individuals; ++r) {
                text += rowLabel(list[r - 1].id);
                for (std::size_t c = 1; c <= individuals; ++c) text += "," + cell(c, r);
                text += "\r\n";
            }
            return text;
        };
        auto written = [](const std::function<void(const base::TextSink&)>& write) {
            std::string text;
            write([&](std::string_view piece) { text += piece; });
            return text;
        };
        EXPECT_EQ(written([&](const base::TextSink& sink) { writeCountFile(sink, list, counts); }),
                  plain([&](std::size_t c, std::size_t r) { return " " + std::to_string(counts(c, r)); }));
        EXPECT_EQ(written([&](const base::TextSink& sink) { writePercentFile(sink, list, counts, qualifies); }),
                  plain([&](std::size_t c, std::size_t r) {
                      // A column whose individual does not qualify prints "0". Any other cell is
                      // counts(c, r) as a percentage of c's own count counts(c, c).
                      return qualifies[c] ? formatPercentCell(percentCell(counts(c, r), counts(c, c))) : "0";
                  }));
        EXPECT_EQ(written([&](const base::TextSink& sink) { writeSimilarityFile(sink, list, similarity); }),
                  plain([&](std::size_t c, std::size_t r) { return std::string(similarity(c, r) ? " 1" : " 0"); }));
    }
}

}  // namespace
}  // namespace kelvo::analysis
