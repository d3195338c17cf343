/*
 * Checks that the column tables from analyseStudyTables hold the same values as the text files
 * analyseStudy gives for the same records and options, across several studies. Each column's name
 * and items are compared with the file as a CSV reader reads it, with decimals compared by the
 * value their text parses to. The files written from the columns must then equal, byte for byte,
 * the files written from the texts, both before and after takeContactTables moves the contact
 * tables out. Two more tests cover when a decimal column counts as written whole, and show that
 * both paths refuse a missing or unreadable window with the same message.
 */
#include "network/result_columns.h"

#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/csv_records.h"
#include "bench/study_simulator.h"
#include "network/study_analysis.h"
#include "tests/support/test_support.h"

namespace kelvo::network {
namespace {

using testing_support::readFile;
using testing_support::TempFolder;

// Parses the study text into a shared record table. The first pass's error is thrown before the
// second's, so a malformed case fails the test instead of yielding a table.
std::shared_ptr<const analysis::RecordTable> studyTable(const std::string& text) {
    analysis::InputRead read = analysis::readInputText(text, "study", ".");
    if (read.firstPassError) throw *read.firstPassError;
    if (read.secondPassError) throw *read.secondPassError;
    return std::make_shared<const analysis::RecordTable>(std::move(read.table));
}

/// A timed study of 12 animals in herds on 4 dates, a fix every 6 minutes.
std::string simulatedStudy() {
    simulation::StudyShape shape;
    shape.individuals = 12;
    shape.herds = 3;
    shape.dates = 4;
    shape.fixesPerDate = 12 * 240;
    shape.spread = 40;
    shape.area = 2000;
    shape.timed = true;
    std::ostringstream out;
    simulation::writeStudy(out, shape);
    return out.str();
}

/// The item of a column at a row as the file's text holds it: each value of the columns
/// written as the file writes it.
std::string writtenItem(const ResultColumn& column, std::size_t row) {
    // 32 characters is more than the shortest round-trip text that to_chars gives for a double.
    char text[32];
    switch (column.kind) {
        case ColumnKind::Whole: return std::to_string(column.wholes[row]);
        case ColumnKind::Decimal: return {text, std::to_chars(text, text + sizeof text, column.decimals[row]).ptr};
        case ColumnKind::Text: return std::string(column.texts[row]);
        // An instant leaves the switch and takes its text from instantText below, which is also
        // where any kind not listed ends up.
        case ColumnKind::Instant: break;
    }
    return instantText(column.wholes[row]);
}

/// The columns equal the file's text read by a CSV reader, item for item; a decimal equals
/// the value of its written text.
void expectColumnsReadFrom(const ResultTable& table, const std::string& fileText, const std::string& what) {
    SCOPED_TRACE(what);
    base::CsvRecords records(fileText);
    std::vector<std::string> items;
    // The first record is the header, whose items must match the column names in count and in
    // order.
    ASSERT_TRUE(records.next(items));
    ASSERT_EQ(items.size(), table.columns.size());
    for (std::size_t k = 0; k < items.size(); ++k) EXPECT_EQ(table.columns[k].name, items[k]);
    std::size_t row = 0;
    while (records.next(items)) {
        ASSERT_LT(row, table.rows);
        for (std::size_t k = 0; k < items.size(); ++k) {
            const ResultColumn& column = table.columns[k];
            // Each column must hold exactly table.rows items before it is indexed by row.
            ASSERT_EQ(column.size(), table.rows) << column.name;
            if (column.kind == ColumnKind::Decimal) {
                double read = 0;
                // A decimal is compared by value, so forms such as 5 and 5.0 both pass. An item
                // from_chars cannot read leaves read at 0.
                std::from_chars(items[k].data(), items[k].data() + items[k].size(), read);
                EXPECT_EQ(column.decimals[row], read) << column.name << ", row " << row + 1 << ": " << items[k];
            } else {
                EXPECT_EQ(writtenItem(column, row), items[k]) << column.name << ", row " << row + 1;
            }
        }
        ++row;
    }
    // Catches a file with fewer records than rows; the ASSERT_LT above catches one with more.
    EXPECT_EQ(row, table.rows);
}

// One case: its name becomes the test name, and it holds the study text and the options for both
// paths.
struct ColumnsCase {
    const char* name;
    std::string study;
    StudyOptions options;
};

class ResultColumnsEqualTheFiles : public testing::TestWithParam<ColumnsCase> {};

TEST_P(ResultColumnsEqualTheFiles, ValueForValue) {
    const ColumnsCase& c = GetParam();
    const auto records = studyTable(c.study);
    const StudyAnalysis files = analyseStudy(records, c.options);
    const std::shared_ptr<StudyTables> tables = analyseStudyTables(records, c.options);

    expectColumnsReadFrom(tables->edges, files.edgeText, "edges");
    expectColumnsReadFrom(tables->nodes, files.nodeText, "nodes");
    expectColumnsReadFrom(tables->herds, files.herdListText, "herds");
    // A contact table and a fusion table exist only when the options ask for contacts.
    EXPECT_EQ(tables->contacts.has_value(), c.options.contacts);
    EXPECT_EQ(tables->fusions.has_value(), c.options.contacts);
    if (c.options.contacts) {
        expectColumnsReadFrom(*tables->contacts, files.contactText, "contacts");
        expectColumnsReadFrom(*tables->fusions, files.fusionText, "fusions");
        EXPECT_EQ(contactText(*tables->contacts), files.contactText);
        EXPECT_EQ(fusionText(*tables->fusions), files.fusionText);
    }
    EXPECT_EQ(tables->analysis.fusionNotices, files.fusionNotices);
    EXPECT_EQ(tables->analysis.duplicateFixesNotice, files.duplicateFixesNotice);

    // The files written from the columns are the batch command's bytes.
    TempFolder folder;
    // Both writers write into sibling folders. The loop checks every file of the text path, and
    // the listing check after it catches any extra file from the columns.
    writeStudyFiles(files, studyFilesIn(folder / "texts", files), false);
    writeStudyTables(*tables, folder / "columns", false);
    for (const auto& name : testing_support::listFolder(folder / "texts")) {
        EXPECT_EQ(readFile(folder / "columns" / name), readFile(folder / "texts" / name)) << name;
    }
    EXPECT_EQ(testing_support::listFolder(folder / "columns"), testing_support::listFolder(folder / "texts"));
    // The tables' analysis keeps no contact text, so the contact file compared above came from the
    // columns.
    EXPECT_TRUE(tables->analysis.contactText.empty());

    // Once the contacts are taken, the files come from the contacts scanned again.
    const auto taken = takeContactTables(*tables);
    ASSERT_EQ(taken.has_value(), c.options.contacts);
    if (!taken) return;
    EXPECT_EQ(contactText(taken->first), files.contactText);
    EXPECT_EQ(fusionText(taken->second), files.fusionText);
    EXPECT_FALSE(takeContactTables(*tables));
    writeStudyTables(*tables, folder / "taken", false);
    for (const auto& name : testing_support::listFolder(folder / "texts")) {
        EXPECT_EQ(readFile(folder / "taken" / name), readFile(folder / "texts" / name)) << name;
    }
}

// An empty window text means no time window; the window cases below pass one such as "20m".
StudyOptions options(std::string spatial, std::string window, bool contacts, bool allPairs = false) {
    StudyOptions o;
    o.spatialText = std::move(spatial);
    o.timeWindowText = std::move(window);
    o.contacts = contacts;
    o.allPairs = allPairs;
    return o;
}

StudyOptions named(StudyOptions o) {
    // A comma with quotes, leading and trailing spaces with a semicolon, and a non-ASCII letter
    // exercise quoting in the name columns.
    o.names = {{1, "Ana, \"the first\""}, {2, " two;three "}, {4, "Zoë"}};
    return o;
}

StudyOptions leastContacts(StudyOptions o, std::uint64_t least) {
    // With the least count of 1000000 used below, no fusion event is long enough, so the fusion
    // table is written with no events.
    o.fusionGapText = "30m";
    o.fusionMinContacts = least;
    return o;
}

// The lambda names each instance after its case, for example
// Studies/ResultColumnsEqualTheFiles.ValueForValue/untimed.
INSTANTIATE_TEST_SUITE_P(
    Studies, ResultColumnsEqualTheFiles,
    testing::Values(
        ColumnsCase{"untimed", testing_support::exampleInput(), options("10", "", false)},
        ColumnsCase{"untimed_all_pairs_named", testing_support::exampleInput(), named(options("10", "", false, true))},
        ColumnsCase{"window_contacts", testing_support::timedStudyInput(), options("10", "20m", true)},
        ColumnsCase{"simulated_window_contacts_named", simulatedStudy(), named(options("50", "1m", true, true))},
        ColumnsCase{"simulated_no_event_long_enough", simulatedStudy(),
                    leastContacts(options("50", "3m", true), 1000000)},
        ColumnsCase{"nobody_together", testing_support::timedStudyInput(), options("10", "1m", true)}),
    [](const testing::TestParamInfo<ColumnsCase>& param) { return std::string(param.param.name); });

TEST(ResultColumns, DecimalsWrittenAsWholeNumbersAreToldApart) {
    // 1 and 2 are 5 apart, 3 and 4 a million, far from 1 and 2.
    const auto records = studyTable(
        "ID,Date,ID2,X,Y,Time\n1,1,0,0,0,2020-01-01T00:00:00Z\n"
        "2,1,0,3,4,2020-01-01T00:00:30Z\n3,1,0,0,5000000,2020-01-01T00:00:00Z\n"
        "4,1,0,1000000,5000000,2020-01-01T00:00:00Z\n");
    // Animals 1 and 2 are 3 and 4 apart in x and y, so 5 apart, exactly the spatial limit. Their
    // single contact puts 5.0 in column 5, the only value there.
    StudyOptions near = options("5", "1m", true);
    near.temporalText = "0";
    const auto tables = analyseStudyTables(records, near);
    const ResultColumn& distance = tables->contacts->columns[5];
    ASSERT_EQ(distance.decimals, std::vector<double>{5.0});
    EXPECT_TRUE(distance.writtenWhole);
    StudyOptions far = near;
    // At 1000000, animals 3 and 4, exactly that far apart, also meet, and their distance has a
    // written form that is not a whole number.
    far.spatialText = "1000000";
    const auto written = analyseStudyTables(records, far);
    // 1e+06 is written so: a reader takes the column for decimals.
    EXPECT_FALSE(written->contacts->columns[5].writtenWhole);
}

TEST(ResultColumns, ContactsWithoutAWindowAreRefusedInTheAnalysisWords) {
    const auto records = studyTable(testing_support::timedStudyInput());
    // Contacts are asked for with an empty window and with the unreadable "1x", and each must be
    // refused.
    for (const char* window : {"", "1x"}) {
        std::string expected;
        try {
            analyseStudy(records, options("10", window, true));
        } catch (const base::Error& e) {
            expected = e.what();
        }
        // The batch path must refuse first, and its message becomes what the table path has to
        // match word for word.
        ASSERT_FALSE(expected.empty());
        try {
            analyseStudyTables(records, options("10", window, true));
            ADD_FAILURE() << "no fault for the window " << window;
        } catch (const base::Error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

}  // namespace
}  // namespace kelvo::network
