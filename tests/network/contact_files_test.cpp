#include "network/contact_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/run.h"
#include "tests/support/test_support.h"

namespace kelvo::network {
namespace {

using testing_support::readFile;
using testing_support::RecordingHost;
using testing_support::TempFolder;
using testing_support::writeFile;

// Individuals 7, 8, 9. 8's first fix is exactly 20 minutes and exactly 10 units from 7's
// first, its second one second later. 9 meets 7 at one instant 5 units away and again
// ten minutes after 7 left the spot; 7 and 8 meet again across midnight, on one date.
const std::string kStudy =
    "ID,Date,ID2,X,Y,Time\n"
    "7,1,0,0,0,2020-01-01T00:00:00Z\n"
    "8,1,0,10,0,2020-01-01T00:20:00Z\n"
    "8,1,0,10,0,2020-01-01T00:20:01Z\n"
    "9,1,0,0,0,2020-01-01T06:00:00Z\n"
    "7,1,0,3,4,2020-01-01T08:30:00+02:30\n"
    "7,1,0,3,4,2020-01-01T06:30:00Z\n"
    "9,1,0,3,4,2020-01-01T06:40:00Z\n"
    "7,2,0,0,0,2020-01-01T23:55:00Z\n"
    "8,2,0,0,0,2020-01-02T00:05:00.500Z\n"
    "9,3,0,0,0,2020-01-01T23:55:00Z\n";

struct Written {
    std::string contacts;
    std::string fusions;
};

Written runWith(ContactOutputs outputs, const std::string& window = "20m") {
    TempFolder folder;
    writeFile(folder / "study.csv", kStudy);
    outputs.contacts = folder / "contacts.csv";
    outputs.fusions = folder / "fusions.csv";
    analysis::RunSettings settings;
    settings.inputPath = folder / "study.csv";
    settings.workingFolder = folder.path();
    settings.spatialText = "10";
    settings.temporalText = "0";
    settings.timeWindowText = window;
    settings.observers.push_back(std::make_shared<ContactFiles>(outputs));
    RecordingHost host;
    const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    EXPECT_TRUE(outcome.completed) << outcome.detail;
    return {readFile(folder / "contacts.csv"), readFile(folder / "fusions.csv")};
}

TEST(ContactFiles, ListEachCountingFixPairOfTwoIndividualsInTimeOrder) {
    const Written written = runWith({});
    EXPECT_EQ(written.contacts,
              "ID1,ID2,date,time1,time2,distance\n"
              "7,8,1,2020-01-01T00:00:00Z,2020-01-01T00:20:00Z,10\n"
              "7,9,1,2020-01-01T06:00:00Z,2020-01-01T06:00:00Z,5\n"
              "7,9,1,2020-01-01T06:30:00Z,2020-01-01T06:40:00Z,0\n"
              "7,8,2,2020-01-01T23:55:00Z,2020-01-02T00:05:00.500Z,0\n");
    // The default gap is four times the window: 7 and 9 stay together 40 minutes.
    EXPECT_EQ(written.fusions,
              "ID1,ID2,start,end,duration_s,contacts,min_distance,mean_distance\n"
              "7,8,2020-01-01T00:20:00Z,2020-01-01T00:20:00Z,0,1,10,10\n"
              "7,9,2020-01-01T06:00:00Z,2020-01-01T06:40:00Z,2400,2,0,2.5\n"
              "7,8,2020-01-02T00:05:00.500Z,2020-01-02T00:05:00.500Z,0,1,0,0\n");
}

TEST(ContactFiles, FusionsSplitAtTheGapAndLeaveOutShortEvents) {
    struct Case {
        std::int64_t gapMs;
        std::uint64_t least;
        std::string events;
    };
    const std::vector<Case> cases = {
        // 40 minutes apart: one event at a gap of exactly 40 minutes, two below it.
        {40 * 60 * 1000, 1,
         "7,8,2020-01-01T00:20:00Z,2020-01-01T00:20:00Z,0,1,10,10\n"
         "7,9,2020-01-01T06:00:00Z,2020-01-01T06:40:00Z,2400,2,0,2.5\n"
         "7,8,2020-01-02T00:05:00.500Z,2020-01-02T00:05:00.500Z,0,1,0,0\n"},
        {40 * 60 * 1000 - 1, 1,
         "7,8,2020-01-01T00:20:00Z,2020-01-01T00:20:00Z,0,1,10,10\n"
         "7,9,2020-01-01T06:00:00Z,2020-01-01T06:00:00Z,0,1,5,5\n"
         "7,9,2020-01-01T06:40:00Z,2020-01-01T06:40:00Z,0,1,0,0\n"
         "7,8,2020-01-02T00:05:00.500Z,2020-01-02T00:05:00.500Z,0,1,0,0\n"},
        // The two meetings of 7 and 8 are 23 h 45 min apart: apart at a gap of 23 hours,
        // each alone too short for events of two contacts.
        {23 * 3600 * 1000, 2, "7,9,2020-01-01T06:00:00Z,2020-01-01T06:40:00Z,2400,2,0,2.5\n"},
    };
    for (const Case& c : cases) {
        ContactOutputs outputs;
        outputs.fusionGapMs = c.gapMs;
        outputs.fusionMinContacts = c.least;
        EXPECT_EQ(runWith(outputs).fusions, std::string(kFusionHeader) + c.events) << c.gapMs << " " << c.least;
    }
}

TEST(ContactFiles, ANarrowerWindowKeepsOnlyTheCloserPairs) {
    EXPECT_EQ(runWith({}, "19m").contacts,
              "ID1,ID2,date,time1,time2,distance\n"
              "7,9,1,2020-01-01T06:00:00Z,2020-01-01T06:00:00Z,5\n"
              "7,9,1,2020-01-01T06:30:00Z,2020-01-01T06:40:00Z,0\n"
              "7,8,2,2020-01-01T23:55:00Z,2020-01-02T00:05:00.500Z,0\n");
}

}  // namespace
}  // namespace kelvo::network
