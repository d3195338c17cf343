/*
 * Tests the writers of the count, percent and similarity matrix files. They hand text pieces to a
 * TextSink callback, and collect joins the pieces so the output can be compared byte for byte.
 * Each file starts with an Animal_IDs header followed by the IDs, then has one CRLF-ended line per
 * individual.
 */
#include "analysis/matrix_files.h"

#include <gtest/gtest.h>

#include "analysis/percent_matrix.h"

namespace kelvo::analysis {
namespace {

std::string collect(const std::function<void(const base::TextSink&)>& write) {
    std::string text;
    write([&](std::string_view piece) { text += piece; });
    return text;
}

TEST(MatrixFiles, WorkedExampleByteForByte) {
    std::vector<Individual> ids{{12, 0}, {5, 0}, {31, 0}};
    // CountMatrix is indexed from 1, hence the a - 1 and b - 1 into the plain table.
    CountMatrix counts(3, 0);
    const std::int32_t rows[3][3] = {{60, 14, 5}, {14, 21, 2}, {5, 2, 11}};
    for (std::size_t a = 1; a <= 3; ++a) {
        for (std::size_t b = 1; b <= 3; ++b) counts(a, b) = rows[a - 1][b - 1];
    }
    auto qualifies = qualifyingIndividuals(counts);
    SimilarityMatrix similarity = similarityMatrix(counts, qualifies, 50);

    EXPECT_EQ(collect([&](const base::TextSink& s) { writeCountFile(s, ids, counts); }),
              "Animal_IDs,12,5,31\r\n 12 , 60, 14, 5\r\n 5 , 14, 21, 2\r\n 31 , 5, 2, 11\r\n");
    // Each percent cell divides by its column's diagonal and is cut after one decimal: row 12,
    // column 5 is 14 / 21, shown as 66.6, and row 5, column 12 is 14 / 60, shown as 23.3. Column
    // 31 shows 0 throughout, so 31 is expected not to qualify. Similarity cells are 1 where the
    // percent exceeds 50.
    EXPECT_EQ(collect([&](const base::TextSink& s) { writePercentFile(s, ids, counts, qualifies); }),
              "Animal_IDs,12,5,31\r\n 12 ,100,66.6,0\r\n 5 ,23.3,100,0\r\n 31 ,8.3,9.5,0\r\n");
    EXPECT_EQ(collect([&](const base::TextSink& s) { writeSimilarityFile(s, ids, similarity); }),
              "Animal_IDs,12,5,31\r\n 12 , 1, 1, 0\r\n 5 , 0, 1, 0\r\n 31 , 0, 0, 0\r\n");
}

TEST(MatrixFiles, LabelsOfZeroAndNegativeIds) {
    // A non-negative ID gets a leading space, and a negative one fills that place with its minus
    // sign; each label ends in a space.
    EXPECT_EQ(rowLabel(0), " 0 ");
    EXPECT_EQ(rowLabel(-4), "-4 ");
    EXPECT_EQ(rowLabel(-2147483647 - 1), "-2147483648 ");
    EXPECT_EQ(matrixHeader({{0, 0}, {-4, 0}}), "Animal_IDs,0,-4");
}

TEST(MatrixFiles, SingleIndividual) {
    CountMatrix counts(1, 0);
    counts(1, 1) = 3;
    EXPECT_EQ(collect([&](const base::TextSink& s) {
                  // Only the ID, 7, is written; the second field of the individual does not
                  // appear.
                  writeCountFile(s, {{7, 1}}, counts);
              }),
              "Animal_IDs,7\r\n 7 , 3\r\n");
}

TEST(MatrixFiles, LinesHoldTheColumnsFirstIndex) {
    // A non-symmetric table shows which index is the column.
    CountMatrix counts(2, 0);
    counts(1, 2) = 8;
    counts(2, 1) = 9;
    // counts(1, 2) = 8 shows up in the line of ID 2 under column 1, so a cell's first index is its
    // column.
    EXPECT_EQ(collect([&](const base::TextSink& s) {
                  writeCountFile(s, {{1, 0}, {2, 0}}, counts);
              }),
              "Animal_IDs,1,2\r\n 1 , 0, 9\r\n 2 , 8, 0\r\n");
}

}  // namespace
}  // namespace kelvo::analysis
