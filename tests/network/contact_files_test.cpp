#include "network/contact_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/run.h"
#include "base/system_calls.h"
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

/// A run of kStudy, written into `folder`, that writes the contact files of `outputs`.
analysis::RunOutcome runStudy(const TempFolder& folder, const ContactOutputs& outputs, const std::string& window,
                              base::SystemCalls* calls = nullptr) {
    writeFile(folder / "study.csv", kStudy);
    analysis::RunSettings settings;
    settings.inputPath = folder / "study.csv";
    settings.workingFolder = folder.path();
    settings.spatialText = "10";
    settings.temporalText = "0";
    settings.timeWindowText = window;
    settings.systemCalls = calls;
    settings.observers.push_back(std::make_shared<ContactFiles>(outputs));
    RecordingHost host;
    return analysis::RunAnalysis(settings, host);
}

Written runWith(ContactOutputs outputs, const std::string& window = "20m") {
    TempFolder folder;
    outputs.contacts = folder / "contacts.csv";
    outputs.fusions = folder / "fusions.csv";
    const analysis::RunOutcome outcome = runStudy(folder, outputs, window);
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

TEST(ContactFiles, EventsFoundAsTheDatesComeEqualThoseOfAllContactsAtOnce) {
    // Random studies whose dates follow their instants, each date a day: events span
    // midnight at large gaps, and many pairs meet on many dates.
    std::mt19937 random(17);
    for (int study = 0; study < 20; ++study) {
        SCOPED_TRACE(study);
        std::string text = "ID,Date,ID2,X,Y,Time\n";
        const int individuals = 3 + study % 5;
        for (int day = 1; day <= 4; ++day) {
            for (int fix = 0; fix < 150; ++fix) {
                char line[96];
                const int minute = static_cast<int>(random() % (24 * 60));
                std::snprintf(line, sizeof line, "%d,%d,0,%d,%d,2020-01-0%dT%02d:%02d:%02dZ\n",
                              1 + static_cast<int>(random() % static_cast<unsigned>(individuals)), day,
                              static_cast<int>(random() % 30), static_cast<int>(random() % 30), day, minute / 60,
                              minute % 60, static_cast<int>(random() % 60));
                text += line;
            }
        }
        const analysis::InputRead read = analysis::readInputText(text, "in.csv", ".");
        ASSERT_FALSE(read.firstPassError);
        const analysis::PairingRule rule = analysis::timeWindowRule("30m");
        for (const std::int64_t gapMs :
             {std::int64_t{60'000}, std::int64_t{2 * 3'600'000}, std::int64_t{30 * 3'600'000}}) {
            for (const std::uint64_t least : {1u, 3u}) {
                FusionSeries asTheyCome(read.table, gapMs, least);
                std::vector<analysis::Contact> all;
                analysis::scanContacts(read.table, 12, rule, [&](const std::vector<analysis::Contact>& date) {
                    asTheyCome.add(date);
                    all.insert(all.end(), date.begin(), date.end());
                });
                const std::vector<FusionEvent> expected = fusionEvents(read.table, all, gapMs, least);
                const std::vector<FusionEvent> got = asTheyCome.finish();
                if (least == 1) {
                    ASSERT_FALSE(expected.empty());
                }
                ASSERT_EQ(got.size(), expected.size());
                for (std::size_t k = 0; k < got.size(); ++k) {
                    EXPECT_EQ(std::tie(got[k].first, got[k].second, got[k].startMs, got[k].endMs, got[k].contacts),
                              std::tie(expected[k].first, expected[k].second, expected[k].startMs, expected[k].endMs,
                                       expected[k].contacts));
                    EXPECT_EQ(got[k].minDistance, expected[k].minDistance);
                    EXPECT_EQ(got[k].distanceSum, expected[k].distanceSum);
                }
            }
        }
    }
}

TEST(ContactFiles, AFullDiskNamesTheContactFile) {
    TempFolder folder;
    struct FullAfterTheResults : base::SystemCalls {
        ssize_t write(int fd, const void* data, std::size_t size) override {
            if (std::string_view(static_cast<const char*>(data), size).starts_with(kContactHeader)) {
                errno = ENOSPC;
                return -1;
            }
            return base::SystemCalls::write(fd, data, size);
        }
    } full;
    ContactOutputs outputs;
    outputs.contacts = folder / "contacts.csv";
    const analysis::RunOutcome outcome = runStudy(folder, outputs, "20m", &full);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.detail, "cannot write \"" + outputs.contacts.string() + "\": No space left on device");
}

}  // namespace
}  // namespace kelvo::network
