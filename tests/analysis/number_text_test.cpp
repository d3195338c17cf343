/*
 * Tests the number helpers. roundDecimalText reads decimal text with a given separator into a
 * status and a rounded 32-bit value, and roundHalfEven rounds a double to an optional 32-bit
 * value. Three formatters print progress values, percent matrix cells and herd percentages.
 */
#include "analysis/number_text.h"

#include <gtest/gtest.h>

namespace kelvo::analysis {
namespace {

TEST(RoundDecimalText, ReadsAndRoundsLikeTheThresholdBoxes) {
    struct Case {
        std::string_view text;
        NumberStatus status;
        std::int32_t value;
    };
    // Ties round to the even neighbour: 50.5 gives 50 and 51.5 gives 52. "2.50000000000000000001"
    // must give 3, although as a double it is exactly 2.5 and would give 2, so the written digits
    // decide the tie. "2147483647.5" rounds to 2147483648 and is out of range. Exponents, slashes,
    // inner spaces and a comma are not numbers when "." is the separator, and blank text is Empty.
    const Case cases[] = {
        {"50", NumberStatus::Ok, 50},
        {"50.5", NumberStatus::Ok, 50},
        {"51.5", NumberStatus::Ok, 52},
        {"200.7", NumberStatus::Ok, 201},
        {"  7 ", NumberStatus::Ok, 7},
        {"\t7\t", NumberStatus::Ok, 7},
        {"-3", NumberStatus::Ok, -3},
        {"+4", NumberStatus::Ok, 4},
        {"-2.5", NumberStatus::Ok, -2},
        {"-3.5", NumberStatus::Ok, -4},
        {"-0.4", NumberStatus::Ok, 0},
        {"2.50000000000000000001", NumberStatus::Ok, 3},
        {"2.4999999999999999999", NumberStatus::Ok, 2},
        {".5", NumberStatus::Ok, 0},
        {"1.", NumberStatus::Ok, 1},
        {"20100101", NumberStatus::Ok, 20100101},
        {"2147483647", NumberStatus::Ok, 2147483647},
        {"2147483647.5", NumberStatus::OutOfRange, 0},
        {"-2147483648", NumberStatus::Ok, -2147483647 - 1},
        {"2147483648", NumberStatus::OutOfRange, 0},
        {"99999999999999999999999999", NumberStatus::OutOfRange, 0},
        {"", NumberStatus::Empty, 0},
        {"   ", NumberStatus::Empty, 0},
        {"abc", NumberStatus::NotNumber, 0},
        {"-", NumberStatus::NotNumber, 0},
        {".", NumberStatus::NotNumber, 0},
        {"1 2", NumberStatus::NotNumber, 0},
        {"2010/01/01", NumberStatus::NotNumber, 0},
        {"1e3", NumberStatus::NotNumber, 0},
        {"5,5", NumberStatus::NotNumber, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RoundedNumber n = roundDecimalText(c.text, ".");
        EXPECT_EQ(n.status, c.status);
        // The value is checked only for Ok; the 0 of the other cases is never compared.
        if (c.status == NumberStatus::Ok) {
            EXPECT_EQ(n.value, c.value);
        }
    }
}

TEST(RoundDecimalText, UsesTheLocaleSeparator) {
    // With "," as the separator, "51,5" is the tie 51.5 and rounds to 52, and "." is no longer
    // accepted.
    EXPECT_EQ(roundDecimalText("51,5", ",").value, 52);
    EXPECT_EQ(roundDecimalText("51.5", ",").status, NumberStatus::NotNumber);
}

TEST(RoundHalfEven, RoundsCoordinates) {
    EXPECT_EQ(roundHalfEven(2.5), 2);
    EXPECT_EQ(roundHalfEven(3.5), 4);
    EXPECT_EQ(roundHalfEven(-2.5), -2);
    EXPECT_EQ(roundHalfEven(10.49), 10);
    EXPECT_EQ(roundHalfEven(2147483647.4), 2147483647);
    // 2147483647.5 ties to the even 2147483648, which does not fit, while -2147483648.5 ties to
    // -2147483648, which does; infinity gives no value.
    EXPECT_EQ(roundHalfEven(2147483647.5), std::nullopt);
    EXPECT_EQ(roundHalfEven(-2147483648.5), -2147483647 - 1);
    EXPECT_EQ(roundHalfEven(1.0 / 0.0), std::nullopt);
}

TEST(FormatProgress, RoundsToTheTenthHalvesAway) {
    struct Case {
        double value;
        std::string_view text;
    };
    const Case cases[] = {
        {100.0 / 3, "33.3"},     {200.0 / 3, "66.7"}, {100.0, "100.0"}, {99.99999999, "100.0"},
        {100.00000001, "100.0"}, {0.25, "0.3"},       {0.0, "0.0"},     {0.04, "0.0"},
        {9.95, "10.0"},          {9.9499, "9.9"},     {5.0, "5.0"},     {999.96, "1000.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatProgress(c.value), c.text);
    }
}

TEST(FormatPercentCell, SevenDigitsThenCutAfterOneDecimal) {
    struct Case {
        float value;
        std::string_view text;
    };
    const Case cases[] = {
        {0.0f, "0"},         {100.0f, "100"},         {250.0f, "250"},
        {7.5f, "7.5"},       {66.666664f, "66.6"},    {12.4f, "12.4"},
        {9.5238095f, "9.5"}, {23.333334f, "23.3"},    {8.333333f, "8.3"},
        {0.5f, "0.5"},       {0.05f, "0.0"},          {99.99999f, "99.9"},
        {300.0f, "300"},     {1234567.8f, "1234568"}, {21474836480.0f, "21474840000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatPercentCell(c.value), c.text);
    }
}

TEST(FormatHerdPercent, FifteenSignificantDigits) {
    struct Case {
        int shared;
        int frequency;
        std::string_view text;
    };
    const Case cases[] = {
        {2, 2, "100"},
        {1, 2, "50"},
        {2, 3, "66.6666666666667"},
        {1, 3, "33.3333333333333"},
        {1, 8, "12.5"},
        {0, 5, "0"},
        {29, 100, "29"},
        {7, 100, "7"},
        {1, 300, "0.333333333333333"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shared) + " of " + std::to_string(c.frequency));
        EXPECT_EQ(formatHerdPercent(static_cast<double>(c.shared) / c.frequency * 100.0), c.text);
    }
}

}  // namespace
}  // namespace kelvo::analysis
