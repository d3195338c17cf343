/*
 * Checks readResultFolder, which reads a run's output folder (the counts file Kelvo1.csv,
 * PERCENT.csv, SIMILAR.csv, HERDS.csv, the log, and optionally the edge, node and names files)
 * into one ResultData whose tables are indexed by list position, not by ID. Each test writes the
 * hand-made study from writePlotStudy into a fresh temporary folder, sometimes overwrites one
 * file, then reads the folder and compares fields. The reader takes either a bare folder or a
 * braced request of folder, edge path, node path and a flag; with the request, network files are
 * read only from the paths given. Faults in the main files come back as a ReadError naming the
 * file, the line and the offending text, while faults in side files only leave a note.
 */
#include "plots/result_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "analysis/run.h"
#include "network/network_files.h"
#include "tests/plots/plot_study.h"
#include "tests/support/test_support.h"

using namespace kelvo;

namespace {

using testing_support::TempFolder;
using testing_support::writeFile;
namespace fs = std::filesystem;

// The lambda turns an ID into its list position by dereferencing position(); every accessor below
// takes positions, so an ID missing from the list would fail here rather than in the check.
TEST(ResultFolder, ReadsTheFourFilesByColumn) {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), false);
    const plots::ResultData data = plots::readResultFolder(folder.path());
    EXPECT_EQ(data.ids, (std::vector<std::int32_t>{7, 3, 9, 4, 8}));
    const auto at = [&](std::int32_t id) { return *data.position(id); };
    EXPECT_EQ(data.count(at(7), at(8)), 36);  // column 7, line 8
    EXPECT_EQ(data.count(at(4), at(4)), 17);
    // The percent table is not symmetric: 3 with 7 gives 12.5 but 7 with 3 gives 0, so swapping
    // the two arguments changes the result.
    EXPECT_FLOAT_EQ(data.percent(at(3), at(7)), 12.5f);
    EXPECT_FLOAT_EQ(data.percent(at(7), at(3)), 0.0f);
    // Templates keep the herds file's order (9 before 3), not list order, while herds[1], the herd
    // of template 3, lists its members in list order 7, 3, 4.
    EXPECT_EQ(data.templates, (std::vector<std::size_t>{at(9), at(3)}));
    EXPECT_EQ(data.herds[1], (std::vector<std::size_t>{at(7), at(3), at(4)}));
    // The pair 7-8 is counted although 8 is in no herd, so this total is not taken from the herds.
    EXPECT_EQ(data.pairsTogether(), 5);  // 7-3, 7-8, 3-9, 3-4, 9-4
    EXPECT_FALSE(data.network);
    // With no node file an individual's name falls back to its ID written as text.
    EXPECT_EQ(data.names[at(7)], "7");
    EXPECT_EQ(data.facts.inputPath, "/data/elk.csv");  // the last record
    EXPECT_EQ(data.facts.spatialText, "500");
    EXPECT_EQ(data.facts.temporalText, "50");
    EXPECT_EQ(data.facts.records, 123);
    EXPECT_EQ(data.facts.templateCount, 2);
}

TEST(ResultFolder, ReadsTheTimeWindowOfTheLastRecord) {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), false);
    // The study's log has no time window line, so the text comes back empty rather than raising an
    // error.
    EXPECT_EQ(plots::readResultFolder(folder.path()).facts.timeWindowText, "");
    // Overwrites the log with a record that carries a time window; the value after the equals sign
    // is kept as text, so "20m" arrives unchanged.
    writeFile(folder / "Kelvo1.log",
              "\r\nAssociation routines completed at 11:00:00 on 01/02/26 using /data/elk.csv\r\n"
              "Parameters: \r\n     Temporal threshold = 50\r\n     Spatial threshold = 500\r\n"
              "     Time window = 20m\r\n\r\n5 individuals found \r\n"
              "============================================================\r\n");
    const plots::ResultData data = plots::readResultFolder(folder.path());
    EXPECT_EQ(data.facts.timeWindowText, "20m");
    // The other facts still come from this same rewritten record.
    EXPECT_EQ(data.facts.spatialText, "500");
}

