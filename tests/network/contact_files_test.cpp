/*
 * Tests the contact and fusion files that ContactFiles writes as an observer of an analysis run.
 * runStudy writes a study CSV and runs RunAnalysis with a spatial threshold of 10, a temporal
 * value of 0 and the given time window; runWith does this in a fresh folder and reads both files
 * back. Small fixed studies check exact rows, gaps, windows and the ends of fusion events. Random
 * studies check the fusion file against referenceFusions, a direct build from the definition, and
 * check FusionSeries fed date by date against fusionEventsOfPairs. Further tests cover the median
 * fix interval, the default gap, the notices of a run and a failed write.
 */
#include "network/contact_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/run.h"
#include "base/system_calls.h"
#include "base/timestamp.h"
#include "network/null_accumulators.h"
#include "network/simultaneous_fixes.h"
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

// The full text of the contact file and the fusion file written by one run.
struct Written {
    std::string contacts;
    std::string fusions;
};

/// A run of `study` (kStudy when empty), written into `folder`, that writes the contact
/// files of `outputs`; `notices` gets what the run tells of them.
analysis::RunOutcome runStudy(const TempFolder& folder, const ContactOutputs& outputs, const std::string& window,
                              base::SystemCalls* calls = nullptr, const std::string& study = "",
                              std::vector<std::string>* notices = nullptr) {
    // An empty `study` selects kStudy, so callers that only vary options share the same fixes.
    writeFile(folder / "study.csv", study.empty() ? kStudy : study);
    analysis::RunSettings settings;
    settings.inputPath = folder / "study.csv";
    settings.workingFolder = folder.path();
    // The threshold is inclusive in the rows below: 7 and 8 at exactly 10 units still make a
    // contact.
    settings.spatialText = "10";
    settings.temporalText = "0";
    settings.timeWindowText = window;
    settings.systemCalls = calls;
    // The observer is held through a shared pointer here so its notices can still be read after
    // RunAnalysis returns.
    const auto files = std::make_shared<ContactFiles>(outputs);
    settings.observers.push_back(files);
    RecordingHost host;
    analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    if (notices) *notices = files->notices();
    return outcome;
}

// Each call uses its own temporary folder and sets both output paths itself, so any paths in
// `outputs` are replaced; a run that does not complete fails the test with its detail.
Written runWith(ContactOutputs outputs, const std::string& window = "20m", const std::string& study = "",
                std::vector<std::string>* notices = nullptr) {
    TempFolder folder;
    outputs.contacts = folder / "contacts.csv";
    outputs.fusions = folder / "fusions.csv";
    const analysis::RunOutcome outcome = runStudy(folder, outputs, window, nullptr, study, notices);
    EXPECT_TRUE(outcome.completed) << outcome.detail;
    return {readFile(folder / "contacts.csv"), readFile(folder / "fusions.csv")};
}

TEST(ContactFiles, ListEachCountingFixPairOfTwoIndividualsInTimeOrder) {
    // 08:30+02:30 is 06:00Z, so 7 and 9 meet at one instant 5 units apart. 8's fix at 00:20:01 is
    // one second beyond the 20-minute window and pairs with nothing. 9's only fix on date 3 has no
    // partner on that date.
    const Written written = runWith({});
    EXPECT_EQ(written.contacts,
              "ID1,ID2,date,time1,time2,distance\n"
              "7,8,1,2020-01-01T00:00:00Z,2020-01-01T00:20:00Z,10\n"
              "7,9,1,2020-01-01T06:00:00Z,2020-01-01T06:00:00Z,5\n"
              "7,9,1,2020-01-01T06:30:00Z,2020-01-01T06:40:00Z,0\n"
              "7,8,2,2020-01-01T23:55:00Z,2020-01-02T00:05:00.500Z,0\n");
    // Each fix pair is a moment of its own. The default gap is three times the median
    // interval between fixes (1 s, 30 min, 40 min, 6 h: 30 min): 7 and 9 stay together
    // 40 minutes.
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
    // A moment joins the open event when it comes at most the gap after the event's last moment,
    // so 40 minutes from 06:00 to 06:40 joins at a gap of exactly 40 minutes and splits one
    // millisecond below it.
    const std::vector<Case> cases = {
        // Moments together 40 minutes apart, and not seen apart between: one event at a
        // gap of exactly 40 minutes, two below it.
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
        // Only the rows after kFusionHeader change between cases, so each expectation is built on
        // that header.
        EXPECT_EQ(runWith(outputs).fusions, std::string(kFusionHeader) + c.events) << c.gapMs << " " << c.least;
    }
}

