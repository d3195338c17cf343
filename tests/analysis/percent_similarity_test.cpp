/*
 * Tests the steps that turn a count matrix indexed from 1 into row patterns. percentCell gives a's
 * percentage with b from their shared count and a's own count. qualifyingIndividuals marks the
 * individuals whose own count is large enough. similarityMatrix combines the counts, those marks
 * and a threshold into a boolean matrix. associationFrequencies counts the set cells of each row,
 * and shared counts the cells two rows have in common.
 */
#include <gtest/gtest.h>

#include "analysis/percent_matrix.h"
#include "analysis/similarity_matrix.h"

namespace kelvo::analysis {
namespace {

/// A count matrix from rows of the first index.
CountMatrix countsOf(const std::vector<std::vector<std::int32_t>>& rows) {
    // The matrix has rows.size() individuals; rows[a][b] goes to cell (a+1, b+1), so index 0 is
    // never filled here.
    CountMatrix counts(rows.size(), 0);
    for (std::size_t a = 0; a < rows.size(); ++a) {
        for (std::size_t b = 0; b < rows.size(); ++b) counts(a + 1, b + 1) = rows[a][b];
    }
    return counts;
}

// The diagonal holds each individual's own count (60, 21, 11); the other cells hold the counts
// shared by each pair.
const CountMatrix kExample = countsOf({{60, 14, 5}, {14, 21, 2}, {5, 2, 11}});

TEST(PercentCell, WorkedExample) {
    // Individual a's percentage with b: 100 * counts(a, b) / counts(a, a), kept in single precision.
    const auto percent = [](std::size_t a, std::size_t b) { return percentCell(kExample(a, b), kExample(a, a)); };
    EXPECT_EQ(percent(1, 1), 100.0f);
    EXPECT_EQ(percent(1, 2), static_cast<float>(14.0 / 60.0 * 100.0));
    EXPECT_EQ(percent(1, 3), static_cast<float>(5.0 / 60.0 * 100.0));
    EXPECT_EQ(percent(2, 1), static_cast<float>(14.0 / 21.0 * 100.0));
    // 14 / 21 * 100 = 66.666..., and the nearest float is 66.666664.
    EXPECT_EQ(percent(2, 1), 66.666664f);
    // 2 / 21 * 100 = 9.5238..., kept as a float.
    EXPECT_EQ(percent(2, 3), 9.523809f);
    // Individual 3 (own count 11, below a fifth of 60) does not qualify: its cells are 0.
    EXPECT_EQ(qualifyingIndividuals(kExample), (std::vector<std::uint8_t>{0, 1, 1, 0}));
}

// Each case pairs individual 1 (own count `largest`) with individual 2 (own count `own`). The
// cases show that qualifying needs an own count of at least 10 and at least a fifth of the
// largest. 10 against 50 meets the fifth exactly. 10 against 51 falls short of 10.2. 9 fails even
// when it is the largest.
TEST(QualifyingIndividuals, OwnCountLimits) {
    struct Case {
        const char* name;
        std::int32_t largest;
        std::int32_t own;
        bool qualifies;
    };
    const Case cases[] = {
        {"limit exactly 10", 50, 10, true}, {"limit 10.2", 51, 10, false}, {"nine never", 9, 9, false},
        {"ten alone", 10, 10, true},        {"a fifth", 100, 20, true},    {"under a fifth", 100, 19, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = qualifyingIndividuals(countsOf({{c.largest, 0}, {0, c.own}}));
        EXPECT_EQ(q[2] != 0, c.qualifies);
        EXPECT_EQ(q[0], 0);
    }
}

// At threshold 50, individual 1 is at 14/60 = 23.3% with 2 and 5/60 = 8.3% with 3, so only its own
// cell is set. Individual 2 is at 66.7% with 1 and 9.5% with 3, so (2,1) and (2,2) are set.
// Individual 3 does not qualify, and its row stays empty. That gives frequencies 0, 1, 2 and 0.
TEST(SimilarityMatrix, WorkedExampleAndFrequencies) {
    auto q = qualifyingIndividuals(kExample);
    SimilarityMatrix s = similarityMatrix(kExample, q, 50);
    const int expected[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 0, 0}};
    for (std::size_t a = 0; a <= 3; ++a) {
        for (std::size_t b = 0; b <= 3; ++b) EXPECT_EQ(s(a, b), expected[a][b] == 1) << a << "," << b;
    }
    EXPECT_EQ(associationFrequencies(s), (std::vector<std::int32_t>{0, 1, 2, 0}));
}

// Individual 1 has own count 100, so its percentages equal the shared counts. A cell is set when
// the percentage reaches the threshold: 29 sets the 29 cell and 30 does not. The own cell of 100%
// drops out only at 101.
TEST(SimilarityMatrix, ThresholdEdges) {
    // Own count 100, with 29, 50 and 7 shared: percentages exactly 29, 50 and 7.
    CountMatrix counts = countsOf({{100, 29, 50, 7}, {29, 10, 0, 0}, {50, 0, 10, 0}, {7, 0, 0, 10}});
    auto q = qualifyingIndividuals(counts);
    struct Case {
        std::int32_t threshold;
        std::vector<int> row1;  // pattern of individual 1
    };
    const Case cases[] = {
        {29, {1, 1, 1, 0}}, {30, {1, 0, 1, 0}}, {7, {1, 1, 1, 1}}, {100, {1, 0, 0, 0}}, {101, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        SimilarityMatrix s = similarityMatrix(counts, q, c.threshold);
        for (std::size_t b = 1; b <= 4; ++b) EXPECT_EQ(s(1, b), c.row1[b - 1] == 1) << b;
    }
}

// Nobody qualifies, yet a threshold of 0 or below sets both cells of rows 1 and 2 and leaves row
// and column 0 clear. A threshold of 1 sets nothing, so the rows of non-qualifying individuals
// behave as 0%.
TEST(SimilarityMatrix, ZeroOrNegativeThresholdMarksEveryCell) {
    CountMatrix counts = countsOf({{3, 0}, {0, 0}});  // nobody qualifies
    auto q = qualifyingIndividuals(counts);
    for (std::int32_t threshold : {0, -5}) {
        SimilarityMatrix s = similarityMatrix(counts, q, threshold);
        EXPECT_EQ(associationFrequencies(s), (std::vector<std::int32_t>{0, 2, 2}));
        EXPECT_FALSE(s(0, 1));
        EXPECT_FALSE(s(1, 0));
    }
    SimilarityMatrix none = similarityMatrix(counts, q, 1);
    EXPECT_EQ(associationFrequencies(none), (std::vector<std::int32_t>{0, 0, 0}));
}

// Each of the 130 individuals shares all 10 of its own count with each neighbour, which puts every
// neighbour at 100%. The end individuals get 2 set cells and the inner ones get 3.
TEST(SimilarityMatrix, PatternsPastOneWord) {
    const std::size_t individuals = 130;
    CountMatrix counts(individuals, 0);
    for (std::size_t a = 1; a <= individuals; ++a) {
        counts(a, a) = 10;
        if (a > 1) counts(a, a - 1) = counts(a - 1, a) = 10;
    }
    SimilarityMatrix s = similarityMatrix(counts, qualifyingIndividuals(counts), 100);
    auto frequency = associationFrequencies(s);
    EXPECT_EQ(frequency[1], 2);
    EXPECT_EQ(frequency[64], 3);
    EXPECT_EQ(frequency[130], 2);
    // Row 64 holds 63, 64 and 65, and row 65 holds 64, 65 and 66, so they have 2 cells in common.
    EXPECT_EQ(s.shared(64, 65), 2);
    EXPECT_TRUE(s(128, 129));
}

}  // namespace
}  // namespace kelvo::analysis