/// A run of this version: its facts come from its record, which knows how its numbers were read.
TEST(ResultFolder, ReadsTheFactsOfTheRunsRecord) {
    // A real analysis with a comma as decimal separator writes the run's own record beside its
    // results; the facts must then come from that record, keeping the spatial text exactly as
    // typed while the number is read with the recorded separator.
    TempFolder folder;
    analysis::RunSettings settings;
    settings.inputPath = folder / "in.csv";
    settings.workingFolder = folder.path();
    settings.spatialText = "10,4";
    settings.decimalSeparator = ",";
    writeFile(settings.inputPath, testing_support::exampleInput());
    testing_support::RecordingHost host;
    // ASSERT rather than EXPECT, since without a completed run there is no record to read below.
    ASSERT_TRUE(analysis::RunAnalysis(settings, host).completed);

    plots::RunFacts facts = plots::readResultFolder(folder.path()).facts;
    EXPECT_TRUE(facts.fromRecord);
    EXPECT_EQ(facts.spatialText, "10,4");
    EXPECT_EQ(facts.spatialThreshold, 10);
    EXPECT_EQ(facts.decimalSeparator, ",");
    EXPECT_EQ(facts.records, 50);
    EXPECT_EQ(facts.dates, 1);
    // Sixty-four characters is the length of a SHA-256 digest written in hex.
    EXPECT_EQ(facts.inputSha256.size(), 64U);

    // A version that writes no record ran in the folder since: its log record holds.
    writeFile(folder / "Kelvo1.log",
              "\r\nAssociation routines completed at 11:00:00 on 01/02/26 using /data/elk.csv\r\n"
              "Parameters: \r\n     Temporal threshold = 50\r\n     Spatial threshold = 500\r\n\r\n"
              "============================================================\r\n");
    facts = plots::readResultFolder(folder.path()).facts;
    EXPECT_FALSE(facts.fromRecord);
    EXPECT_EQ(facts.inputPath, "/data/elk.csv");
    EXPECT_EQ(facts.spatialThreshold, 500);
}

TEST(ResultFolder, ReadsTheNetworkFilesWhenThere) {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), true);
    const plots::ResultData data = plots::readResultFolder(folder.path());
    // With the node file present, the name shown for 7 comes from it, XML-special characters
    // included, instead of the ID.
    ASSERT_TRUE(data.network);
    const auto at = [&](std::int32_t id) { return *data.position(id); };
    EXPECT_EQ(data.names[at(7)], "Ama & <Bo>");
    // The edge lookup ignores argument order: asking for 8 with 7 finds the 7-8 row, and a pair
    // with no row, such as 9-8, gives nullptr.
    const plots::EdgeRow* edge = data.network->edge(at(8), at(7));
    ASSERT_NE(edge, nullptr);
    EXPECT_DOUBLE_EQ(edge->sri, 0.5);
    EXPECT_EQ(data.network->edge(at(9), at(8)), nullptr);
    // Dates from the node file are indexed by list position, like every other table.
    EXPECT_EQ(data.network->dates[at(4)], 10);

    // The batch command names its own network files and never takes stale ones from the folder.
    const plots::ResultData without = plots::readResultFolder({folder.path(), {}, {}, false});
    EXPECT_FALSE(without.network);
}

// The edge file's fix_pairs must agree with the counts file, where 7-8 has 36; a row with 30 marks
// the whole edge file as belonging to another run, so it is skipped with a note instead of failing
// the read.
TEST(ResultFolder, LeavesNetworkFilesOfAnotherRunUnread) {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), true);
    // An earlier run at another threshold: 7-8 had 30 fix pairs then, 36 now.
    std::string edges = testing_support::readFile(folder / "Kelvo1_edges.csv");
    // The six replaced characters hold the 36 of the 7-8 row, which becomes 30.
    edges.replace(edges.find("8,36,5"), 6, "8,30,5");
    writeFile(folder / "Kelvo1_edges.csv", edges);
    const plots::ResultData data = plots::readResultFolder(folder.path());
    EXPECT_FALSE(data.network);
    // The node file is dropped together with the edges, so 7 falls back to its ID as its name.
    EXPECT_EQ(data.names[*data.position(7)], "7");
    EXPECT_EQ(data.networkNote, "\"" + (folder / "Kelvo1_edges.csv").string() +
                                    "\" line 3: fix_pairs differs from \"Kelvo1.csv\", so the file is of another run");
    // Named by the batch command as this run's own, such a file is a fault.
    EXPECT_THROW(plots::readResultFolder({folder.path(), folder / "Kelvo1_edges.csv", {}, false}), plots::ReadError);
}

