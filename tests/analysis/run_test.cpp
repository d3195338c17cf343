/*
 * Runs RunAnalysis end to end in a temporary folder and checks what it leaves on disk. The fixture
 * writes the example input with spatial "10" and temporal "50" and runs through a RecordingHost,
 * which controls verbosity and records progress lines. Successful runs are compared byte for byte:
 * the result files, the individual list, the message log and the record appended to the run log.
 * Failing runs start from a snapshot of an earlier good run, and that snapshot must survive
 * unchanged with no ".kelvo-" temporary file left behind. Write failures are forced by giving
 * settings.systemCalls an override that fails writes, or by lowering RLIMIT_FSIZE.
 */
#include "analysis/run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>

#include "base/result_files.h"
#include "tests/support/test_support.h"

namespace kelvo::analysis {
namespace {

using testing_support::Fix;
using testing_support::logLines;
using testing_support::readFile;
using testing_support::RecordingHost;
using testing_support::TempFolder;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

using testing_support::exampleInput;

// Expected texts for the example input at spatial 10 and temporal 50. Rows and columns follow the
// order 12, 5, 31, and every line ends in CRLF. SIMILAR holds 1 exactly where PERCENT is at least
// 50: 100 and 66.6 in row 12, and 100 in row 5.
const std::string kCounts = "Animal_IDs,12,5,31\r\n 12 , 60, 14, 5\r\n 5 , 14, 21, 2\r\n 31 , 5, 2, 11\r\n";
const std::string kPercent = "Animal_IDs,12,5,31\r\n 12 ,100,66.6,0\r\n 5 ,23.3,100,0\r\n 31 ,8.3,9.5,0\r\n";
const std::string kSimilar = "Animal_IDs,12,5,31\r\n 12 , 1, 1, 0\r\n 5 , 0, 1, 0\r\n 31 , 0, 0, 0\r\n";
// Individual 5 is the single template; 12, 5 and 31 are listed against it with similarities 50,
// 100 and 0.
const std::string kHerds =
    "Assigned_Herd(YES/NO),Template_IndividualID,Individual_ID,Percent_Similarity_Pattern\r\n"
    "Yes,5,12,50\r\nYes,5,5,100\r\nNo,5,31,0\r\n";
// Builds the names in kResultFiles order, so loops over results follow the same order the first
// test pins.
std::vector<std::string> resultNames() {
    std::vector<std::string> names;
    for (const base::ResultFileName& file : base::kResultFiles) names.emplace_back(file.name);
    return names;
}
const std::vector<std::string> kResultNames = resultNames();

TEST(ResultFileNames, AreTheNamesAndExtensionsUsersRelyOn) {
    // Users' scripts read these names; "Save As" gives the copies these extensions.
    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {"Kelvo1.csv", ".mtx"}, {"PERCENT.csv", ".pct"}, {"SIMILAR.csv", ".sim"}, {"HERDS.csv", ".hrd"}};
    // Asserted first so the index loop below cannot read past the end of kResultFiles.
    ASSERT_EQ(base::kResultFiles.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(base::kResultFiles[k].name, expected[k].first);
        EXPECT_EQ(base::kResultFiles[k].copyExtension, expected[k].second);
    }
    // The individual list, the copy of the input and the run log are not in kResultFiles and are
    // pinned separately.
    EXPECT_EQ(base::kIndividualFile, "UNIQUE.TMP");
    EXPECT_EQ(base::kInputCopyFile, "DUP.tmp");
    EXPECT_EQ(base::kRunLogFile, "Kelvo1.log");
}

// Each test gets a fresh TempFolder that serves as both the input's folder and the working folder.
// The thresholds are given as text, as a user would type them. folder is declared before settings,
// so it already exists when the constructor body uses it.
class RunTest : public ::testing::Test {
protected:
    RunTest() {
        settings.inputPath = folder / "in.csv";
        settings.workingFolder = folder.path();
        settings.spatialText = "10";
        settings.temporalText = "50";
        writeFile(settings.inputPath, exampleInput());
    }

    // Reads the current settings on every call, so a test can change a threshold or the input
    // between runs.
    RunOutcome run() { return RunAnalysis(settings, host); }

