/*
 * Checks templateCutOff against a table of largest counts, and findTemplates on frequency lists
 * indexed from 1. The findTemplates cases cover which individuals pass the cut-off and the order
 * they come back in.
 */
#include "analysis/template_search.h"

#include <gtest/gtest.h>

namespace kelvo::analysis {
namespace {

using List = std::vector<std::int32_t>;

TEST(TemplateCutOff, RoundsThirtyFivePercentHalvesToEven) {
    const std::pair<int, int> cases[] = {{0, 0},  {1, 0},   {2, 1},   {5, 2},   {6, 2},  {10, 4},
                                         {20, 7}, {30, 10}, {50, 18}, {70, 24}, {90, 31}};
    for (auto [largest, cutOff] : cases) EXPECT_EQ(templateCutOff(largest), cutOff) << largest;
}

TEST(FindTemplates, OrderAndCutOff) {
    struct Case {
        const char* name;
        List frequency;  // index 0 unused
        List expected;
    };
    // In the worked example the largest count is 6, so the cut-off is 2 and individual 3, at
    // exactly 2, is left out; the rest come back from most frequent down. When nothing exceeds the
    // cut-off, as with all zeros, one individual, the last, is still expected.
    const Case cases[] = {
        {"worked example", {0, 4, 6, 2, 6, 3, 5}, {4, 2, 6, 1, 5}},
        {"one individual", {0, 0}, {1}},
        {"all zero", {0, 0, 0, 0}, {3}},
        {"all equal", {0, 3, 3, 3, 3}, {4, 1, 2, 3}},
        {"ties at 3 and 7", {0, 1, 1, 9, 1, 1, 1, 9}, {7, 3}},
        {"equal to the cut-off is out", {0, 6, 2, 3}, {1, 3}},
        {"largest 10", {0, 10, 4, 5}, {1, 3}},
        {"largest 30", {0, 30, 10, 11}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findTemplates(c.frequency), c.expected);
    }
}

}  // namespace
}  // namespace kelvo::analysis
