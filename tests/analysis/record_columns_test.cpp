/*
 * Tests recordTableFromColumns, which turns column arrays (id, date, x, y, an optional second id
 * and an optional time) into a RecordTable. The first test reads the same study through
 * readInputText and expects equal positions, dates and coordinates, so both routes agree. The
 * second test feeds bad values and expects an InputMalformed error that names the column and the
 * 1-based row.
 */
#include "analysis/record_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/input_reader.h"
#include "base/error.h"

namespace kelvo::analysis {
namespace {

// IDs 3 and 3.0 are the same animal, giving two individuals in order of first appearance: 7, then
// 3.
TEST(RecordColumns, GiveTheRecordsOfTheSameStudyFile) {
    const std::vector<double> id = {7, 3, 7, 3.0};
    const std::vector<std::int64_t> date = {20100101, 20100101, 20100102, 20100102};
    const std::vector<double> x = {2.5, 3.5, -2.5, -0.5000001};
    const std::vector<std::int32_t> y = {1, 2, 3, 4};
    const std::vector<double> id2 = {1, 9, 2, 8};
    // No time column is given, so the table must come out untimed.
    RecordColumns columns{id, date, x, y, std::span<const double>(id2), std::nullopt};
    const RecordTable table = recordTableFromColumns(columns);

    const InputRead read = readInputText(
        "ID,Date,ID-2,X,Y\n7,20100101,1,2.5,1\n3,20100101,9,3.5,2\n"
        "7,20100102,2,-2.5,3\n3.0,20100102,8,-0.5000001,4\n",
        "study.csv", ".");
    ASSERT_FALSE(read.firstPassError);
    ASSERT_FALSE(read.secondPassError);
    EXPECT_EQ(table.position, read.table.position);
    EXPECT_EQ(table.date, read.table.date);
    EXPECT_EQ(table.x, read.table.x);
    EXPECT_EQ(table.y, read.table.y);
    ASSERT_EQ(table.individuals.size(), 2u);
    EXPECT_EQ(table.individuals[0].id, 7);
    // Each individual keeps the id2 of its first row: 1 for ID 7 and 9 for ID 3.
    EXPECT_EQ(table.individuals[0].id2, 1);
    EXPECT_EQ(table.individuals[1].id2, 9);
    // Coordinates round to the nearest whole number with ties to even: 2.5 gives 2, 3.5 gives 4
    // and -2.5 gives -2, while -0.5000001, just past the tie, gives -1.
    EXPECT_EQ(table.x, (std::vector<std::int32_t>{2, 4, -2, -1}));
    EXPECT_FALSE(table.timed);
}

TEST(RecordColumns, RefuseBadValuesNamingColumnAndRow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> x;
        std::vector<std::int64_t> time;
        const char* message;
        std::vector<double> id = {};  ///< empty: 1 in every row
    };
    // 10000-01-01T00:00:00Z and a millisecond before 0000-01-01T00:00:00Z.
    constexpr std::int64_t kYear10000 = 253402300800000;
    constexpr std::int64_t kBeforeYear0 = -62167219200001;
    const Case cases[] = {
        {{1, nan}, {}, "column x, row 2 is missing"},
        {{1, 2, 3},
         {},
         "column id, row 3: 2.5 and 1.5 of row 1 both round to 2, which would count two animals as one; "
         "give each animal a whole-number ID",
         {1.5, 7, 2.5}},
        {{1, 2}, {0, kYear10000}, "column time, row 2 lies outside the years 0000 to 9999 in UTC"},
        {{1, 2}, {kBeforeYear0, 0}, "column time, row 1 lies outside the years 0000 to 9999 in UTC"},
        {{1, std::numeric_limits<double>::infinity()}, {}, "column x, row 2 is not a finite number"},
        {{1, 2147483647.5}, {}, "column x, row 2: 2147483647.5 rounds to a value outside the 32-bit integer range"},
        {{1, 2}, {0, kMissingInstant}, "column time, row 2 is missing"},
        {{1}, {}, "column date has 2 rows, column id has 1"},
    };
    for (const Case& c : cases) {
        // An empty id list means every row gets ID 1, which keeps the ID check out of the other
        // cases.
        const std::vector<double> id = c.id.empty() ? std::vector<double>(c.x.size(), 1.0) : c.id;
        // The date column gets two rows when x has one, so the last case trips the row-count
        // check; in every other case it matches x.
        const std::vector<double> date(c.x.size() == 1 ? 2 : c.x.size(), 5);
        RecordColumns columns{id, date, c.x, c.x, std::nullopt, std::nullopt};
        // A time column is attached only for the cases that give one; the other cases run untimed.
        if (!c.time.empty()) columns.time = std::span<const std::int64_t>(c.time);
        try {
            recordTableFromColumns(columns);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const base::Error& e) {
            EXPECT_EQ(e.cause(), base::Cause::InputMalformed);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace kelvo::analysis
