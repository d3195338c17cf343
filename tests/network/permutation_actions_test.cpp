/*
 * Tests the actions that run a permutation test over an analysis run that has already finished
 * (testFinishedRun) and that merge null files (mergeNullFiles). FinishedExample runs the analysis
 * on the example input at a threshold of 10 in a temporary folder, keeping the records. It then
 * fills a FinishedRun with the input path, run folder, IDs, threshold and the input's SHA-256 read
 * back from the run record. Each test builds a PermutationRequest that names where the null files
 * go. Results are compared with permuteAssociations called directly on the same records and with
 * the text functions for the files, and refusals are checked for a changed input, log fields that
 * cannot be read, null files placed on the run's own files, a stop, and a merge that would write
 * over one of its inputs.
 */
#include "network/permutation_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "analysis/run.h"
#include "analysis/run_record.h"
#include "base/error.h"
#include "network/null_files.h"
#include "tests/support/test_support.h"

namespace kelvo::network {
namespace {

namespace ts = testing_support;

/// A completed run of the example study at 10 units, with what a test of it needs.
struct FinishedExample {
    // Holds in.csv, the results folder and every null file a test writes, so all of them go away
    // with the example.
    ts::TempFolder folder;
    FinishedRun run;
    // Only set because keepRecords is true; each test runs permuteAssociations on these records as
    // the reference for what testFinishedRun must produce.
    std::shared_ptr<const analysis::RecordTable> records;

    FinishedExample() {
        analysis::RunSettings settings;
        settings.inputPath = folder / "in.csv";
        settings.workingFolder = folder / "results";
        settings.spatialText = "10";
        // Without this, outcome.records would be null and the constructor could not list the IDs
        // or give the tests their reference records.
        settings.keepRecords = true;
        std::filesystem::create_directory(settings.workingFolder);
        ts::writeFile(settings.inputPath, ts::exampleInput());
        ts::RecordingHost host;
        const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
        EXPECT_TRUE(outcome.completed) << outcome.detail;
        records = outcome.records;
        run.input = settings.inputPath;
        run.folder = settings.workingFolder;
        // The IDs follow the order of records->individuals, which is the order the accumulators
        // list pairs in.
        for (const analysis::Individual& individual : records->individuals) run.ids.push_back(individual.id);
        run.spatialThreshold = 10;
        run.spatialText = "10";
        // The digest comes from the run record, not from hashing the input now; the second refusal
        // case shows that only this digest catches an input changed without changing its
        // individuals.
        run.inputSha256 =
            analysis::parseRunRecord(ts::readFile(run.folder / std::string(analysis::kRunRecordFile)), "the run record")
                .inputSha256;
    }

