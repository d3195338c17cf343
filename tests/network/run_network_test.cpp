// The network files a run may also write: put in place with the result files, taken back
// with them, and never written over the input or the run's own files.

#include <gtest/gtest.h>

#include <cerrno>

#include "analysis/run.h"
#include "base/result_files.h"
#include "network/run_network_files.h"
#include "tests/support/test_support.h"

namespace kelvo::network {
namespace {

using testing_support::exampleInput;
using testing_support::listFolder;
using testing_support::readFile;
using testing_support::RecordingHost;
using testing_support::TempFolder;
using testing_support::writeFile;

// Writes the example input into the working folder and points the three network files at a second
// folder. This keeps them apart from the run's own files, and a single NetworkFiles observer
// writes them.
class RunNetworkTest : public ::testing::Test {
protected:
    RunNetworkTest() {
        settings.inputPath = folder / "study.csv";
        writeFile(settings.inputPath, exampleInput());
        settings.workingFolder = folder.path();
        settings.spatialText = "10";
        outputs.edges = elsewhere / "edges.csv";
        outputs.nodes = elsewhere / "nodes.csv";
        outputs.graphml = elsewhere / "net.graphml";
        settings.observers = {std::make_shared<network::NetworkFiles>(outputs)};
    }

    // Reads each result file named in kResultFiles from the working folder, in that list's order.
    std::vector<std::string> resultTexts() const {
        std::vector<std::string> texts;
        for (const base::ResultFileName& file : base::kResultFiles) texts.push_back(readFile(folder / file.name));
        return texts;
    }

