/*
 * Tests the text that writeHerdFile writes. After one header, each template, in the order given,
 * gets one line per individual in table order. A line holds Yes or No, the template's ID, the
 * individual's ID, and the percentage of the template's similarity pattern that the individual's
 * row shares. Yes is given when that percentage reaches the threshold, decided exactly even where
 * decimals do not divide evenly. Frequencies and templates are indexed by position from 1.
 */
#include "analysis/herd_grouping.h"

#include <gtest/gtest.h>

namespace kelvo::analysis {
namespace {

std::string herdText(const std::vector<Individual>& ids, const SimilarityMatrix& s,
                     const std::vector<std::int32_t>& frequency, const std::vector<std::int32_t>& templates,
                     std::int32_t threshold) {
    std::string text;
    writeHerdFile([&](std::string_view piece) { text += piece; }, ids, s, frequency, templates, threshold);
    return text;
}

const std::string kHeader = "Assigned_Herd(YES/NO),Template_IndividualID,Individual_ID,Percent_Similarity_Pattern\r\n";

TEST(HerdFile, WorkedExample) {
    SimilarityMatrix s(3);
    s.set(1, 1);
    s.set(1, 2);
    s.set(2, 2);
    s.set(2, 3);
    std::vector<Individual> ids{{101, 0}, {205, 0}, {333, 0}};
    // Template position 2 (ID 205) comes first. Its pattern is columns 2 and 3. Individual 101's
    // row holds columns 1 and 2, sharing column 2: 1 of 2 is 50, which reaches the threshold. Row
    // 333 is empty, giving 0.
    EXPECT_EQ(herdText(ids, s, {0, 2, 2, 0}, {2, 1}, 50), kHeader +
                                                              "Yes,205,101,50\r\nYes,205,205,100\r\nNo,205,333,0\r\n"
                                                              "Yes,101,101,100\r\nYes,101,205,50\r\nNo,101,333,0\r\n");
}

/// A template whose pattern has `frequency` ones and an individual sharing `shared` of them.
std::string lineOf(int shared, int frequency, std::int32_t threshold) {
    // The template row holds columns 1 to frequency. Individual 2's row holds the first `shared`
    // of them, so `shared` must not exceed `frequency`.
    const std::size_t individuals = static_cast<std::size_t>(frequency) + 1;
    SimilarityMatrix s(individuals);
    for (std::size_t j = 1; j <= static_cast<std::size_t>(frequency); ++j) s.set(1, j);
    for (std::size_t j = 1; j <= static_cast<std::size_t>(shared); ++j) s.set(2, j);
    std::vector<Individual> ids;
    for (std::size_t k = 1; k <= individuals; ++k) ids.push_back({static_cast<std::int32_t>(k), 0});
    std::vector<std::int32_t> frequency0(individuals + 1, 0);
    frequency0[1] = frequency;
    frequency0[2] = shared;
    std::string text = herdText(ids, s, frequency0, {1}, threshold);
    // Skips the header and the template's own line, returning the line for individual 2.
    std::size_t second = text.find("\r\n", kHeader.size()) + 2;
    return text.substr(second, text.find("\r\n", second) - second);
}

TEST(HerdFile, AssignmentIsDecidedExactly) {
    struct Case {
        int shared, frequency;
        std::int32_t threshold;
        std::string_view line;
    };
    // In doubles, 29 / 100 * 100 comes out just under 29 (likewise 57 and 58), yet these cases
    // must pass at exactly that threshold. A threshold above 100 assigns no one, and a negative
    // threshold assigns even a share of 12.5.
    const Case cases[] = {
        {2, 3, 66, "Yes,1,2,66.6666666666667"},
        {2, 3, 67, "No,1,2,66.6666666666667"},
        {1, 3, 33, "Yes,1,2,33.3333333333333"},
        {29, 100, 29, "Yes,1,2,29"},
        {57, 100, 57, "Yes,1,2,57"},
        {58, 100, 58, "Yes,1,2,58"},
        {29, 50, 58, "Yes,1,2,58"},
        {7, 100, 7, "Yes,1,2,7"},
        {7, 100, 8, "No,1,2,7"},
        {0, 4, 0, "Yes,1,2,0"},
        {0, 4, 1, "No,1,2,0"},
        {3, 3, 101, "No,1,2,100"},
        {1, 8, -5, "Yes,1,2,12.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shared) + " of " + std::to_string(c.frequency) + " at " +
                     std::to_string(c.threshold));
        EXPECT_EQ(lineOf(c.shared, c.frequency, c.threshold), c.line);
    }
}

TEST(HerdFile, OneLinePerTemplateAndIndividualWithNegativeIds) {
    SimilarityMatrix s(2);
    s.set(1, 1);
    s.set(2, 2);
    // Templates {2, 1} put ID 0 first. At threshold 100 only an individual sharing the whole
    // pattern, here each template itself, is assigned.
    std::string text = herdText({{-4, 0}, {0, 0}}, s, {0, 1, 1}, {2, 1}, 100);
    EXPECT_EQ(text, kHeader + "No,0,-4,0\r\nYes,0,0,100\r\nYes,-4,-4,100\r\nNo,-4,0,0\r\n");
}

}  // namespace
}  // namespace kelvo::analysis
