/*
 * Tests pairing fixes by a time window. With a PairingRule, scanAssociations counts and
 * scanContacts lists only fix pairs of one date that are within the spatial threshold and whose
 * instants lie at most the window apart. Both are checked on a small hand fixture and against
 * brute-force loops on crowded random studies, at one and three threads. The file also covers
 * reading the Time column as UTC milliseconds, the messages that refuse bad timed input, reading
 * and writing durations, and whole runs of the sample study with and without instants.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/association_matrix.h"
#include "analysis/contact_scan.h"
#include "analysis/input_reader.h"
#include "base/timestamp.h"
#include "tests/support/test_support.h"

namespace kelvo::analysis {
namespace {

using testing_support::readFile;
using testing_support::RecordingHost;
using testing_support::TempFolder;
using testing_support::writeFile;

// Instants and windows are whole milliseconds, so a minute is 60000 of them.
constexpr std::int64_t kMinute = 60 * 1000;

// Reads a study under the six-column header and expects both reading passes to succeed and the
// table to be marked timed; the streamed message is built only when the expectation fails, that is
// when there is an error to dereference.
RecordTable timedTable(const std::string& lines) {
    InputRead read = readInputText("ID,Date,ID2,X,Y,Time\n" + lines, "t.csv", ".");
    EXPECT_FALSE(read.firstPassError) << read.firstPassError->what();
    EXPECT_FALSE(read.secondPassError);
    EXPECT_TRUE(read.table.timed);
    return read.table;
}

// Rows are listed from individual 1 at index 0 while the matrix is indexed from 1; the size is
// asserted first so a wrong size stops before any out-of-range read.
void expectCounts(const CountMatrix& counts, const std::vector<std::vector<std::int32_t>>& rows) {
    ASSERT_EQ(counts.individuals(), rows.size());
    for (std::size_t a = 1; a <= rows.size(); ++a) {
        for (std::size_t b = 1; b <= rows.size(); ++b) EXPECT_EQ(counts(a, b), rows[a - 1][b - 1]) << a << "," << b;
    }
}

// Empty values and a null pointer fill the middle arguments, so only the threshold, the thread
// count and the window change between calls.
CountMatrix windowCounts(const RecordTable& table, std::int32_t threshold, std::int64_t windowMs,
                         unsigned threads = 1) {
    return scanAssociations(table, threshold, threads, {}, {}, nullptr, PairingRule{windowMs});
}

// Individuals 1, 2, 3 are A, B, C. B1 is exactly 20 minutes and exactly 10 units from A1,
// B2 one second later; C1 is where A1 was six hours before it, at the instant of A2; A3
// and B3 are ten minutes apart across midnight, on one date; C2 is on a date of its own.
const std::string kFixture =
    "1,1,0,0,0,2020-01-01T00:00:00Z\n"
    "2,1,0,10,0,2020-01-01T00:20:00Z\n"
    "2,1,0,10,0,2020-01-01T00:20:01Z\n"
    "3,1,0,0,0,2020-01-01T06:00:00Z\n"
    "1,1,0,3,4,2020-01-01T08:30:00+02:30\n"
    "1,2,0,0,0,2020-01-01T23:55:00Z\n"
    "2,2,0,0,0,2020-01-02T00:05:00.000Z\n"
    "3,3,0,0,0,2020-01-01T23:55:00Z\n";

TEST(TimeWindow, CountsOnlyFixPairsWithinTheWindowEdgesIncluded) {
    const RecordTable table = timedTable(kFixture);
    // With a 20-minute window, A1-B1 at exactly 20 minutes and 10 units counts in both orders
    // while B2, a second later, does not. The +02:30 offset puts A2 at 06:00Z, the instant of C1,
    // 5 units away. A3-B3 count though they straddle midnight. The diagonal counts each fix with
    // itself, so B gets 3 plus B1-B2 both ways, 5.
    expectCounts(windowCounts(table, 10, 20 * kMinute), {{3, 2, 1}, {2, 5, 0}, {1, 0, 2}});
    // Without a window every pair of a date is compared, as in a study without times.
    expectCounts(scanAssociations(table, 10), {{5, 5, 2}, {5, 5, 2}, {2, 2, 2}});
    // One millisecond less and A1-B1 falls out; a day-long window compares the whole date.
    expectCounts(windowCounts(table, 10, 20 * kMinute - 1), {{3, 1, 1}, {1, 5, 0}, {1, 0, 2}});
    // No two fixes sharing a date here are a day or more apart, so this matches the count without
    // a window.
    expectCounts(windowCounts(table, 10, 24 * 60 * kMinute), {{5, 5, 2}, {5, 5, 2}, {2, 2, 2}});
}

/// Every ordered fix pair of a date within the threshold and the window, the plain way.
CountMatrix naiveWindowCounts(const RecordTable& table, std::int32_t threshold, std::int64_t windowMs) {
    // Compares every ordered record pair, a record with itself included, so diagonals count fixes
    // and the off-diagonal entries come out symmetric.
    CountMatrix counts(table.individualCount(), 0);
    for (std::size_t i = 0; i < table.recordCount(); ++i) {
        for (std::size_t j = 0; j < table.recordCount(); ++j) {
            // The window is inclusive: a difference equal to it is kept, as the fixture's
            // 20-minute edge requires.
            if (table.date[i] != table.date[j] || std::llabs(table.time[i] - table.time[j]) > windowMs) continue;
            if (!withinThreshold(table.x[i], table.y[i], table.x[j], table.y[j], threshold)) continue;
            ++counts(static_cast<std::size_t>(table.position[i]), static_cast<std::size_t>(table.position[j]));
        }
    }
    return counts;
}

/// A random study crowded into few spots and hours on three dates.
struct CrowdedShape {
    int individuals;
    int spots;  ///< along X and along Y
    // Instants are drawn from midnight to this many hours later, both ends included.
    int hours;
    int fixes;
};

RecordTable crowdedTimedStudy(std::mt19937& random, const CrowdedShape& shape) {
    std::string lines;
    std::uniform_int_distribution<int> id(1, shape.individuals), date(1, 3), spot(0, shape.spots - 1),
        second(0, shape.hours * 3600);
    for (int k = 0; k < shape.fixes; ++k) {
        const int s = second(random);
        char time[32];
        // Splits the second of the day into hours, minutes and seconds, e.g. 3725 becomes
        // 01:02:05.
        std::snprintf(time, sizeof time, "2021-05-01T%02d:%02d:%02dZ", s / 3600, s / 60 % 60, s % 60);
        lines += std::to_string(id(random)) + "," + std::to_string(date(random)) + ",0," +
                 std::to_string(spot(random)) + "," + std::to_string(spot(random)) + "," + time + "\n";
    }
    return timedTable(lines);
}

TEST(TimeWindow, AgreesWithThePlainCountOnCrowdedRandomStudies) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 6; ++trial) {
        const RecordTable table = crowdedTimedStudy(random, {.individuals = 9, .spots = 61, .hours = 3, .fixes = 700});
        for (const std::int64_t window : {std::int64_t{1000}, 5 * kMinute, 61 * kMinute}) {
            // Thresholds are 0 on trials 0 and 3 and 9, 18 or 45 units otherwise, each crossed
            // with windows of one second, five minutes and an hour and a minute.
            const std::int32_t threshold = trial % 3 == 0 ? 0 : 9 * trial;
            const CountMatrix expected = naiveWindowCounts(table, threshold, window);
            // One and three threads must both give exactly the brute-force counts; ASSERT_EQ
            // leaves the test at the first differing entry.
            for (unsigned threads : {1u, 3u}) {
                const CountMatrix counts = windowCounts(table, threshold, window, threads);
                for (std::size_t a = 1; a <= table.individualCount(); ++a) {
                    for (std::size_t b = 1; b <= table.individualCount(); ++b) {
                        ASSERT_EQ(counts(a, b), expected(a, b))
                            << "trial " << trial << " window " << window << " pair " << a << "," << b;
                    }
                }
            }
        }
    }
}

/// The contacts are the record pairs of two individuals the plain comparison finds, each
/// once with its distance, in order of date, first instant, pair and second instant.
TEST(TimeWindow, ContactsAreEveryPassingPairOfTwoIndividualsOnCrowdedRandomStudies) {
    std::mt19937 random(11);
    std::size_t compared = 0;
    for (int trial = 0; trial < 4; ++trial) {
        const RecordTable table = crowdedTimedStudy(random, {.individuals = 7, .spots = 41, .hours = 2, .fixes = 600});
        for (const std::int64_t window : {std::int64_t{1000}, 7 * kMinute}) {
            // Threshold 0 on the first trial, then 12, 24 and 36 units.
            const std::int32_t threshold = trial == 0 ? 0 : 12 * trial;
            SCOPED_TRACE("trial " + std::to_string(trial) + " window " + std::to_string(window));
            using Key = std::tuple<std::int32_t, std::int64_t, std::int32_t, std::int32_t, std::int64_t, std::uint32_t,
                                   std::uint32_t>;
            // Each expected contact is keyed by date, first instant, first individual, second
            // individual, second instant and then the record indices, so sorting gives the order
            // the scan must deliver.
            std::vector<std::pair<Key, double>> expected;
            for (std::uint32_t i = 0; i < table.recordCount(); ++i) {
                for (std::uint32_t j = 0; j < table.recordCount(); ++j) {
                    // Keeping only pairs whose first individual's position is below the second's
                    // drops a record paired with itself and any two fixes of one individual, and
                    // takes each pair of records of two individuals once.
                    if (table.position[i] >= table.position[j] || table.date[i] != table.date[j] ||
                        std::llabs(table.time[i] - table.time[j]) > window ||
                        !withinThreshold(table.x[i], table.y[i], table.x[j], table.y[j], threshold)) {
                        continue;
                    }
                    // The distance is compared exactly, so the scan must produce the same double
                    // for it.
                    const double dx = table.x[j] - table.x[i], dy = table.y[j] - table.y[i];
                    expected.push_back(
                        {Key{table.date[i], table.time[i], table.position[i], table.position[j], table.time[j], i, j},
                         std::sqrt(dx * dx + dy * dy)});
                }
            }
            std::sort(expected.begin(), expected.end());
            std::vector<std::pair<Key, double>> found;
            scanContacts(table, threshold, PairingRule{window}, [&](const std::vector<Contact>& contacts) {
                for (const Contact& c : contacts) {
                    found.push_back({Key{table.date[c.first], table.time[c.first], table.position[c.first],
                                         table.position[c.second], table.time[c.second], c.first, c.second},
                                     c.distance});
                }
            });
            // found is never sorted, so the batches handed to the callback must already arrive in
            // key order.
            EXPECT_EQ(found, expected);
            compared += expected.size();
        }
    }
    // Guards against studies so sparse that two empty lists would pass the comparison.
    EXPECT_GT(compared, 1000u) << "the studies should be crowded enough to test the scan";
}

TEST(TimedStudy, ReadsTheInstantOfEachFixInUtc) {
    // The -03:30 offset moves the second fix 210 minutes later in UTC and its .25 adds 250 ms; the
    // third, quoted, padded with blanks and written without an offset, is read as UTC.
    const RecordTable table = timedTable(
        "1,1,0,0,0,2016-11-01T02:30:54Z\n"
        "1,1,0,0,0,2016-11-01T02:30:54.25-03:30\n"
        "2,1,0,0,0, \"2016-11-01T02:30:54\" \n");
    const std::int64_t base = 1477967454000;  // 2016-11-01T02:30:54Z
    EXPECT_EQ(table.time, (std::vector<std::int64_t>{base, base + 210 * kMinute + 250, base}));
}

TEST(TimedStudy, FiveColumnsAreReadAsBeforeWithoutTimes) {
    InputRead read = readInputText("ID,Date,ID2,X,Y\n1,1,0,0,0\n", "t.csv", ".");
    ASSERT_FALSE(read.firstPassError);
    EXPECT_FALSE(read.table.timed);
    EXPECT_TRUE(read.table.time.empty());
}

TEST(TimedStudy, RefusesWhatIsNotATimedStudyNamingLineAndItem) {
    struct Case {
        std::string text;
        std::string cause;
    };
    // Each message names the file and the line and, for records, the record number and field. A
    // sixth header column must be named Time, an impossible date such as 30 February is refused,
    // and an empty Time is reported apart from an unreadable one.
    const std::vector<Case> cases = {
        {"ID,Date,ID2,X,Y,When\n1,1,0,0,0,2020-01-01T00:00:00Z\n",
         "t.csv, line 1 (header): expected 5 items, found 6; a sixth column must be named Time, not \"When\""},
        {"ID,Date,ID2,X,Y,Time\n1,1,0,0,0\n", "t.csv, line 2 (record 1): expected 6 items, found 5"},
        {"ID,Date,ID2,X,Y,Time\n1,1,0,0,0,2020-01-01T00:00:00Z\n1,1,0,0,0,yesterday\n",
         "t.csv, line 3 (record 2), field Time: \"yesterday\" is not an instant (such as 2016-11-01T02:30:54Z)"},
        {"ID,Date,ID2,X,Y,Time\n1,1,0,0,0,2020-02-30T00:00:00Z\n",
         "t.csv, line 2 (record 1), field Time: \"2020-02-30T00:00:00Z\" is not an instant (such as "
         "2016-11-01T02:30:54Z)"},
        {"ID,Date,ID2,X,Y,Time\n1,1,0,0,0,\n", "t.csv, line 2 (record 1), field Time is empty"},
    };
    for (const Case& c : cases) {
        InputRead read = readInputText(c.text, "t.csv", ".");
        ASSERT_TRUE(read.firstPassError) << c.text;
        EXPECT_EQ(read.firstPassError->what(), c.cause);
    }
}

TEST(Duration, ReadsANumberAndAUnitInWholeMilliseconds) {
    struct Case {
        const char* text;
        std::int64_t ms;  // -1: refused
    };
    // A number, with an optional fraction that may start at the dot, directly followed by s, m or
    // h, with blanks around allowed. 0.0005s is half a millisecond and reads as 1, while 0.0004s
    // reads as 0. Zero is accepted here, and runs refuse it later. A missing unit, a sign, an
    // inner space, an exponent or a longer unit name is refused.
    const std::vector<Case> cases = {
        {"90s", 90000},
        {"20m", 20 * kMinute},
        {"2h", 120 * kMinute},
        {"1.5m", 90000},
        {".5s", 500},
        {"0.0005s", 1},
        {"0.0004s", 0},
        {" 24h ", 1440 * kMinute},
        {"20", -1},
        {"m", -1},
        {"-5s", -1},
        {"5 m", -1},
        {"1e3s", -1},
        {".s", -1},
        {"20min", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        const auto parsed = base::parseDuration(c.text);
        if (c.ms < 0) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->count(), c.ms) << c.text;
        }
    }
}

TEST(Duration, AWindowIsWrittenInAFormThatReadsBackToIt) {
    for (const std::int64_t ms :
         std::vector<std::int64_t>{1, 500, 1500, 90'000, 20 * kMinute, 90 * kMinute, 1440 * kMinute}) {
        // timeWindowRule must read each written text back to the same milliseconds, whichever unit
        // the text was written in.
        const std::string text = timeWindowText(PairingRule{ms});
        EXPECT_EQ(timeWindowRule(text).windowMs, ms) << text;
    }
    EXPECT_EQ(timeWindowText(PairingRule{20 * kMinute}), "20m");
    EXPECT_EQ(timeWindowText(PairingRule{1500}), "1.5s");
}

/// The sample study with an instant added to each line, an hour apart.
std::string withTimes(const std::string& study) {
    std::string out;
    std::size_t line = 0;
    for (std::size_t from = 0; from < study.size();) {
        std::size_t end = study.find('\n', from);
        if (end == std::string::npos) end = study.size();
        std::string text = study.substr(from, end - from);
        // Strips the CR of a CRLF line end so the instant is appended to the text itself and not
        // after the CR.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (line == 0) {
            out += text + ",Time\n";
        } else if (!text.empty()) {
            char time[40];
            std::snprintf(time, sizeof time, ",2010-01-%02zuT%02zu:00:00Z\n", 1 + line / 24 % 28, line % 24);
            out += text + time;
        }
        ++line;
        from = end + 1;
    }
    return out;
}

// Writes the study as study.csv in the folder and runs with spatial text 100 and temporal text 50;
// an empty window text runs with no window, as the plain study's successful run shows.
RunOutcome runIn(const TempFolder& folder, const std::string& study, const std::string& window = "") {
    RunSettings settings;
    settings.inputPath = folder / "study.csv";
    settings.workingFolder = folder.path();
    settings.spatialText = "100";
    settings.temporalText = "50";
    settings.timeWindowText = window;
    writeFile(settings.inputPath, study);
    RecordingHost host;
    return RunAnalysis(settings, host);
}

TEST(TimedRun, WithoutAWindowWritesTheFilesOfTheStudyWithoutItsTimes) {
    const std::string study = readFile(KELVO_SAMPLE);
    TempFolder plain, timed;
    const RunOutcome plainRun = runIn(plain, study);
    const RunOutcome timedRun = runIn(timed, withTimes(study));
    ASSERT_TRUE(plainRun.completed) << plainRun.detail;
    ASSERT_TRUE(timedRun.completed) << timedRun.detail;
    // The logs name the input, which lies in another folder.
    const auto withoutFolder = [](std::string text, const TempFolder& folder) {
        const std::string path = folder.path().string();
        // Replaces every occurrence, since the folder path can appear more than once in a log.
        for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "FOLDER");
        return text;
    };
    EXPECT_EQ(withoutFolder(plainRun.messageLog, plain), withoutFolder(timedRun.messageLog, timed));
    EXPECT_EQ(withoutFolder(readFile(plain / "Kelvo1.log"), plain),
              withoutFolder(readFile(timed / "Kelvo1.log"), timed));
    // With no window the instants are read but change nothing, so every output file must match
    // byte for byte.
    for (const char* name : {"Kelvo1.csv", "PERCENT.csv", "SIMILAR.csv", "HERDS.csv"}) {
        EXPECT_EQ(readFile(plain / name), readFile(timed / name)) << name;
    }
}

TEST(TimedRun, TheLogRecordNamesTheWindowAfterTheThresholds) {
    TempFolder folder;
    const RunOutcome run = runIn(folder, withTimes(readFile(KELVO_SAMPLE)), "1.5h");
    ASSERT_TRUE(run.completed) << run.detail;
    // Log lines end in CRLF, and the window of 1.5h follows the spatial threshold written as 90m.
    EXPECT_NE(readFile(folder / "Kelvo1.log").find("     Spatial threshold = 100\r\n     Time window = 90m\r\n\r\n"),
              std::string::npos);
}

TEST(TimedRun, RefusesAWindowItCannotApply) {
    struct Case {
        bool timed;
        std::string window;
        base::Cause cause;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {false, "20m", base::Cause::InputMalformed,
         "FOLDER/study.csv has no Time column: a time window compares the instants of the fixes, so the study needs a "
         "sixth column named Time"},
        {true, "0s", base::Cause::BadThreshold,
         "the time window \"0s\" is not more than zero and at most one day (24h)"},
        {true, "25h", base::Cause::BadThreshold,
         "the time window \"25h\" is not more than zero and at most one day (24h)"},
        {true, "soon", base::Cause::BadThreshold, "the time window \"soon\" is not a duration such as 90s, 20m or 2h"},
    };
    const std::string study = readFile(KELVO_SAMPLE);
    for (const Case& c : cases) {
        TempFolder folder;
        const RunOutcome outcome = runIn(folder, c.timed ? withTimes(study) : study, c.window);
        EXPECT_FALSE(outcome.completed) << c.window;
        EXPECT_EQ(outcome.cause, c.cause) << c.window;
        std::string detail = outcome.detail;
        // The detail starts with the folder's path, which is replaced so the expected text does
        // not depend on where the folder was made.
        if (detail.starts_with(folder.path().string())) detail.replace(0, folder.path().string().size(), "FOLDER");
        EXPECT_EQ(detail, c.detail);
    }
}

}  // namespace
}  // namespace kelvo::analysis