    /// The result files and the run log, to compare before and after a failed run.
    std::vector<std::string> resultsOnDisk() {
        std::vector<std::string> texts;
        for (const std::string& name : kResultNames) texts.push_back(readFile(folder / name));
        texts.push_back(readFile(folder / "Kelvo1.log"));
        // The run record is added only when it exists. If it appears or disappears across a failed
        // run, the snapshot's length changes and the comparison fails.
        if (std::filesystem::exists(folder / "Kelvo1_run.json")) texts.push_back(readFile(folder / "Kelvo1_run.json"));
        return texts;
    }

    TempFolder folder;
    RunSettings settings;
    RecordingHost host;
};

TEST_F(RunTest, WorkedExampleWritesEveryFileByteForByte) {
    RunOutcome outcome = run();
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(readFile(folder / "Kelvo1.csv"), kCounts);
    EXPECT_EQ(readFile(folder / "PERCENT.csv"), kPercent);
    EXPECT_EQ(readFile(folder / "SIMILAR.csv"), kSimilar);
    EXPECT_EQ(readFile(folder / "HERDS.csv"), kHerds);
    EXPECT_EQ(readFile(folder / "UNIQUE.TMP"), "12,0\r\n5,0\r\n31,0\r\n");
    // The listing holds no DUP.tmp and no temporary file after a success. Uppercase names sort
    // before "in.csv", which is byte order.
    EXPECT_EQ(testing_support::listFolder(folder.path()),
              (Lines{"HERDS.csv", "Kelvo1.csv", "Kelvo1.log", "Kelvo1_run.json", "PERCENT.csv", "SIMILAR.csv",
                     "UNIQUE.TMP", "in.csv"}));

    Lines expectedLog = testing_support::exampleVerboseLines();
    // The message log is the verbose lines framed by a start line and a completion line.
    expectedLog.insert(expectedLog.begin(), "Processing started at 12:00:00 on 2026-12-12");
    expectedLog.push_back("Completed at 12:00:00 on 2026-12-12");
    EXPECT_EQ(logLines(outcome.messageLog), expectedLog);
    EXPECT_EQ(host.progress.back(), "    100.0% done");

    // One run-log record is a heading with the input path, then the thresholds as typed (temporal
    // first), then the whole message log, then 60 '=' characters, all with CRLF endings.
    std::string record = "Association routines completed at 12:00:00 on 2026-12-12 using " +
                         settings.inputPath.string() +
                         "\r\nParameters: \r\n     Temporal threshold = 50\r\n     Spatial threshold = 10\r\n" +
                         outcome.messageLog + "\r\n" + std::string(60, '=') + "\r\n";
    EXPECT_EQ(readFile(folder / "Kelvo1.log"), record);
}

TEST_F(RunTest, QuietRunKeepsOnlyTheAlwaysShownLines) {
    // With verbose off, only the always-shown lines reach the message log and no progress line is
    // recorded.
    host.verboseMode = false;
    RunOutcome outcome = run();
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(logLines(outcome.messageLog),
              (Lines{"Processing started at 12:00:00 on 2026-12-12", "Total Templates found: 1",
                     "Only 1 herd template found...", "Grouping...", "Completed at 12:00:00 on 2026-12-12"}));
    EXPECT_TRUE(host.progress.empty());
}

TEST_F(RunTest, SecondRunReplacesResultsAndAppendsALogRecord) {
    ASSERT_TRUE(run().completed);
    settings.temporalText = "50.5";  // used as 50; the log shows the text as typed
    RunOutcome second = run();
    ASSERT_TRUE(second.completed) << second.detail;
    EXPECT_EQ(readFile(folder / "Kelvo1.csv"), kCounts);
    EXPECT_EQ(readFile(folder / "HERDS.csv"), kHerds);
    std::string log = readFile(folder / "Kelvo1.log");
    // The log must hold exactly two records. The first starts at offset 0, the second is found
    // after it, and a third search from the second finds nothing.
    std::size_t first = log.find("Association routines completed at ");
    std::size_t again = log.find("Association routines completed at ", first + 1);
    EXPECT_EQ(first, 0u);
    ASSERT_NE(again, std::string::npos);
    EXPECT_EQ(log.find("Association routines completed at ", again + 1), std::string::npos);
    // The search starts at the second record, so this checks the second run's parameters and not
    // the first's.
    EXPECT_NE(log.find("     Temporal threshold = 50.5\r\n", again), std::string::npos);
    EXPECT_TRUE(log.ends_with(std::string(60, '=') + "\r\n"));
}

TEST_F(RunTest, NamesAreMatchedWithoutRegardToCase) {
    // Stale files whose names differ only in case. Results are rewritten under their canonical
    // names and dup.TMP is removed, but the log keeps its existing name "KELVO1.LOG" and is
    // appended to.
    writeFile(folder / "kelvo1.CSV", "old");
    writeFile(folder / "unique.tmp", "old");
    writeFile(folder / "dup.TMP", "old");
    writeFile(folder / "KELVO1.LOG", "earlier\r\n");
    ASSERT_TRUE(run().completed);
    EXPECT_EQ(testing_support::listFolder(folder.path()),
              (Lines{"HERDS.csv", "KELVO1.LOG", "Kelvo1.csv", "Kelvo1_run.json", "PERCENT.csv", "SIMILAR.csv",
                     "UNIQUE.TMP", "in.csv"}));
    // The earlier log text stays in front of the new record.
    EXPECT_TRUE(readFile(folder / "KELVO1.LOG").starts_with("earlier\r\nAssociation routines completed at "));
}

TEST_F(RunTest, FailedRunsLeaveEarlierResultsAsTheyWere) {
    struct Case {
        const char* name;
        std::string input;  // empty: the input file is missing
        std::string spatial, temporal;
        base::Cause cause;
        std::string detail;  // "%s" stands for the input path
        Lines log;           // the message log after the start line
        // Threshold errors leave the earlier list untouched, a missing input leaves none, and
        // malformed input leaves the list of individuals read before the bad record.
        const char* unique;  // what "UNIQUE.TMP" holds afterwards; null: missing
        bool inputCopyLeft;
    };
    // Header for hand-written inputs; each data row gives ID, Date, ID2, X and Y.
    const std::string h = "ID,Date,ID2,X,Y\r\n";
    const char* earlierUnique = "12,0\r\n5,0\r\n31,0\r\n";
    const Case cases[] = {
        {"temporal threshold not a number",
         exampleInput(),
         "10",
         "abc",
         base::Cause::BadThreshold,
         "the temporal threshold \"abc\" is not a number",
         {},
         earlierUnique,
         false},
        {"spatial threshold empty",
         exampleInput(),
         "",
         "50",
         base::Cause::BadThreshold,
         "the spatial threshold is empty",
         {},
         earlierUnique,
         false},
        {"input missing",
         "",
         "10",
         "50",
         base::Cause::InputMissing,
         "cannot open the input file \"%s\": No such file or directory",
         {},
         nullptr,
         false},
        {"ID not a number",
         h + "4,1,9,0,0\r\n4,1,9,0,0\r\nx,1,1,0,0\r\n",
         "10",
         "50",
         base::Cause::InputMalformed,
         "%s, line 4 (record 3), field ID: \"x\" is not a number",
         {},
         "4,9\r\n",
         true},
        {"Date not a number",
         h + "4,1,9,0,0\r\n6,1/2,8,0,0\r\n",
         "10",
         "50",
         base::Cause::InputMalformed,
         "%s, line 3 (record 2), field Date: \"1/2\" is not a number",
         {"2 individuals found ", "2 records read from input data set ", "Filling the array... "},
         "4,9\r\n6,8\r\n",
         true},
        {"nobody associated",
         h + "4,1,9,0,0\r\n6,1,8,0,0\r\n",
         "10",
         "50",
         base::Cause::NoAssociation,
         "no herd can be formed: every association frequency is 0, so no individual reaches the temporal threshold "
         "of 50% with any individual, itself included",
         {"2 individuals found ",
          "2 records read from input data set ",
          "Filling the array... ",
          "Input data set read into array... ",
          "Calculating associations... ",
          "    100.0% done",
          "Writing output file... ",
          "Calculating percent... ",
          "Similarity indices... ",
          "Assessing patterns of individual 1",
          "Assessing patterns of individual 2",
          "Writing results...",
          "Assessing similarity...",
          "Sorting...",
          "Maximum frequency of individual association: 0",
          "Minimum frequency of individual association: 0",
          "Searching for templates...",
          "Templates found: 1",
          "Total Templates found: 1",
          "Only 1 herd template found...",
          "Grouping...",
          "Writing herd results... "},
         "4,9\r\n6,8\r\n",
         true},
    };
    // Every case gets its own folder and resets settings, because the previous case left its own
    // thresholds and input in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder caseFolder;
        settings.workingFolder = caseFolder.path();
        settings.inputPath = caseFolder / "in.csv";
        settings.spatialText = "10";
        settings.temporalText = "50";
        writeFile(settings.inputPath, exampleInput());
        // A good run first, so there is an earlier result set to protect.
        ASSERT_TRUE(run().completed);
        std::vector<std::string> before;
        for (const std::string& name : kResultNames) before.push_back(readFile(caseFolder / name));
        before.push_back(readFile(caseFolder / "Kelvo1.log"));

        // An empty input text stands for a deleted input file.
        if (c.input.empty()) {
            std::filesystem::remove(settings.inputPath);
        } else {
            writeFile(settings.inputPath, c.input);
        }
        settings.spatialText = c.spatial;
        settings.temporalText = c.temporal;
        RunOutcome outcome = run();
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.cause, c.cause);
        std::string detail = c.detail;
        // Only the first "%s" is replaced, with this case's own input path.
        if (auto at = detail.find("%s"); at != std::string::npos) detail.replace(at, 2, settings.inputPath.string());
        EXPECT_EQ(outcome.detail, detail);
        // Every failed log begins with the start line and never ends with a completion line.
        Lines expectedLog{"Processing started at 12:00:00 on 2026-12-12"};
        expectedLog.insert(expectedLog.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(logLines(outcome.messageLog), expectedLog);

        std::vector<std::string> after;
        for (const std::string& name : kResultNames) after.push_back(readFile(caseFolder / name));
        after.push_back(readFile(caseFolder / "Kelvo1.log"));
        // The result files and the run log match the earlier good run exactly.
        EXPECT_EQ(after, before);
        if (c.unique) {
            EXPECT_EQ(readFile(caseFolder / "UNIQUE.TMP"), c.unique);
        } else {
            EXPECT_FALSE(std::filesystem::exists(caseFolder / "UNIQUE.TMP"));
        }
        EXPECT_EQ(std::filesystem::exists(caseFolder / "DUP.tmp"), c.inputCopyLeft);
        // Any ".kelvo-" name left in the folder would be a temporary file the failed run did not
        // remove.
        for (const std::string& name : testing_support::listFolder(caseFolder.path())) {
            EXPECT_FALSE(name.starts_with(".kelvo-")) << name;
        }
    }
}