    TempFolder folder;
    TempFolder elsewhere;
    NetworkOutputs outputs;
    analysis::RunSettings settings;
    RecordingHost host;
};

TEST_F(RunNetworkTest, NetworkFilesComeWithTheResultsWhichStayAsTheyWere) {
    // A run without observers gives the baseline result texts and log.
    analysis::RunSettings plain = settings;
    plain.observers.clear();
    ASSERT_TRUE(analysis::RunAnalysis(plain, host).completed);
    const auto without = resultTexts();
    const std::string logWithout = readFile(folder / base::kRunLogFile);

    analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(resultTexts(), without);
    // The second folder holds exactly the three network files and nothing else.
    EXPECT_EQ(listFolder(elsewhere.path()), (std::vector<std::string>{"edges.csv", "net.graphml", "nodes.csv"}));
    EXPECT_TRUE(readFile(elsewhere / "edges.csv").starts_with("ID1,ID2,name1,name2,fix_pairs,"));
    EXPECT_TRUE(readFile(elsewhere / "nodes.csv").starts_with("ID,name,fixes,dates,"));
    EXPECT_NE(readFile(elsewhere / "net.graphml").find("<graph"), std::string::npos);
    // The run log record is the same with and without them.
    EXPECT_EQ(readFile(folder / base::kRunLogFile).substr(logWithout.size()), logWithout);
}

/// Under a time window the edges carry the interaction indices, worked by hand: 1 and 2
/// meet once exactly 100 units and 10 minutes apart, and miss by a second at one spot;
/// 1 has 6 fixes, 2 has 2.
TEST_F(RunNetworkTest, UnderATimeWindowTheEdgesCarryTheInteractionIndices) {
    // On date 1, animal 3 starts 101 from animal 1, just past the spatial limit of 100 set below.
    // Date 2 holds only animal 1.
    writeFile(settings.inputPath,
              "ID,Date,ID2,X,Y,Time\n"
              "1,1,0,0,0,2020-01-01T00:00:00Z\n"
              "1,1,0,0,0,2020-01-01T00:30:00Z\n"
              "2,1,0,100,0,2020-01-01T00:10:00Z\n"
              "2,1,0,0,0,2020-01-01T00:40:01Z\n"
              "3,1,0,0,101,2020-01-01T00:00:00Z\n"
              "3,1,0,0,0,2020-01-01T00:40:00Z\n"
              // Enough fixes of 1 alone for a herd to form.
              "1,2,0,5000,5000,2020-01-02T00:00:00Z\n"
              "1,2,0,5000,5000,2020-01-02T00:01:00Z\n"
              "1,2,0,5000,5000,2020-01-02T00:02:00Z\n"
              "1,2,0,5000,5000,2020-01-02T00:03:00Z\n");
    settings.spatialText = "100";
    ASSERT_TRUE(analysis::RunAnalysis(settings, host).completed);
    // The first run has no time window, so the edge header lacks the index columns.
    EXPECT_EQ(readFile(elsewhere / "edges.csv").find("prox"), std::string::npos) << "no window, no indices";

    settings.timeWindowText = "10m";
    const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    const std::string edges = readFile(elsewhere / "edges.csv");
    EXPECT_TRUE(
        edges.starts_with("ID1,ID2,name1,name2,fix_pairs,dates_together,dates_both,dates_only1,dates_only2,"
                          "sri,hwi,percent_1_with_2,percent_2_with_1,prox,ca\n"))
        << edges;
    // Pair 1-2 has 1 fix pair, 1 date together and 1 date both. It also has 1 date for animal 1
    // alone, because date 2 holds only animal 1, and 0 dates for animal 2 alone.
    EXPECT_NE(edges.find("\n1,2,1,2,1,1,1,1,0,"), std::string::npos) << edges;
    EXPECT_NE(edges.find(",1,0.25\n1,3,"), std::string::npos) << edges;  // the end of line 1-2: prox 1, ca 2/8
    const std::string graph = readFile(elsewhere / "net.graphml");
    // Counting ID1 as 0, prox and ca are edge columns 13 and 14, which matches the GraphML keys
    // e13 and e14.
    EXPECT_NE(graph.find("<key id=\"e13\" for=\"edge\" attr.name=\"prox\" attr.type=\"double\"/>"), std::string::npos);
    EXPECT_NE(graph.find("<data key=\"e13\">1</data><data key=\"e14\">0.25</data></edge>"), std::string::npos);
}

TEST_F(RunNetworkTest, AFailedRunKeepsTheEarlierNetworkFiles) {
    writeFile(elsewhere / "edges.csv", "earlier edges");
    // The sixth rename fails with EIO, so the GraphML file is never put in place and the run must
    // take back what it had placed.
    struct FailingLastRename : base::SystemCalls {
        int renames = 0;
        int renameAt(int dir, const char* from, const char* to) override {
            if (++renames == 6) {  // the four result files, the edge file, then the node file
                errno = EIO;
                return -1;
            }
            return base::SystemCalls::renameAt(dir, from, to);
        }
    } failing;
    settings.systemCalls = &failing;
    analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    EXPECT_FALSE(outcome.completed);
    // The earlier edge file keeps its text, no node or graph file is left, and no result file
    // remains in the working folder.
    EXPECT_EQ(readFile(elsewhere / "edges.csv"), "earlier edges");
    EXPECT_EQ(listFolder(elsewhere.path()), std::vector<std::string>{"edges.csv"});
    EXPECT_FALSE(std::filesystem::exists(folder / "Kelvo1.csv"));
}

TEST_F(RunNetworkTest, TargetsThatWouldDestroyAFileAreRefused) {
    struct Case {
        const char* name;
        std::function<void(NetworkOutputs&)> set;
        std::string causeEnd;
    };
    // Three targets that would destroy a file: the input, one of the run's own result files, and
    // two outputs sharing one path.
    const Case cases[] = {
        {"edges onto the input", [&](NetworkOutputs& n) { n.edges = settings.inputPath; },
         "is the input; choose another name for it"},
        {"nodes onto the herd file", [&](NetworkOutputs& n) { n.nodes = folder / "herds.csv"; },
         "would replace \"HERDS.csv\" of the run; choose another name"},
        {"two onto one path", [&](NetworkOutputs& n) { n.graphml = n.edges; },
         "is also the edge file; choose two names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        analysis::RunSettings changed = settings;
        NetworkOutputs changedOutputs = outputs;
        c.set(changedOutputs);
        // A fresh observer is built from the changed outputs, because the fixture's observer holds
        // the original paths.
        changed.observers = {std::make_shared<network::NetworkFiles>(changedOutputs)};
        analysis::RunOutcome outcome = analysis::RunAnalysis(changed, host);
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.cause, base::Cause::InputWouldBeLost);
        EXPECT_TRUE(outcome.detail.ends_with(c.causeEnd)) << outcome.detail;
        // The refusal comes before anything is written: the input is unchanged and the second
        // folder stays empty.
        EXPECT_EQ(readFile(settings.inputPath), exampleInput());
        EXPECT_TRUE(listFolder(elsewhere.path()).empty());
    }
}

}  // namespace
}  // namespace kelvo::network