    // Trajectory null, 20 iterations, seed 3; nullFilePaths derives the summary and accumulator
    // paths from the one name given, so each test varies only that name.
    PermutationRequest request(const std::filesystem::path& nullFile) const {
        PermutationRequest request;
        request.settings.model = NullModel::Trajectory;
        request.settings.iterations = 20;
        request.settings.seed = 3;
        request.files = nullFilePaths(nullFile);
        return request;
    }
};

TEST(PermutationActions, TestOfAFinishedRunGivesTheBytesOfTheTestInTheRun) {
    FinishedExample example;
    const PermutationRequest request = example.request(example.folder / "null.csv");
    std::vector<std::uint64_t> seen;
    const PermutationResult result = testFinishedRun(example.run, request,
                                                     [&](std::uint64_t done, std::uint64_t) {
                                                         seen.push_back(done);
                                                         return true;
                                                     },
                                                     {});
    // The same records, threshold and settings go to permuteAssociations directly, so equal
    // accumulators show that testFinishedRun adds nothing of its own to the counts.
    const NullAccumulators direct = permuteAssociations(*example.records, 10, request.settings);
    EXPECT_EQ(result.accumulators, direct);
    EXPECT_EQ(ts::readFile(request.files.pairs), nullPairText(direct));
    EXPECT_EQ(ts::readFile(request.files.summary), nullSummaryText(direct));
    // The trajectory null does not keep the total association: the mean SRI is its test.
    EXPECT_EQ(result.study.statistic, StudyStatistic::MeanSri);
    EXPECT_EQ(result.study.summary.observed, meanSriSummary(direct)->observed);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 20u);
}

/// Blocks of days asked for reach the test of a finished run and its accumulator file.
TEST(PermutationActions, TestOfAFinishedRunKeepsItsBlocksOfDays) {
    FinishedExample example;
    // 0 asks for no blocks and 2 for blocks of two days; each pass writes its own null file so the
    // two do not replace each other.
    for (const std::uint32_t days : {0u, 2u}) {
        SCOPED_TRACE(days);
        PermutationRequest request = example.request(example.folder / ("null" + std::to_string(days) + ".csv"));
        request.settings.blockDays = days;
        const PermutationResult result = testFinishedRun(example.run, request, {}, {});
        const NullAccumulators direct = permuteAssociations(*example.records, 10, request.settings);
        EXPECT_EQ(result.accumulators, direct);
        EXPECT_EQ(result.accumulators.blockDays, days);
        // The accumulator file read back must equal the direct result, block size included; "a" is
        // only the name a read fault would quote.
        EXPECT_EQ(readAccumulatorText(ts::readFile(request.files.accumulators), "a"), direct);
    }
}

TEST(PermutationActions, TestOfAFinishedRunRefusesWhatIsNotThatRun) {
    struct Case {
        const char* what;
        std::function<void(FinishedExample&)> change;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"input changed", [](FinishedExample& e) { e.run.ids.pop_back(); }, "has changed since the run"},
        {"input changed with the same individuals",
         [](FinishedExample& e) {
             // A fix repeated keeps every individual in its place: only the digest tells.
             const std::string text = ts::exampleInput();
             // first is the offset just past the header line; the appended substring runs from
             // there through the next newline, so the input gains a second copy of its first data
             // line.
             const std::size_t first = text.find('\n') + 1;
             ts::writeFile(e.run.input, text + text.substr(first, text.find('\n', first) + 1 - first));
         },
         "its SHA-256 is no longer the one the run record gives"},
        {"no input in the log", [](FinishedExample& e) { e.run.input.clear(); }, "names no input file"},
        {"no threshold in the log",
         [](FinishedExample& e) {
             // A threshold that cannot be read leaves only its logged text, which the refusal
             // message quotes back.
             e.run.spatialThreshold.reset();
             e.run.spatialText = "ten";
         },
         "gives no spatial threshold (\"ten\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FinishedExample example;
        c.change(example);
        const PermutationRequest request = example.request(example.folder / "null.csv");
        try {
            testFinishedRun(example.run, request, {}, {});
            ADD_FAILURE() << "tested";
        } catch (const base::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
        }
        // Every refusal comes before anything is written: not even the pairs file may appear.
        EXPECT_FALSE(std::filesystem::exists(request.files.pairs));
    }
}

TEST(PermutationActions, NullFilesOfATestStayOffTheRunAndItsInput) {
    FinishedExample example;
    const std::string log = ts::readFile(example.run.folder / "Kelvo1.log");
    // The first target differs from the run's log only in letter case and must still be refused,
    // as must a file inside the run folder and the input itself.
    for (const std::filesystem::path& target :
         {example.run.folder / "kelvo1.log", example.run.folder / "HERDS.csv", example.run.input}) {
        SCOPED_TRACE(target.string());
        EXPECT_THROW(testFinishedRun(example.run, example.request(target), {}, {}), base::Error);
    }
    // The log and the input must keep their bytes after all three refusals.
    EXPECT_EQ(ts::readFile(example.run.folder / "Kelvo1.log"), log);
    EXPECT_EQ(ts::readFile(example.run.input), ts::exampleInput());
}

TEST(PermutationActions, AStoppedTestWritesNothing) {
    FinishedExample example;
    ts::writeFile(example.folder / "null.csv", "earlier");
    std::atomic<bool> stop = false;
    try {
        testFinishedRun(
            example.run, example.request(example.folder / "null.csv"),
            [&](std::uint64_t, std::uint64_t) {
                stop = true;
                return false;
            },
            [&] { return stop.load(); });
        ADD_FAILURE() << "completed";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::Cancelled);
    }
    // The earlier null.csv keeps its text and no summary file appears: a stopped test replaces
    // none of the three files.
    EXPECT_EQ(ts::readFile(example.folder / "null.csv"), "earlier");
    EXPECT_FALSE(std::filesystem::exists(example.folder / "null.summary.csv"));
}

TEST(PermutationActions, LoggedThresholdReadsWhicheverSeparatorTheRunHad) {
    // Halves go to the even neighbour: "200.5" reads 200 and "201,5", with a comma as the decimal
    // separator, reads 202; surrounding spaces are dropped, and text that is no number, or is
    // empty, gives no threshold.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"200", 200}, {" 200 ", 200},        {"200.5", 200},     {"201,5", 202},
        {"0.4", 0},   {"ten", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(loggedSpatialThreshold(text), expected) << '"' << text << '"';
    }
}

TEST(PermutationActions, MergedFilesAddUpAndStayOffTheirInputs) {
    FinishedExample example;
    PermutationRequest request = example.request(example.folder / "a.csv");
    const NullAccumulators first = permuteAssociations(*example.records, 10, request.settings);
    // Block 1 of 20 iterations follows block 0, so merging the two must equal a single run of 40
    // iterations from block 0.
    request.settings.block = 1;
    const NullAccumulators second = permuteAssociations(*example.records, 10, request.settings);
    writeNullFiles(first, nullFilePaths(example.folder / "a.csv"));
    writeNullFiles(second, nullFilePaths(example.folder / "b.csv"));
    const std::vector<std::filesystem::path> blocks = {example.folder / "a.accumulators",
                                                       example.folder / "b.accumulators"};

    // The output's accumulator path is b.accumulators, one of the inputs; the merge is refused and
    // b.accumulators must still read back as the second block.
    EXPECT_THROW(mergeNullFiles(blocks, nullFilePaths(example.folder / "b.accumulators")), base::Error);
    EXPECT_EQ(readAccumulatorFile(blocks[1]), second);

    const NullAccumulators merged = mergeNullFiles(blocks, nullFilePaths(example.folder / "all.csv"));
    PermutationSettings whole = request.settings;
    whole.block = 0;
    whole.iterations = 40;
    EXPECT_EQ(merged, permuteAssociations(*example.records, 10, whole));
    EXPECT_EQ(readAccumulatorFile(example.folder / "all.accumulators"), merged);
}

}  // namespace
}  // namespace kelvo::network
