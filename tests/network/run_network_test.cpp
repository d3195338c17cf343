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
    analysis::RunSettings plain = settings;
    plain.observers.clear();
    ASSERT_TRUE(analysis::RunAnalysis(plain, host).completed);
    const auto without = resultTexts();
    const std::string logWithout = readFile(folder / base::kRunLogFile);

    analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(resultTexts(), without);
    EXPECT_EQ(listFolder(elsewhere.path()), (std::vector<std::string>{"edges.csv", "net.graphml", "nodes.csv"}));
    EXPECT_TRUE(readFile(elsewhere / "edges.csv").starts_with("ID1,ID2,name1,name2,fix_pairs,"));
    EXPECT_TRUE(readFile(elsewhere / "nodes.csv").starts_with("ID,name,fixes,dates,"));
    EXPECT_NE(readFile(elsewhere / "net.graphml").find("<graph"), std::string::npos);
    // The run log record is the same with and without them.
    EXPECT_EQ(readFile(folder / base::kRunLogFile).substr(logWithout.size()), logWithout);
}

TEST_F(RunNetworkTest, AFailedRunKeepsTheEarlierNetworkFiles) {
    writeFile(elsewhere / "edges.csv", "earlier edges");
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
        changed.observers = {std::make_shared<network::NetworkFiles>(changedOutputs)};
        analysis::RunOutcome outcome = analysis::RunAnalysis(changed, host);
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.cause, base::Cause::InputWouldBeLost);
        EXPECT_TRUE(outcome.detail.ends_with(c.causeEnd)) << outcome.detail;
        EXPECT_EQ(readFile(settings.inputPath), exampleInput());
        EXPECT_TRUE(listFolder(elsewhere.path()).empty());
    }
}

}  // namespace
}  // namespace kelvo::network
