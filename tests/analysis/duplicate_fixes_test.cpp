/*
 * Tests findDuplicateFixes, which counts the records that repeat an earlier fix of the same
 * individual at the same instant and names the first such repeat by record number, counting from
 * 1. The cases vary time order, offsets and which individual a fix belongs to. A full run is
 * expected to report the repeats in its duplicate notice and not in its message lines.
 */
#include "analysis/duplicate_fixes.h"

#include <gtest/gtest.h>

#include "analysis/run.h"
#include "tests/support/test_support.h"

namespace kelvo::analysis {
namespace {

RecordTable tableOf(const std::string& records) {
    // A Time column is prepended, as only instants can make fixes duplicates.
    InputRead read = readInputText("ID,Date,ID2,X,Y,Time\n" + records, "in.csv", ".");
    EXPECT_FALSE(read.firstPassError);
    return std::move(read.table);
}

TEST(DuplicateFixes, CountsEveryRepeatOfAnIndividualsInstantAndNamesTheFirst) {
    struct Case {
        const char* name;
        std::string records;
        std::size_t count;  ///< 0: none
        std::size_t first;
    };
    const std::string a = "1,1,0,0,0,2020-01-01T10:00:00Z\n";
    const std::string b = "1,1,0,5,5,2020-01-01T10:01:00Z\n";
    const std::string other = "2,1,0,0,0,2020-01-01T10:00:00Z\n";
    // "Offset": 12:00+02:00 is the instant 10:00Z, so record 2 repeats record 1. "Exported twice":
    // records 4 to 6 repeat 1 to 3, making 3 repeats with the first at record 4. "Twice at once":
    // records 2 and 3 repeat record 1. "First repeat before the one found first": record 3 repeats
    // record 2 and record 5 repeats record 1, so the first is 3.
    const Case cases[] = {
        {"none", a + b + other, 0, 0},
        {"another individual at the same instant", a + other, 0, 0},
        {"the same instant written with an offset", a + "1,1,0,9,9,2020-01-01T12:00:00+02:00\n", 1, 2},
        {"a study exported twice", a + b + other + a + b + other, 3, 4},
        {"in time order, twice at once", a + a + a + b, 2, 2},
        // Out of time order, the repeat found by sorting is still named by its own record.
        {"out of time order", b + a + other + b, 1, 4},
        {"out of order, the first repeat before the one found first",
         b + a + a + "1,1,0,0,0,2020-01-01T09:00:00Z\n" + b, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = findDuplicateFixes(tableOf(c.records));
        ASSERT_EQ(found.has_value(), c.count > 0);
        if (!found) continue;
        EXPECT_EQ(found->count, c.count);
        EXPECT_EQ(found->firstRecord, c.first);
    }
}

TEST(DuplicateFixes, AStudyWithoutInstantsHasNone) {
    // Without a Time column, even identical lines give no duplicates.
    InputRead read = readInputText("ID,Date,ID2,X,Y\n1,1,0,0,0\n1,1,0,0,0\n", "in.csv", ".");
    EXPECT_FALSE(findDuplicateFixes(read.table));
}

TEST(DuplicateFixes, ARunTellsOfThemAndCountsAsBefore) {
    testing_support::TempFolder folder;
    // Records 3 and 4 repeat records 1 and 2 of individuals 7 and 8, so the notice gives 2 repeats
    // with the first at record 3.
    testing_support::writeFile(folder / "in.csv",
                               "ID,Date,ID2,X,Y,Time\n7,1,0,0,0,2020-01-01T10:00:00Z\n8,1,0,1,0,2020-01-01T10:00:00Z\n"
                               "7,1,0,0,0,2020-01-01T10:00:00Z\n8,1,0,1,0,2020-01-01T10:00:00Z\n");
    RunSettings settings;
    settings.inputPath = folder / "in.csv";
    settings.workingFolder = folder.path();
    settings.spatialText = "5";
    settings.temporalText = "0";
    testing_support::RecordingHost host;
    const RunOutcome outcome = RunAnalysis(settings, host);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(
        outcome.duplicateFixesNotice,
        "2 fixes repeat an earlier fix of the same individual at the same instant, the first at record 3 (ID 7 at "
        "2020-01-01T10:00:00Z): each repeat is counted as a fix of its own, so the counts of its individual's "
        "pairs grow with it. Remove the repeated lines (kelvo-cli import drops them from a telemetry export) to "
        "count every fix once.");
    // The message lines are those of any run.
    for (const std::string& line : host.lines) EXPECT_EQ(line.find("repeat"), std::string::npos) << line;
}

}  // namespace
}  // namespace kelvo::analysis