TEST(ResultFolder, ReadsNamesInQuotesFromTheNodeFile) {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), true);
    // The first name is quoted, holds a comma and doubled quotes, and reads as Ama, "Bo"; the
    // blank line between rows is skipped; the second name is unquoted with spaces around it.
    writeFile(folder / "Kelvo1_nodes.csv", "ID,name,fixes,dates\r\n7,\"Ama, \"\"Bo\"\"\",20,10\r\n\r\n3, Cy ,8,10\r\n");
    const plots::ResultData data = plots::readResultFolder(folder.path());
    EXPECT_EQ(data.names[*data.position(7)], "Ama, \"Bo\"");
    // Spaces outside quotes are kept, not trimmed.
    EXPECT_EQ(data.names[*data.position(3)], " Cy ");
    // An individual the node file does not list keeps its ID as its name.
    EXPECT_EQ(data.names[*data.position(9)], "9");
    // Fix counts too come from the node file, by position.
    EXPECT_EQ(data.network->fixes[*data.position(3)], 8);
}

TEST(ResultFolder, FindsTheColumnsTheWriterNamesInAnyOrder) {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), true);
    std::string header;
    // Builds the header from the writer's own column list in reverse, so every column stands away
    // from its usual place.
    for (auto it = network::kEdgeColumns.rbegin(); it != network::kEdgeColumns.rend(); ++it) {
        header += (header.empty() ? "" : ",") + std::string(*it);
    }
    // The single row is written in that same reversed order; its fix_pairs of 36 matches the
    // counts file, otherwise the edges would be set aside as another run's.
    writeFile(folder / "Kelvo1_edges.csv", header + "\n0,0,0.55,0.5,1,1,8,5,36,8,Ama,8,7\n");
    const plots::ResultData data = plots::readResultFolder(folder.path());
    ASSERT_TRUE(data.network);
    ASSERT_EQ(data.network->edges.size(), 1u);
    const plots::EdgeRow& edge = data.network->edges[0];
    // The expected fields below show that cells are found by header name, not by column place.
    EXPECT_EQ(edge.a, *data.position(7));
    EXPECT_EQ(edge.b, *data.position(8));
    EXPECT_EQ(edge.fixPairs, 36);
    EXPECT_EQ(edge.datesTogether, 5);
    EXPECT_EQ(edge.datesBoth, 8);
    EXPECT_EQ(edge.datesOnlyA, 1);
    EXPECT_EQ(edge.datesOnlyB, 1);
    EXPECT_DOUBLE_EQ(edge.sri, 0.5);
    EXPECT_DOUBLE_EQ(edge.hwi, 0.55);
}

// One case of a names file beside the run's input: the log names the input path, and a file named
// elk_ids.csv is read only when that input is elk.csv, as the moose case shows.
struct NamesCase {
    const char* what;
    bool network;
    const char* namesFile;           // beside the input "elk.csv"; empty: none
    const char* inputName;           // the input the run log names
    std::vector<std::string> names;  // in list order: 7, 3, 9, 4, 8
    bool unread;                     // the file is there but cannot be read
};

// Gives gtest the case's description to print instead of a dump of the struct's bytes.
void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.what; }

class NamesBesideTheInput : public testing::TestWithParam<NamesCase> {};

TEST_P(NamesBesideTheInput, NameTheIndividuals) {
    const NamesCase& c = GetParam();
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), c.network);
    const fs::path input = folder / c.inputName;
    // The log holds just the first line of a record and a rule; the path after "using" is what
    // ties the names file to the input.
    writeFile(folder / "Kelvo1.log",
              "\r\nAssociation routines completed at 11:00:00 on 01/02/26 using " + input.string() + "\r\n=====\r\n");
    // An empty namesFile text means no names file is written for the case.
    if (*c.namesFile != '\0') writeFile(folder / "elk_ids.csv", c.namesFile);
    const plots::ResultData data = plots::readResultFolder(folder.path());
    EXPECT_EQ(data.names, c.names);
    // A names file that cannot be read leaves a note naming the file and line, clears namesFile
    // and keeps the ID names; it does not throw as faults in the main files do.
    if (c.unread) {
        EXPECT_NE(data.namesNote.find("elk_ids.csv, line 2"), std::string::npos) << data.namesNote;
        EXPECT_EQ(data.namesFile, fs::path());
    } else {
        EXPECT_EQ(data.namesNote, "");
    }
}

