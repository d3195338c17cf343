/*
 * Tests SortLongs, which sorts a vector of 32-bit values in place, ascending by default or
 * descending on request, with an optional lower bound and an inclusive upper index. It also tests
 * FillList, which copies one list into another from element 1. Fixed cases, random arrays checked
 * against std::sort and the out-of-range fault with its message are covered.
 */
#include "long_sorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "error.h"

namespace analysis {
namespace {

using LongSorts::SortLongs;
using Values = std::vector<std::int32_t>;

TEST(SortLongs, WorkedExampleBothDirections) {
    Values up{0, 3, 1, 4, 2};
    SortLongs(up);
    EXPECT_EQ(up, (Values{0, 1, 2, 3, 4}));
    Values down{0, 3, 1, 4, 2};
    SortLongs(down, 0, std::nullopt, true);
    EXPECT_EQ(down, (Values{4, 3, 2, 1, 0}));
}

TEST(SortLongs, SmallAndEdgeArrays) {
    struct Case {
        Values input;
        bool descending;
        Values expected;
    };
    const Case cases[] = {
        {{3, 1, 4, 1, 5}, false, {1, 1, 3, 4, 5}},
        {{3, 1, 4, 1, 5}, true, {5, 4, 3, 1, 1}},
        {{9}, false, {9}},
        {{2, 1}, false, {1, 2}},
        {{1, 1}, false, {1, 1}},
        {{7, 7, 7, 7, 7, 7}, false, {7, 7, 7, 7, 7, 7}},
        {{0, 4, 6, 2, 6, 3, 5}, false, {0, 2, 3, 4, 5, 6, 6}},
        {{-5, 2147483647, -2147483647 - 1, 0}, false, {-2147483647 - 1, -5, 0, 2147483647}},
    };
    for (const Case& c : cases) {
        Values v = c.input;
        SortLongs(v, 0, std::nullopt, c.descending);
        EXPECT_EQ(v, c.expected);
    }
}

TEST(SortLongs, LowerBoundsAndUpperIndex) {
    // Lower bounds of 1, 5 and -3 all leave the whole four-element array sorted.
    for (std::int64_t lower : {1, 5, -3}) {
        Values v{4, 2, 3, 1};
        SortLongs(v, lower);
        EXPECT_EQ(v, (Values{1, 2, 3, 4})) << "lower bound " << lower;
    }
    // The upper index is inclusive: elements 0 to 2 become 3, 5, 9. An upper index of 0 leaves a
    // one-element span as it was.
    Values partial{5, 3, 9, 1, 0};
    SortLongs(partial, 0, 2);  // elements 3 and 4 stay
    EXPECT_EQ(partial, (Values{3, 5, 9, 1, 0}));
    Values single{5, 3};
    SortLongs(single, 0, 0);
    EXPECT_EQ(single, (Values{5, 3}));
}

TEST(SortLongs, UpperPastTheEndIsAnOutOfRangeFault) {
    Values v{1, 2, 3};
    try {
        // The last valid upper index is size - 1, here 2. Index 3 raises RunError with cause
        // OutOfRange and a message naming both numbers.
        SortLongs(v, 0, 3);
        FAIL() << "no fault";
    } catch (const RunError& e) {
        EXPECT_EQ(e.cause(), Cause::OutOfRange);
        EXPECT_STREQ(e.what(), "sort: upper index 3 is past the array's upper bound 2");
    }
}

TEST(SortLongs, AgreesWithTheStandardSortOnRandomArrays) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::uniform_int_distribution<int> length(0, 300), value(-20, 20);
        Values v(static_cast<std::size_t>(length(random)));
        for (auto& x : v) x = value(random);
        if (round % 3 == 0) std::sort(v.begin(), v.end());  // already in order: the slow case
        Values expected = v;
        std::sort(expected.begin(), expected.end());
        // Empty arrays are skipped, so SortLongs is given at least one element.
        if (v.empty()) continue;
        SortLongs(v);
        ASSERT_EQ(v, expected);
        SortLongs(v, 0, std::nullopt, true);
        std::reverse(expected.begin(), expected.end());
        ASSERT_EQ(v, expected);
    }
}

TEST(FillList, CopiesFromElementOneAndRefusesLongerSources) {
    Values sorted{0, 1, 2, 3};
    // Source elements from index 1 on are written to the same indices: 8 and 7 land at 1 and 2,
    // while elements 0 and 3 keep 0 and 3. A longer source throws RunError, and filling a list
    // from itself changes nothing.
    FillList(sorted, Values{9, 8, 7});
    EXPECT_EQ(sorted, (Values{0, 8, 7, 3}));
    EXPECT_THROW(FillList(sorted, Values{1, 2, 3, 4, 5}), RunError);
    FillList(sorted, sorted);
    EXPECT_EQ(sorted, (Values{0, 8, 7, 3}));
}

}  // namespace
}  // namespace analysis