TEST(ContactFiles, ANarrowerWindowKeepsOnlyTheCloserPairs) {
    // The 7 and 8 pair of date 1, exactly 20 minutes apart, falls outside a 19-minute window;
    // their date-2 pair, 10.5 minutes apart, stays.
    EXPECT_EQ(runWith({}, "19m").contacts,
              "ID1,ID2,date,time1,time2,distance\n"
              "7,9,1,2020-01-01T06:00:00Z,2020-01-01T06:00:00Z,5\n"
              "7,9,1,2020-01-01T06:30:00Z,2020-01-01T06:40:00Z,0\n"
              "7,8,2,2020-01-01T23:55:00Z,2020-01-02T00:05:00.500Z,0\n");
}

// Individuals 1 and 2 under a spatial threshold of 10 and a window of 5 minutes.
TEST(ContactFiles, AnEventEndsWhenThePairIsSeenApartAndBridgesOnlyTheGapsInItsFixes) {
    // Moments together at 00:00 at distance 3 and at 00:10 at distance 4; againAt30 adds one at
    // 00:30 at distance 5.
    const std::string together =
        "1,1,0,0,0,2020-01-01T00:00:00Z\n"
        "2,1,0,0,3,2020-01-01T00:00:00Z\n"
        "1,1,0,0,0,2020-01-01T00:10:00Z\n"
        "2,1,0,4,0,2020-01-01T00:10:00Z\n";
    const std::string againAt30 =
        "1,1,0,0,0,2020-01-01T00:30:00Z\n"
        "2,1,0,3,4,2020-01-01T00:30:00Z\n";
    const std::string twoEvents =
        "1,2,2020-01-01T00:00:00Z,2020-01-01T00:10:00Z,600,2,3,3.5\n"
        "1,2,2020-01-01T00:30:00Z,2020-01-01T00:30:00Z,0,1,5,5\n";
    // One event over all three moments: 1800 s, 3 contacts, least distance 3, mean (3 + 4 + 5) / 3
    // = 4.
    const std::string oneEvent = "1,2,2020-01-01T00:00:00Z,2020-01-01T00:30:00Z,1800,3,3,4\n";
    struct Case {
        const char* what;
        std::string study;
        std::int64_t gapMs;
        std::string events;
    };
    // With a 5-minute window, a fix pairs only with one close in time. A pair seen apart ends an
    // event even within the gap, whereas a fix of one individual with no partner in the window
    // breaks nothing. Where a fix could pair with two others, only the nearer in time counts.
    // Across dates the moments are taken in order of instants, not dates.
    const std::vector<Case> cases = {
        {"seen apart at one simultaneous moment, within the gap",
         together +
             "1,1,0,0,0,2020-01-01T00:20:00Z\n"
             "2,1,0,50,0,2020-01-01T00:20:00Z\n" +
             againAt30,
         3'600'000, twoEvents},
        {"apart only at a fix the other is not paired with", together + "2,1,0,50,0,2020-01-01T00:20:00Z\n" + againAt30,
         20 * 60'000, oneEvent},
        {"2 not fixed at 00:20, 20 minutes between moments together, within the gap",
         together + "1,1,0,0,0,2020-01-01T00:20:00Z\n" + againAt30, 20 * 60'000, oneEvent},
        {"2 not fixed at 00:20, beyond the gap", together + "1,1,0,0,0,2020-01-01T00:20:00Z\n" + againAt30,
         20 * 60'000 - 1, twoEvents},
        {"two fix pairs within the window and the threshold are one moment",
         "1,1,0,0,0,2020-01-01T00:00:00Z\n"
         "2,1,0,0,0,2020-01-01T00:01:00Z\n"
         "2,1,0,0,0,2020-01-01T00:03:00Z\n",
         3'600'000, "1,2,2020-01-01T00:01:00Z,2020-01-01T00:01:00Z,0,1,0,0\n"},
        {"a fix pair within the threshold is no moment when the fix nearer in time is apart",
         "1,1,0,0,0,2020-01-01T00:00:00Z\n"
         "2,1,0,50,0,2020-01-01T00:00:00Z\n"
         "2,1,0,0,0,2020-01-01T00:04:00Z\n",
         3'600'000, ""},
        {"an event across midnight, dates following the instants",
         "1,1,0,0,0,2020-01-01T23:50:00Z\n"
         "2,1,0,0,0,2020-01-01T23:50:00Z\n"
         "1,2,0,0,0,2020-01-02T00:10:00Z\n"
         "2,2,0,0,6,2020-01-02T00:10:00Z\n",
         30 * 60'000, "1,2,2020-01-01T23:50:00Z,2020-01-02T00:10:00Z,1200,2,0,3\n"},
        {"seen apart at the new date's first moment",
         "1,1,0,0,0,2020-01-01T23:50:00Z\n"
         "2,1,0,0,0,2020-01-01T23:50:00Z\n"
         "1,2,0,0,0,2020-01-02T00:00:00Z\n"
         "2,2,0,0,60,2020-01-02T00:00:00Z\n"
         "1,2,0,0,0,2020-01-02T00:10:00Z\n"
         "2,2,0,0,6,2020-01-02T00:10:00Z\n",
         30 * 60'000,
         "1,2,2020-01-01T23:50:00Z,2020-01-01T23:50:00Z,0,1,0,0\n"
         "1,2,2020-01-02T00:10:00Z,2020-01-02T00:10:00Z,0,1,6,6\n"},
        {"apart on a date of no contact, between two of the pair's dates",
         "1,1,0,0,0,2020-01-01T22:00:00Z\n"
         "2,1,0,0,0,2020-01-01T22:00:00Z\n"
         "1,2,0,0,0,2020-01-02T10:00:00Z\n"
         "2,2,0,90,0,2020-01-02T10:00:00Z\n"
         "1,3,0,0,0,2020-01-03T08:00:00Z\n"
         "2,3,0,0,0,2020-01-03T08:00:00Z\n",
         48 * 3'600'000,
         "1,2,2020-01-01T22:00:00Z,2020-01-01T22:00:00Z,0,1,0,0\n"
         "1,2,2020-01-03T08:00:00Z,2020-01-03T08:00:00Z,0,1,0,0\n"},
        {"dates that do not follow the instants: the moments in time order",
         "1,2,0,0,0,2020-01-01T22:00:00Z\n"
         "2,2,0,0,0,2020-01-01T22:00:00Z\n"
         "1,1,0,0,0,2020-01-02T10:00:00Z\n"
         "2,1,0,90,0,2020-01-02T10:00:00Z\n"
         "1,2,0,0,0,2020-01-03T08:00:00Z\n"
         "2,2,0,0,0,2020-01-03T08:00:00Z\n",
         48 * 3'600'000,
         "1,2,2020-01-01T22:00:00Z,2020-01-01T22:00:00Z,0,1,0,0\n"
         "1,2,2020-01-03T08:00:00Z,2020-01-03T08:00:00Z,0,1,0,0\n"},
    };
    // Every case uses the same header and a 5-minute window; only the fixes and the gap change.
    for (const Case& c : cases) {
        ContactOutputs outputs;
        outputs.fusionGapMs = c.gapMs;
        EXPECT_EQ(runWith(outputs, "5m", "ID,Date,ID2,X,Y,Time\n" + c.study).fusions,
                  std::string(kFusionHeader) + c.events)
            << c.what;
    }
}

/// A study of `individuals` with random fixes on five days, close enough to meet and part
/// often, some at one instant, but on the third day far apart; with `datesOfTheDays` each
/// day a date, else dates at random.
std::string randomStudy(std::mt19937& random, int individuals, bool datesOfTheDays) {
    std::string text = "ID,Date,ID2,X,Y,Time\n";
    for (int day = 1; day <= 5; ++day) {
        // Fixes spread over 30 units against a threshold of 10 meet and part often; on day 3 the
        // spread of 3000 keeps nearly every pair apart.
        const unsigned spread = day == 3 ? 3000 : 30;
        for (int fix = 0; fix < 120; ++fix) {
            char line[96];
            // A random minute of the day with seconds of 0, 15, 30 or 45 makes some fixes of
            // different individuals fall on one instant.
            const int minute = static_cast<int>(random() % (24 * 60));
            // Random dates from 1 to 3 no longer follow the days, which sends the code under test
            // down its other way of finding events.
            const int date = datesOfTheDays ? day : 1 + static_cast<int>(random() % 3);
            std::snprintf(line, sizeof line, "%d,%d,0,%d,%d,2020-01-0%dT%02d:%02d:%02dZ\n",
                          1 + static_cast<int>(random() % static_cast<unsigned>(individuals)), date,
                          static_cast<int>(random() % spread), static_cast<int>(random() % spread), day, minute / 60,
                          minute % 60, static_cast<int>(random() % 4) * 15);
            text += line;
        }
    }
    return text;
}

/// The fusion file by the definition, straight: every pair's simultaneous fixes of every
/// date, the pair's moments in order of time, date and pairing, an event from a moment
/// together to the last before a moment apart or a moment together beyond the gap.
std::string referenceFusions(const analysis::RecordTable& table, std::int32_t threshold, std::int64_t windowMs,
                             std::int64_t gapMs, std::uint64_t least) {
    // One fix pair of the two individuals: `at` is the later fix time, `place` is the pair's index
    // within its date's pairing and serves only to keep sorting stable.
    struct Moment {
        std::int64_t at;
        std::int32_t date;
        std::size_t place;
        double distance;
        bool together;
    };
    std::vector<FusionEvent> events;
    // The distinct dates of the table, in ascending order.
    std::vector<std::int32_t> dates(table.date);
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    // The records of one individual on one date in time order; the stable sort keeps the file
    // order of fixes at one instant. Individuals are numbered from 1, matching `position` and the
    // 1-based lookup into `individuals` below.
    const auto track = [&](std::int32_t individual, std::int32_t date) {
        std::vector<std::uint32_t> records;
        for (std::uint32_t r = 0; r < table.recordCount(); ++r) {
            if (table.position[r] == individual && table.date[r] == date) records.push_back(r);
        }
        std::stable_sort(records.begin(), records.end(),
                         [&](std::uint32_t p, std::uint32_t q) { return table.time[p] < table.time[q]; });
        return records;
    };
    const auto u = static_cast<std::int32_t>(table.individualCount());
    for (std::int32_t a = 1; a <= u; ++a) {
        for (std::int32_t b = a + 1; b <= u; ++b) {
            std::vector<Moment> moments;
            for (const std::int32_t date : dates) {
                const std::vector<std::uint32_t> ra = track(a, date), rb = track(b, date);
                std::vector<std::int64_t> ta, tb;
                for (const std::uint32_t r : ra) ta.push_back(table.time[r]);
                for (const std::uint32_t r : rb) tb.push_back(table.time[r]);
                std::vector<SimultaneousFix> pairs;
                // The pairs index into ta and tb, and are mapped back to records through ra and
                // rb.
                pairSimultaneousFixes(ta.data(), ta.size(), tb.data(), tb.size(), windowMs, pairs);
                for (std::size_t k = 0; k < pairs.size(); ++k) {
                    const std::uint32_t p = ra[pairs[k].first], q = rb[pairs[k].second];
                    const double dx = table.x[p] - table.x[q], dy = table.y[p] - table.y[q];
                    const double squared = dx * dx + dy * dy;
                    // Comparing squared values keeps the threshold inclusive without rounding from
                    // the square root: a distance of exactly 10 against 10 counts as together.
                    moments.push_back({std::max(table.time[p], table.time[q]), date, k, std::sqrt(squared),
                                       squared <= double(threshold) * threshold});
                }
            }
            // Sorting by instant first, then date and pairing, puts the moments in time order even
            // when dates do not follow the instants.
            std::sort(moments.begin(), moments.end(), [](const Moment& x, const Moment& y) {
                return std::tie(x.at, x.date, x.place) < std::tie(y.at, y.date, y.place);
            });
            std::optional<FusionEvent> open;
            const auto end = [&] {
                if (open && open->contacts >= least) events.push_back(*open);
                open.reset();
            };
            for (const Moment& m : moments) {
                // An event closes at a moment apart, or before a moment together that comes more
                // than gapMs after its end; in both cases it is kept only with at least `least`
                // contacts.
                if (!m.together || (open && m.at - open->endMs > gapMs)) end();
                if (!m.together) continue;
                if (!open) open = FusionEvent{a, b, m.at, m.at, 0, m.distance, 0};
                open->endMs = m.at;
                ++open->contacts;
                open->minDistance = std::min(open->minDistance, m.distance);
                open->distanceSum += m.distance;
            }
            end();
        }
    }
    // Events are listed by start, then by pair; the stable sort keeps the found order among full
    // ties.
    std::stable_sort(events.begin(), events.end(), [](const FusionEvent& x, const FusionEvent& y) {
        return std::tie(x.startMs, x.first, x.second) < std::tie(y.startMs, y.first, y.second);
    });
    std::string text(kFusionHeader);
    for (const FusionEvent& e : events) {
        const auto instant = [](std::int64_t ms) {
            return base::utcInstantText(base::Instant{std::chrono::milliseconds{ms}});
        };
        // Rows are formatted as the fusion file formats them: individual ids, UTC instants,
        // duration in seconds from milliseconds, and distances through shortestText.
        text += std::to_string(table.individuals[static_cast<std::size_t>(e.first - 1)].id) + ',' +
                std::to_string(table.individuals[static_cast<std::size_t>(e.second - 1)].id) + ',' +
                instant(e.startMs) + ',' + instant(e.endMs) + ',' +
                shortestText(static_cast<double>(e.endMs - e.startMs) / 1000.0) + ',' + std::to_string(e.contacts) +
                ',' + shortestText(e.minDistance) + ',' + shortestText(e.distanceSum / double(e.contacts)) + '\n';
    }
    return text;
}

TEST(ContactFiles, FusionsOfRandomStudiesAreThoseOfTheDefinition) {
    // A fixed seed makes every run of the test draw the same 16 studies, alternating the two date
    // modes over 3 to 6 individuals.
    std::mt19937 random(23);
    for (int study = 0; study < 16; ++study) {
        SCOPED_TRACE(study);
        const bool datesOfTheDays = study % 2 == 0;
        const std::string text = randomStudy(random, 3 + study % 4, datesOfTheDays);
        const analysis::InputRead read = analysis::readInputText(text, "in.csv", ".");
        ASSERT_FALSE(read.firstPassError);
        // The check makes sure each mode of randomStudy really produces the kind of dates it is
        // meant to produce.
        ASSERT_EQ(datesFollowInstants(read.table), datesOfTheDays);  // both ways of finding events
        for (const std::int64_t gapMs :
             {std::int64_t{60'000}, std::int64_t{2 * 3'600'000}, std::int64_t{30 * 3'600'000}}) {
            for (const std::uint64_t least : {1u, 3u}) {
                ContactOutputs outputs;
                outputs.fusionGapMs = gapMs;
                outputs.fusionMinContacts = least;
                // The threshold of 10 and window of 30 minutes match the "10" and "30m" that
                // runStudy passes to the run.
                const std::string expected = referenceFusions(read.table, 10, 30 * 60'000, gapMs, least);
                // With `least` at 1 the reference must find events, so the comparison never passes
                // on two header-only files.
                if (least == 1) {
                    ASSERT_NE(expected, kFusionHeader);
                }
                TempFolder folder;
                outputs.fusions = folder / "fusions.csv";
                std::vector<std::string> notices;
                ASSERT_TRUE(runStudy(folder, outputs, "30m", nullptr, text, &notices).completed);
                EXPECT_EQ(readFile(folder / "fusions.csv"), expected) << gapMs << " " << least;
            }
        }
    }
}

TEST(ContactFiles, EventsFoundAsTheDatesComeEqualThoseOfEveryDateAtOnce) {
    std::mt19937 random(17);
    for (int study = 0; study < 12; ++study) {
        SCOPED_TRACE(study);
        const analysis::InputRead read =
            analysis::readInputText(randomStudy(random, 3 + study % 5, true), "in.csv", ".");
        ASSERT_FALSE(read.firstPassError);
        const analysis::PairingRule rule = analysis::timeWindowRule("30m");
        for (const std::int64_t gapMs : {std::int64_t{60'000}, std::int64_t{30 * 3'600'000}}) {
            for (const std::uint64_t least : {1u, 3u}) {
                // Events built as scanContacts hands over each date's contacts must equal those
                // built afterwards from every pair that met, here with a threshold of 12.
                FusionSeries asTheyCome(read.table, 12, rule.windowMs, gapMs, least);
                std::vector<std::pair<std::int32_t, std::int32_t>> met;
                analysis::scanContacts(read.table, 12, rule, [&](const std::vector<analysis::Contact>& date) {
                    asTheyCome.add(date);
                    for (const analysis::Contact& c : date) {
                        // `met` records the individuals of every contact in the order found, so a
                        // pair may be listed many times.
                        met.emplace_back(read.table.position[c.first], read.table.position[c.second]);
                    }
                });
                const FusionEvents expected = fusionEventsOfPairs(read.table, 12, rule.windowMs, gapMs, least, met);
                const FusionEvents got = asTheyCome.finish();
                if (least == 1) {
                    ASSERT_FALSE(expected.events.empty());
                }
                // Besides the events, the count found and the most contacts of any event must
                // agree.
                EXPECT_EQ(std::tie(got.found, got.mostContacts), std::tie(expected.found, expected.mostContacts));
                ASSERT_EQ(got.events.size(), expected.events.size());
                for (std::size_t k = 0; k < got.events.size(); ++k) {
                    const FusionEvent& g = got.events[k];
                    const FusionEvent& e = expected.events[k];
                    // The distances and their sums are doubles compared exactly, so both ways must
                    // add the same distances in the same order.
                    EXPECT_EQ(
                        std::tie(g.first, g.second, g.startMs, g.endMs, g.contacts, g.minDistance, g.distanceSum),
                        std::tie(e.first, e.second, e.startMs, e.endMs, e.contacts, e.minDistance, e.distanceSum));
                }
            }
        }
    }
}

TEST(ContactFiles, TheMedianIntervalBetweenFixesOfADate) {
    struct Case {
        const char* what;
        std::string fixes;
        std::int64_t medianMs;
    };
    const std::vector<Case> cases = {
        {"10, 30 and 20 minutes",
         "1,1,0,0,0,2020-01-01T00:00:00Z\n1,1,0,0,0,2020-01-01T00:10:00Z\n1,1,0,0,0,2020-01-01T00:40:00Z\n"
         "2,1,0,0,0,2020-01-01T00:00:00Z\n2,1,0,0,0,2020-01-01T00:20:00Z\n",
         20 * 60'000},
        {"of two, the shorter",
         "1,1,0,0,0,2020-01-01T00:00:00Z\n1,1,0,0,0,2020-01-01T00:10:00Z\n"
         "1,1,0,0,0,2020-01-01T00:40:00Z\n",
         10 * 60'000},
        {"a fix repeated at one instant is no interval",
         "1,1,0,0,0,2020-01-01T00:00:00Z\n1,1,0,5,0,2020-01-01T00:00:00Z\n1,1,0,0,0,2020-01-01T00:10:00Z\n",
         10 * 60'000},
        {"no interval across dates, nor between individuals",
         "1,1,0,0,0,2020-01-01T23:50:00Z\n1,2,0,0,0,2020-01-02T00:05:00Z\n2,2,0,0,0,2020-01-02T00:06:00Z\n", 0},
    };
    for (const Case& c : cases) {
        const analysis::InputRead read = analysis::readInputText("ID,Date,ID2,X,Y,Time\n" + c.fixes, "in.csv", ".");
        ASSERT_FALSE(read.firstPassError) << c.what;
        EXPECT_EQ(medianFixIntervalMs(read.table), c.medianMs) << c.what;
    }
    // The default gap is three times the median but never less than the window: 3 × 20 min = 60
    // min against a 5-minute window; against a 2-hour window, 2 hours. A median of 0 gives the
    // window.
    EXPECT_EQ(defaultFusionGap(20 * 60'000, 5 * 60'000), 60 * 60'000);
    EXPECT_EQ(defaultFusionGap(20 * 60'000, 2 * 3'600'000), 2 * 3'600'000);  // never less than the window
    EXPECT_EQ(defaultFusionGap(0, 5 * 60'000), 5 * 60'000);
}

TEST(ContactFiles, TheRunTellsTheGapItTookAndWhyNoEventIsListed) {
    struct Case {
        const char* what;
        std::string window;
        std::int64_t gapMs;
        std::uint64_t least;
        std::vector<std::string> notices;
        std::string study = "";  // kStudy
    };
    const std::string median = "the median interval of 30m between an individual's successive fixes of a date";
    // A given gap brings no notice. The default of 3 × 30 min is 90m, and a 2h window is longer
    // than that. With 3 contacts asked and at most 2 found, no event is listed. In the last study
    // the only pair is 50 units apart, beyond the threshold of 10.
    const std::vector<Case> cases = {
        {"a gap given", "20m", 40 * 60'000, 1, {}},
        {"the default", "20m", 0, 1, {"Fusion gap 90m: three times " + median}},
        {"the window when longer", "2h", 0, 1, {"Fusion gap 2h: the time window, longer than three times " + median}},
        {"events too short",
         "20m",
         40 * 60'000,
         3,
         {"The fusion file lists no event: the longest has 2 moments together, fewer than the 3 asked for"}},
        {"no moment together",
         "20m",
         40 * 60'000,
         1,
         {"The fusion file lists no event: no two individuals were within the spatial threshold at a simultaneous "
          "pair of fixes"},
         "ID,Date,ID2,X,Y,Time\n1,1,0,0,0,2020-01-01T00:00:00Z\n2,1,0,50,0,2020-01-01T00:00:00Z\n"},
    };
    for (const Case& c : cases) {
        ContactOutputs outputs;
        outputs.fusionGapMs = c.gapMs;
        outputs.fusionMinContacts = c.least;
        std::vector<std::string> notices;
        runWith(outputs, c.window, c.study, &notices);
        EXPECT_EQ(notices, c.notices) << c.what;
    }
}

TEST(ContactFiles, AFullDiskNamesTheContactFile) {
    TempFolder folder;
    struct FullAfterTheResults : base::SystemCalls {
        // Any write that begins with the contact header fails with ENOSPC; all other writes go
        // through to the real calls.
        ssize_t write(int fd, const void* data, std::size_t size) override {
            if (std::string_view(static_cast<const char*>(data), size).starts_with(kContactHeader)) {
                errno = ENOSPC;
                return -1;
            }
            return base::SystemCalls::write(fd, data, size);
        }
    } full;
    // Only the contact file is asked for, so the failed write can only be that file's.
    ContactOutputs outputs;
    outputs.contacts = folder / "contacts.csv";
    const analysis::RunOutcome outcome = runStudy(folder, outputs, "20m", &full);
    EXPECT_FALSE(outcome.completed);
    // The run does not complete, and its detail names the contact file's path with the system's
    // text for ENOSPC.
    EXPECT_EQ(outcome.detail, "cannot write \"" + outputs.contacts.string() + "\": No space left on device");
}

}  // namespace
}  // namespace kelvo::network