TEST_F(RunTest, ResultNameTakenByAFolderFailsBeforeAnythingIsReplaced) {
    ASSERT_TRUE(run().completed);
    auto before = resultsOnDisk();
    // A folder whose name differs only in case from HERDS.csv; the run must detect it before it
    // replaces any file.
    std::filesystem::create_directory(folder / "herds.CSV");
    RunOutcome outcome = run();
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.cause, base::Cause::FileIo);
    // The message names the folder by its own spelling, not by the canonical result name.
    EXPECT_EQ(outcome.detail, "cannot replace \"" + (folder / "herds.CSV").string() + "\": it is a folder");
    EXPECT_EQ(resultsOnDisk(), before);
    for (const std::string& name : testing_support::listFolder(folder.path())) {
        EXPECT_FALSE(name.starts_with(".kelvo-")) << name;
    }
}

TEST_F(RunTest, FullDiskKeepsTheEarlierRunWhole) {
    // A result file or the run log that meets a full device: the run fails with the
    // system's text, the earlier result set and the log stay as they were, and no
    // temporary file is left.
    struct FullAfter : base::SystemCalls {
        // Number of write calls still allowed to succeed.
        int writesLeft;
        explicit FullAfter(int writes) : writesLeft(writes) {}
        ssize_t write(int fd, const void* data, std::size_t size) override {
            // Post-decrement: with writes 1, the first call succeeds and every later call fails
            // with ENOSPC, as a full device would.
            if (writesLeft-- > 0) return base::SystemCalls::write(fd, data, size);
            errno = ENOSPC;
            return -1;
        }
    };
    struct Case {
        const char* name;
        int writes;              // writes that succeed: the individual list, then one a result file
        std::string causeStart;  // then the path and ": No space left on device"
    };
    // The counts put the failure on the count file, the herd file, the run record and the run log
    // in turn. The first two fail on a ".kelvo-part-" temporary file, so result files are written
    // under a temporary name before they replace the real ones.
    const Case cases[] = {
        {"count file", 1, "cannot write \"" + (folder / ".kelvo-part-").string()},
        {"herd file", 4, "cannot write \"" + (folder / ".kelvo-part-").string()},
        {"run record", 5, "cannot write \"" + (folder / "Kelvo1_run.json").string() + "\""},
        {"run log", 7, "cannot append to \"" + (folder / "Kelvo1.log").string() + "\""},
    };
    // One good run gives the baseline that every case must leave intact.
    ASSERT_TRUE(run().completed);
    const auto before = resultsOnDisk();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FullAfter full(c.writes);
        settings.systemCalls = &full;
        RunOutcome outcome = run();
        // Cleared straight after the run, because full is destroyed at the end of this iteration
        // and the pointer would otherwise dangle.
        settings.systemCalls = nullptr;
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.cause, base::Cause::FileIo);
        EXPECT_TRUE(outcome.detail.starts_with(c.causeStart)) << outcome.detail;
        EXPECT_TRUE(outcome.detail.ends_with(": No space left on device")) << outcome.detail;
        EXPECT_EQ(resultsOnDisk(), before);
        for (const std::string& name : testing_support::listFolder(folder.path())) {
            EXPECT_FALSE(name.starts_with(".kelvo-")) << name;
        }
    }
}

