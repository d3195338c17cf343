// A stop that comes in any stage of a run ends it as stopped: the files of the run before
// it stay exactly as they were, nothing is appended to its log, no temporary is left, and
// the stage under way hears the stop before the next one begins.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/run.h"
#include "base/result_files.h"
#include "network/contact_files.h"
#include "network/herd_list.h"
#include "network/run_network_files.h"
#include "tests/support/test_support.h"

namespace kelvo::network {
namespace {

using testing_support::listFolder;
using testing_support::readFile;
using testing_support::RecordingHost;
using testing_support::TempFolder;
using testing_support::writeFile;

/// Six individuals near one another on three dates, a fix every two minutes for an hour:
/// many contacts within a window of 20 minutes, and events of every pair.
std::string crowdedTimedStudy() {
    std::string text = "ID,Date,ID2,X,Y,Time\n";
    for (int date = 1; date <= 3; ++date) {
        for (int minute = 0; minute < 60; minute += 2) {
            for (int id = 1; id <= 6; ++id) {
                char line[96];
                std::snprintf(line, sizeof line, "%d,%d,0,%d,%d,2020-01-0%dT10:%02d:00Z\n", id, date, id * 3,
                              minute % 7, date, minute);
                text += line;
            }
        }
    }
    return text;
}

/// Says stop from the first question after a message line or a note of a file being
/// written that holds `marker`, or from the `stopAt`-th question after it.
class StoppingHost : public RecordingHost {
public:
    StoppingHost(std::string marker, int stopAt = 1) : mMarker(std::move(marker)), mStopAt(stopAt) {}

    void messageAppended(std::string_view line) override {
        RecordingHost::messageAppended(line);
        if (line == mMarker) mReached = true;
    }
    void stageShown(std::string_view note) override {
        if (mReached) notesAfter.emplace_back(note);
        if (note.find(mMarker) != std::string_view::npos) mReached = true;
    }
    bool stopRequested() override { return mReached && ++mAskedAfter >= mStopAt; }

    int askedAfter() const { return mAskedAfter; }
    std::vector<std::string> notesAfter;

private:
    std::string mMarker;
    int mStopAt;
    bool mReached = false;
    int mAskedAfter = 0;
};

class StopInEveryStageTest : public ::testing::Test {
protected:
    StopInEveryStageTest() {
        settings.inputPath = inputs / "study.csv";
        writeFile(settings.inputPath, crowdedTimedStudy());
        settings.workingFolder = folder.path();
        settings.spatialText = "10";
        settings.temporalText = "20";
        settings.timeWindowText = "20m";
        NetworkOutputs network;
        network.edges = folder / "edges.csv";
        network.nodes = folder / "nodes.csv";
        network.graphml = folder / "net.graphml";
        ContactOutputs contacts;
        contacts.contacts = folder / "contacts.csv";
        contacts.fusions = folder / "fusions.csv";
        settings.observers = {std::make_shared<NetworkFiles>(network),
                              std::make_shared<HerdListFile>(folder / "herd-list.csv", ""),
                              std::make_shared<ContactFiles>(contacts)};
    }

    /// Every file in the folder with its text but the working files, which every run
    /// makes anew.
    std::map<std::string, std::string> filesNow() const {
        std::map<std::string, std::string> files;
        for (const std::string& name : listFolder(folder.path())) {
            if (name != base::kIndividualFile && name != base::kInputCopyFile) files[name] = readFile(folder / name);
        }
        return files;
    }

    TempFolder inputs;
    TempFolder folder;
    analysis::RunSettings settings;
};

TEST_F(StopInEveryStageTest, TheStageUnderWayHearsItAndTheEarlierRunStaysWhole) {
    RecordingHost plain;
    const analysis::RunOutcome first = analysis::RunAnalysis(settings, plain);
    ASSERT_TRUE(first.completed) << first.detail;
    const std::map<std::string, std::string> before = filesNow();
    ASSERT_FALSE(readFile(folder / "contacts.csv").empty());
    ASSERT_NE(readFile(folder / "fusions.csv").find('\n'), std::string::npos);

    struct Stage {
        const char* name;
        std::string marker;    ///< the message line or file that starts it
        std::string nextFile;  ///< a file of a later stage that must not be begun; empty: none
    };
    const Stage stages[] = {
        {"the pair scan", "Calculating associations... ", "edges.csv"},
        {"the count file", "Writing output file... ", "edges.csv"},
        {"the percent file", "Calculating percent... ", "edges.csv"},
        {"the similarity file", "Writing results...", "edges.csv"},
        {"the herd file", "Writing herd results... ", "edges.csv"},
        {"the edges, nodes and graph, with a window", "edges.csv", "herd-list.csv"},
        {"the herd list", "herd-list.csv", "contacts.csv"},
        {"the contacts", "contacts.csv", "fusions.csv"},
        {"the fusions", "fusions.csv", ""},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        StoppingHost stopping(stage.marker);
        const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, stopping);
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.cause, base::Cause::Cancelled) << outcome.detail;
        EXPECT_GE(stopping.askedAfter(), 1);
        for (const std::string& note : stopping.notesAfter) {
            if (!stage.nextFile.empty()) {
                EXPECT_EQ(note.find(stage.nextFile), std::string::npos) << note;
            }
        }
        for (const std::string& line : stopping.lines) EXPECT_FALSE(line.starts_with("Completed at")) << line;
        EXPECT_EQ(filesNow(), before);
    }
}

TEST_F(StopInEveryStageTest, AStopAtAnyQuestionOnceTheHerdsAreWrittenLeavesTheEarlierRun) {
    // How often the run asks from the herd file on, the herd file's own questions included.
    StoppingHost counting("Writing herd results... ", std::numeric_limits<int>::max());
    const analysis::RunOutcome counted = analysis::RunAnalysis(settings, counting);
    ASSERT_TRUE(counted.completed) << counted.detail;
    const int questions = counting.askedAfter();
    const std::map<std::string, std::string> before = filesNow();
    ASSERT_GT(questions, 10);
    for (int k = 1; k <= questions; ++k) {
        SCOPED_TRACE(k);
        StoppingHost stopping("Writing herd results... ", k);
        const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, stopping);
        ASSERT_EQ(outcome.cause, base::Cause::Cancelled) << outcome.detail;
        ASSERT_EQ(filesNow(), before);
    }
}

}  // namespace
}  // namespace kelvo::network