// The cases cover extra columns around ID and name, headers matched in another place and letter
// case with an empty name keeping the ID (3 stays "3"), a node file that overrides the names file
// entirely (9 keeps "9" although the names file calls it Cleo), a names file of another input, and
// an ID that is not a number.
INSTANTIATE_TEST_SUITE_P(
    ResultFolder, NamesBesideTheInput,
    testing::Values(
        NamesCase{"the import's file",
                  false,
                  "ID,name,tag,fixes,first,last\r\n9,Cleo,T1,4,a,b\r\n7,\"Ama, Bo\",T2,4,a,b\r\n",
                  "elk.csv",
                  {"Ama, Bo", "3", "Cleo", "4", "8"},
                  false},
        NamesCase{"names by header in any place",
                  false,
                  "tag,Name,id\n1,Dee,4\n2,,3\n",
                  "elk.csv",
                  {"7", "3", "9", "Dee", "8"},
                  false},
        NamesCase{"the node file's names win",
                  true,
                  "ID,name\n7,Other\n9,Cleo\n",
                  "elk.csv",
                  {"Ama & <Bo>", "3", "9", "4", "8"},
                  false},
        NamesCase{"the names file of another input",
                  false,
                  "ID,name\n7,Ama\n",
                  "moose.csv",
                  {"7", "3", "9", "4", "8"},
                  false},
        NamesCase{"a faulty names file", false, "ID,name\nseven,Ama\n", "elk.csv", {"7", "3", "9", "4", "8"}, true}),
    [](const testing::TestParamInfo<NamesCase>& param) {
        // Builds the test name from the description, turning every non-alphanumeric character into
        // an underscore, because gtest test names may hold only letters, digits and underscores.
        std::string name;
        for (const char* c = param.param.what; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// One broken file: which file to overwrite in the study, its new text, and a piece the error
// message must contain.
struct BrokenCase {
    const char* file;
    const char* text;
    const char* message;
};

// Covers ID lists that differ from the counts file, a count that is not a number, too few lines, a
// short row, a herd member that is not listed, missing columns, blank lines counted in line
// numbers, a quote that does not run on to the next line, and a byte order mark that keeps the
// first header cell from reading as ID.
TEST(ResultFolder, NamesTheFileLineAndTextAtFault) {
    const BrokenCase cases[] = {
        {"PERCENT.csv", "Animal_IDs,7,3,9,4\r\n", "PERCENT.csv\" line 1: the individuals differ"},
        {"Kelvo1.csv", "Animal_IDs,7,3,9,4,8\r\n 7 ,40,2,x,0,36\r\n",
         "Kelvo1.csv\" line 2: the count \"x\" is not a number"},
        {"PERCENT.csv", "Animal_IDs,7,3,9,4,8\r\n 7 ,1,0,0,0,1\r\n", "PERCENT.csv\" line 3: missing"},
        {"PERCENT.csv", "Animal_IDs,7,3,9,4,8\r\n 7 ,1,0,0,0\r\n", "line 2: expected 5 cells, found 4"},
        {"SIMILAR.csv", "Animal_IDs,7,3,9,8\r\n", "SIMILAR.csv\" line 1: the individuals differ"},
        {"HERDS.csv", "head\r\nYes,9,99,100\r\n", "HERDS.csv\" line 2: an ID that is not in"},
        {"Kelvo1_edges.csv", "ID1,ID2\n", "Kelvo1_edges.csv\" line 1: no column fix_pairs"},
        // The first line is the header even when blank; later blank lines count.
        {"Kelvo1_edges.csv", "\nID1,ID2,fix_pairs\n", "Kelvo1_edges.csv\" line 1: no column ID1"},
        {"Kelvo1_nodes.csv", "ID,name,fixes,dates\n\r\n\n8,8,x,1\n",
         "Kelvo1_nodes.csv\" line 4: fixes \"x\" is not a number"},
        {"Kelvo1_nodes.csv", "ID,name,fixes,dates\n8,\"a,b\",1\n", "Kelvo1_nodes.csv\" line 2: too few items"},
        // A quote closes on its line: the next line is not part of the name.
        {"Kelvo1_nodes.csv", "ID,name,fixes,dates\n8,\"a,1,1\n9,b\",1,1\n", "Kelvo1_nodes.csv\" line 2: too few items"},
        {"Kelvo1_nodes.csv", "\xEF\xBB\xBFID,name,fixes,dates\n", "Kelvo1_nodes.csv\" line 1: no column ID"},
    };
    // Each case gets a fresh folder and study, so only one file is broken at a time.
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.message);
        TempFolder folder;
        plot_testing::writePlotStudy(folder.path(), true);
        writeFile(folder / c.file, c.text);
        try {
            plots::readResultFolder(folder.path());
            // Reached only when the read did not throw.
            ADD_FAILURE() << "no error";
        } catch (const plots::ReadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A missing main file is a ReadError whose text quotes the full path and appends the system's
// reason.
TEST(ResultFolder, SaysWhichFileIsMissing) {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), false);
    std::filesystem::remove(folder / "HERDS.csv");
    try {
        plots::readResultFolder(folder.path());
        ADD_FAILURE() << "no error";
    } catch (const plots::ReadError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot read \"" + (folder / "HERDS.csv").string() + "\": No such file or directory");
    }
}

}  // namespace