TEST_F(RunTest, RunLogNeverHoldsHalfARecord) {
    ASSERT_TRUE(run().completed);
    // The run's record, written whole before the log, must fit under the limit below.
    while (std::filesystem::file_size(folder / "Kelvo1.log") < std::filesystem::file_size(folder / "Kelvo1_run.json")) {
        ASSERT_TRUE(run().completed);
    }
    auto before = resultsOnDisk();
    const auto logSize = std::filesystem::file_size(folder / "Kelvo1.log");
    // Files may grow only a little past the log's size: the log's next record is cut short.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Leaves 100 bytes of room, less than one record, so the append is cut short, as "only 100 of"
    // in the message shows.
    small.rlim_cur = logSize + 100;
    setrlimit(RLIMIT_FSIZE, &small);
    RunOutcome outcome = run();
    // Restored before the assertions, so a failed expectation cannot leave the process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.cause, base::Cause::FileIo);
    EXPECT_TRUE(
        outcome.detail.starts_with("cannot append to \"" + (folder / "Kelvo1.log").string() + "\": only 100 of "))
        << outcome.detail;
    // The log is unchanged, so the partial append was not left in the file.
    EXPECT_EQ(resultsOnDisk(), before);
}

TEST_F(RunTest, MissingWorkingFolderFailsWithTheSystemText) {
    settings.workingFolder = folder / "absent";
    RunOutcome outcome = run();
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.cause, base::Cause::FileIo);
    EXPECT_EQ(outcome.detail,
              "cannot read the folder \"" + (folder / "absent").string() + "\": No such file or directory");
}

TEST_F(RunTest, VerboseModeIsAskedAtEveryGroup) {
    // Verbose switched off after the count lines: later groups are left out.
    struct Toggling : RecordingHost {
        int asked = 0;
        // True on the first call only. The expected log keeps only the individual and record
        // counts, so verbose is asked again for each group of lines.
        bool verbose() override { return ++asked <= 1; }
    } toggling;
    RunOutcome outcome = RunAnalysis(settings, toggling);
    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(logLines(outcome.messageLog),
              (Lines{"Processing started at 12:00:00 on 2026-12-12", "3 individuals found ",
                     "50 records read from input data set ", "Total Templates found: 1",
                     "Only 1 herd template found...", "Grouping...", "Completed at 12:00:00 on 2026-12-12"}));
}

}  // namespace
}  // namespace kelvo::analysis
