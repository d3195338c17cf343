/*
 * Tests the permutation nulls. permuteAssociations gives the observed counts and the tallies over
 * iterations, permutedRecords gives the records as one iteration places them, and
 * nullDatesTogether gives one iteration's counts; the tests also cover the text of the accumulator
 * and null files, reading it, merging, and writing the files. Helpers build synthetic record
 * tables (random walks, walks with instants, walks on a local clock across a daylight-saving
 * change, and animals fixed unevenly) and recount pairs with the run's own scan, so each null's
 * fast counts can be compared with the scan on the permuted records. The parameterised EveryNull
 * suite runs the within-date, trajectory and within-date-fixes nulls through the same checks.
 * Further tests cover what each null keeps fixed, statistical behaviour, the same bytes across
 * thread counts and merged blocks, exact ties of the study statistic, read faults, and
 * all-or-nothing writes under failing or killed system calls.
 */
#include "network/permutation.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "analysis/association_matrix.h"
#include "analysis/run.h"
#include "base/error.h"
#include "base/file_door.h"
#include "base/system_calls.h"
#include "network/dyad_counts.h"
#include "network/dyad_scan.h"
#include "network/null_accumulators.h"
#include "network/null_files.h"
#include "tests/support/faulty_calls.h"
#include "tests/support/test_support.h"

namespace kelvo::network {
namespace {

/// Reading the accumulator text with `from` replaced by `to` fails, naming `fault`.
void expectReadFault(std::string text, std::string_view from, std::string_view to, std::string_view fault) {
    // text is taken by value, so the replacement edits a copy; `from` must occur in it, since
    // replace at npos throws std::out_of_range rather than giving the read fault.
    SCOPED_TRACE(std::string(to));
    text.replace(text.find(from), from.size(), to);
    try {
        readAccumulatorText(text, "a.accumulators");
        ADD_FAILURE() << "read";
    } catch (const base::Error& e) {
        EXPECT_NE(std::string(e.what()).find(fault), std::string::npos) << e.what();
    }
}

/// Adds a record of individual `id` (IDs 1..U in order of first appearance).
void addFix(analysis::RecordTable& table, std::int32_t id, std::int32_t date, std::int32_t x, std::int32_t y) {
    // Registers every missing individual up to `id` with IDs counting from 1, so addFix(table, 3,
    // ...) on an empty table creates IDs 1, 2 and 3 and the record's position equals its ID.
    while (table.individualCount() < static_cast<std::size_t>(id)) {
        table.individuals.push_back({static_cast<std::int32_t>(table.individualCount()) + 1, 0});
    }
    table.position.push_back(id);
    table.date.push_back(date);
    table.x.push_back(x);
    table.y.push_back(y);
}

/// Animals that each wander alone over a square of side `area`: each date starts with a
/// long jump from where the last one ended (reflected at the edges), then a few short steps.
/// Some animals skip some dates. With `planted`, animal 2 follows animal 1 closely on
/// two thirds of the dates.
analysis::RecordTable randomWalks(int individuals, int dates, int area, std::uint64_t seed, bool planted = false) {
    // One generator drives everything in a fixed order of draws, so a seed always gives the same
    // table; timedRandomWalks relies on this to reuse the positions.
    std::mt19937_64 random(seed);
    std::normal_distribution<double> jump(0, area / 2.0), step(0, 20);
    std::uniform_real_distribution<double> uniform(0, 1);
    // Folds a value back into [0, area] as often as needed: with area 600, -50 becomes 50, and
    // 1300 becomes -100 and then 100.
    auto reflect = [&](double v) {
        while (v < 0 || v > area) v = v < 0 ? -v : 2.0 * area - v;
        return v;
    };
    std::vector<std::pair<double, double>> at(static_cast<std::size_t>(individuals));
    for (auto& [x, y] : at) x = uniform(random) * area, y = uniform(random) * area;
    analysis::RecordTable table;
    // All individuals are registered before any fix, so an animal never seen still has its ID and
    // its pairs.
    for (int id = 1; id <= individuals; ++id) table.individuals.push_back({id, 0});
    for (int d = 1; d <= dates; ++d) {
        for (int id = 1; id <= individuals; ++id) {
            auto& [x, y] = at[static_cast<std::size_t>(id - 1)];
            x = reflect(x + jump(random));
            y = reflect(y + jump(random));
            // Animal 1 is handled first each date, so at[0] already holds where its steps of this
            // date ended; animal 2 is placed 5 units off that point and then takes its own short
            // steps.
            if (planted && id == 2 && d % 3 != 0) at[1] = {reflect(at[0].first + 5), reflect(at[0].second + 5)};
            // The skip comes after the jump, so an unseen animal still moves on, and the draw
            // spends one number either way.
            if (uniform(random) < 0.1) continue;  // not seen this date
            for (int k = 0; k < 3; ++k) {
                x = reflect(x + step(random));
                y = reflect(y + step(random));
                // Date codes run 20100001, 20100002, ... for dates 1, 2, ..., with three rounded
                // fixes per date seen.
                addFix(table, id, 20100000 + d, static_cast<std::int32_t>(std::lround(x)),
                       static_cast<std::int32_t>(std::lround(y)));
            }
        }
    }
    return table;
}

// Unless given, a test uses one thread, seed 7 and block 0; other tests pass seed 7 to
// permutedRecords and nullDatesTogether to reproduce an iteration of these settings.
PermutationSettings settingsOf(NullModel model, std::uint64_t iterations, unsigned threads = 1, std::uint64_t seed = 7,
                               std::uint64_t block = 0) {
    PermutationSettings s;
    s.model = model;
    s.iterations = iterations;
    s.threads = threads;
    s.seed = seed;
    s.block = block;
    return s;
}

/// The dates together of the pairs a < b, packed as the accumulators keep them.
std::vector<std::int32_t> packedTogether(const analysis::RecordTable& table, std::int32_t threshold) {
    // Pairs are laid out as (1,2), (1,3), ..., (1,U), (2,3), ...; with 4 individuals, index 2 is
    // (1,4) and index 5 is (3,4).
    DyadCounts dyads;
    network::scanWithDyads(table, threshold, 1, {}, {}, dyads);
    std::vector<std::int32_t> packed;
    for (std::size_t a = 1; a <= table.individualCount(); ++a) {
        for (std::size_t b = a + 1; b <= table.individualCount(); ++b) packed.push_back(dyads.datesTogether(a, b));
    }
    return packed;
}

class EveryNull : public testing::TestWithParam<NullModel> {};

// Test names are the null's name in CamelCase: "within-date-fixes" becomes WithinDateFixes, since
// a hyphen is dropped and the next letter is upper-cased.
INSTANTIATE_TEST_SUITE_P(Permutation, EveryNull,
                         testing::Values(NullModel::WithinDate, NullModel::Trajectory, NullModel::WithinDateFixes),
                         [](const testing::TestParamInfo<NullModel>& param) {
                             std::string name;
                             bool upper = true;
                             for (const char c : nullModelName(param.param)) {
                                 if (c == '-') {
                                     upper = true;
                                 } else {
                                     name += upper ? static_cast<char>(std::toupper(c)) : c;
                                     upper = false;
                                 }
                             }
                             return name;
                         });

/// The observed counts are those of the run's scan, and each permutation's counts are
/// those the run's scan finds on the records as the permutation places them, at
/// thresholds from none passing to every pair passing.
TEST_P(EveryNull, CountsWhatTheScanFindsOnThePermutedRecords) {
    // At threshold 2000 every pair passes, since the diagonal of a 600 square is about 849; at -1
    // none does.
    const analysis::RecordTable table = randomWalks(12, 25, 600, 3);
    for (std::int32_t threshold : {-1, 0, 30, 150, 2000}) {
        SCOPED_TRACE(threshold);
        // One iteration is enough: the observed counts do not depend on how many permutations
        // follow.
        const NullAccumulators acc = permuteAssociations(table, threshold, settingsOf(GetParam(), 1));
        EXPECT_EQ(acc.together, packedTogether(table, threshold));
        DyadCounts dyads;
        network::scanWithDyads(table, threshold, 1, {}, {}, dyads);
        // p walks pairs in the same order packedTogether uses, so datesPresent[p] belongs to the
        // pair (a, b) of the loop.
        std::size_t p = 0;
        for (std::size_t a = 1; a <= 12; ++a) {
            for (std::size_t b = a + 1; b <= 12; ++b, ++p) {
                const DyadIndices d = dyadIndices(dyads, a, b);
                // Each pair's dates present must equal the sum of the four dyad indices the run's
                // scan gives.
                ASSERT_EQ(acc.datesPresent[p], d.x + d.yA + d.yB + d.yAB);
            }
        }
        // Seed 7 matches settingsOf, so iterations 0, 1 and 17 are the permutations a run with
        // these settings would draw.
        for (std::uint64_t iteration : {0u, 1u, 17u}) {
            const analysis::RecordTable permuted = permutedRecords(table, GetParam(), 7, iteration);
            EXPECT_EQ(nullDatesTogether(table, threshold, GetParam(), 7, iteration),
                      packedTogether(permuted, threshold))
                << "iteration " << iteration;
        }
    }
}

// Both are in milliseconds, the unit of the table's instants and of the pairing rule's window.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kHour = 3'600'000;

/// The random walks with an instant per fix: date code d is the local day d of a study
/// seven hours behind UTC, so each day track runs across midnight UTC; fixes fall in a few
/// slots of the local day, so that windows of minutes and of hours count different pairs.
analysis::RecordTable timedRandomWalks(int individuals, int dates, int area, std::uint64_t seed) {
    analysis::RecordTable table = randomWalks(individuals, dates, area, seed);
    // A second generator, seeded one higher, leaves the positions exactly those of randomWalks
    // with the same seed.
    std::mt19937_64 random(seed + 1);
    std::uniform_int_distribution<int> slot(0, 7), jitter(0, 40 * 60);
    table.timed = true;
    for (std::size_t r = 0; r < table.recordCount(); ++r) {
        // For date 20100001 local midnight is 86,400,000 + 25,200,000 = 111,600,000 ms; slot 7
        // puts a fix at 21:00 local, which is 04:00 UTC of the next day, so tracks cross midnight
        // UTC.
        const std::int64_t localMidnight = (table.date[r] - 20100000) * kDay + 7 * kHour;
        // Slots are 3 hours apart and the jitter spans at most 40 minutes, so a 20-minute window
        // and a 2-hour window pair different fixes.
        table.time.push_back(localMidnight + slot(random) * 3 * kHour + jitter(random) * 1000);
    }
    return table;
}

/// The dates together under a pairing rule, as the run's scan counts them.
std::vector<std::int32_t> packedTogether(const analysis::RecordTable& table, std::int32_t threshold,
                                         const analysis::PairingRule& rule) {
    DyadCounts dyads;
    // The observer collects the scan's pair counts into dyads while scanAssociations applies the
    // pairing rule.
    DyadScan observer(dyads);
    analysis::scanAssociations(table, threshold, 1, {}, {}, &observer, rule);
    std::vector<std::int32_t> packed;
    for (std::size_t a = 1; a <= table.individualCount(); ++a) {
        for (std::size_t b = a + 1; b <= table.individualCount(); ++b) packed.push_back(dyads.datesTogether(a, b));
    }
    return packed;
}

/// Under a time window, the observed counts and each permutation's are those the run's
/// windowed scan finds on the records as the permutation places them.
TEST_P(EveryNull, UnderATimeWindowCountsWhatTheWindowedScanFindsOnThePermutedRecords) {
    const analysis::RecordTable table = timedRandomWalks(12, 25, 600, 3);
    // Only the trajectory null is allowed under a window; the other two must refuse with
    // BadThreshold and a message giving the window as 20m.
    if (GetParam() != NullModel::Trajectory) {
        // Giving one animal's day track to another keeps neither's times of day: under a
        // window, a shared collar schedule would count as company.
        PermutationSettings settings = settingsOf(GetParam(), 1);
        settings.rule = analysis::PairingRule{20 * 60'000};
        try {
            permuteAssociations(table, 150, settings);
            ADD_FAILURE() << "permuted under a window";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.cause(), base::Cause::BadThreshold);
            EXPECT_EQ(std::string(e.what()),
                      "the " + std::string(nullModelName(GetParam())) +
                          " null gives an animal's day track to another animal, fixed at other times of day, so "
                          "under a time window of 20m two animals on one collar schedule would read as company; use "
                          "the trajectory null, which keeps each animal's times of day");
        }
        return;
    }
    // A 20-minute and a 2-hour window, each at a threshold of 150 and of 2000.
    for (const std::int64_t window : {std::int64_t{20 * 60'000}, 2 * kHour}) {
        const analysis::PairingRule rule{window};
        for (std::int32_t threshold : {150, 2000}) {
            SCOPED_TRACE(std::to_string(window) + " ms, threshold " + std::to_string(threshold));
            PermutationSettings settings = settingsOf(GetParam(), 1);
            settings.rule = rule;
            const NullAccumulators acc = permuteAssociations(table, threshold, settings);
            EXPECT_EQ(acc.together, packedTogether(table, threshold, rule));
            // At 2000 every pair of a date passes the distance, so any difference from the untimed
            // counts comes from the window alone.
            EXPECT_NE(acc.together, packedTogether(table, threshold)) << "the window should matter here";
            // The window is kept in the accumulators so that merges and the accumulator file can
            // check it.
            EXPECT_EQ(acc.windowMs, window);
            for (std::uint64_t iteration : {0u, 1u, 17u}) {
                const analysis::RecordTable permuted = permutedRecords(table, GetParam(), 7, iteration);
                EXPECT_EQ(nullDatesTogether(table, threshold, GetParam(), 7, iteration, rule),
                          packedTogether(permuted, threshold, rule))
                    << "iteration " << iteration;
            }
        }
    }
}

/// A day track moved to another date keeps its times of day: it is shifted by the whole
/// days between the dates, also when it runs across midnight UTC.
TEST(Permutation, TrajectoryMovesADayTrackByWholeDaysKeepingItsTimesOfDay) {
    analysis::RecordTable table = timedRandomWalks(6, 20, 500, 8);
    // Ordered by date and individual, as the permuted records come out.
    std::vector<std::size_t> order(table.recordCount());
    for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
    // stable_sort puts the table in the (date, individual) order that permuted records come out
    // in, so the input and the output can be compared record by record.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        return std::pair(table.date[i], table.position[i]) < std::pair(table.date[j], table.position[j]);
    });
    analysis::RecordTable sorted;
    sorted.individuals = table.individuals;
    sorted.timed = true;
    for (std::size_t r : order) {
        sorted.position.push_back(table.position[r]);
        sorted.date.push_back(table.date[r]);
        sorted.x.push_back(table.x[r]);
        sorted.y.push_back(table.y[r]);
        sorted.time.push_back(table.time[r]);
    }
    std::size_t moved = 0;
    for (std::uint64_t iteration : {0u, 5u}) {
        const analysis::RecordTable permuted = permutedRecords(sorted, NullModel::Trajectory, 7, iteration);
        ASSERT_TRUE(permuted.timed);
        ASSERT_EQ(permuted.recordCount(), sorted.recordCount());
        for (std::size_t r = 0; r < sorted.recordCount(); ++r) {
            // The individual of every record is unchanged: the trajectory null moves an animal's
            // day tracks among its own dates only.
            ASSERT_EQ(permuted.position[r], sorted.position[r]);
            // A track moved from date 20100003 to 20100010 must be 7 × 86,400,000 = 604,800,000 ms
            // later, with its time of day kept exactly.
            EXPECT_EQ(permuted.time[r] - sorted.time[r], (permuted.date[r] - sorted.date[r]) * kDay) << "record " << r;
            moved += permuted.date[r] != sorted.date[r];
        }
    }
    // moved is summed over both iterations, so this asks that more than half a table's worth of
    // records changed date, ruling out a null that moves nothing.
    EXPECT_GT(moved, sorted.recordCount() / 2);
}

/// Edmonton's clock across its change to daylight saving, 2021-03-14 02:00 MST (09:00
/// UTC): 7 hours behind UTC before, 6 after.
constexpr std::int64_t kEdmontonChange = 1'615'712'400'000;
// Gives the clock's offset in milliseconds, -7 hours before the change instant and -6 from it on.
std::int64_t edmontonOffset(std::int64_t utc) { return utc < kEdmontonChange ? -7 * kHour : -6 * kHour; }

/// The random walks on 2021-03-08 to 2021-03-20, the date codes Edmonton's local dates, each
/// fix at 01:20, 04:20, ... or 22:20 on Edmonton's clock (never in the hour the change skips)
/// plus a few seconds, as collars that fix by the local clock.
analysis::RecordTable localClockWalks(int individuals, std::uint64_t seed) {
    // Thirteen dates of the walks; date d becomes day d + 7 of the month, so the walks span the
    // clock change.
    analysis::RecordTable table = randomWalks(individuals, 13, 600, seed);
    std::mt19937_64 random(seed + 1);
    std::uniform_int_distribution<int> slot(0, 7), jitter(0, 59);
    table.timed = true;
    for (std::size_t r = 0; r < table.recordCount(); ++r) {
        const int day = table.date[r] - 20100000 + 7;  // of March
        table.date[r] = 20210300 + day;
        // A local clock reading written as if it were UTC: the month's first midnight plus the
        // days, then 01:20, 04:20, ..., 22:20 plus up to 59 seconds.
        const std::int64_t local = (std::int64_t{1'614'556'800'000} + (day - 1) * kDay) +  // 2021-03-01 + day - 1
                                   (1 + 3 * slot(random)) * kHour + 20 * 60'000 + jitter(random) * 1000;
        // 01:20 local is before the change on the 14th, and 04:20 after it.
        const std::int64_t beforeChange = local + 7 * kHour;
        // Adding 7 hours turns the local reading into UTC before the change; a reading that would
        // land at or after the change instead gets 6 hours.
        table.time.push_back(beforeChange < kEdmontonChange ? beforeChange : local + 6 * kHour);
    }
    return table;
}

/// Given the time zone of collars that fix by the local clock, a day track moved to another
/// date keeps its local times of day across a change of the clock, and lands on the local
/// date it is moved to; by days of 24 hours it would be an hour off. Without a window the
/// moved instants are not read, and the counts are those without a zone.
TEST(Permutation, TrajectoryWithATimeZoneKeepsLocalTimesOfDayAcrossAClockChange) {
    const analysis::RecordTable table = localClockWalks(8, 21);
    // Adding kDay before the second modulo keeps the result in [0, kDay) even for an instant
    // before the epoch.
    const auto localTimeOfDay = [](std::int64_t utc) {
        const std::int64_t local = utc + edmontonOffset(utc);
        return ((local % kDay) + kDay) % kDay;
    };
    // The local day count since the month's first local midnight, added to the code of that first
    // day, gives the local date code of an instant.
    const auto localDateOfDay = [](std::int64_t utc) {
        return (utc + edmontonOffset(utc) - 1'614'556'800'000) / kDay + 20210301;
    };
    std::size_t movedAcross = 0, hourOffWithoutZone = 0;
    for (std::uint64_t iteration : {0u, 3u, 9u}) {
        for (std::uint32_t blockDays : {0u, 7u}) {
            SCOPED_TRACE("iteration " + std::to_string(iteration) + ", blocks of " + std::to_string(blockDays));
            const analysis::RecordTable local =
                permutedRecords(table, NullModel::Trajectory, 7, iteration, blockDays, "America/Edmonton");
            const analysis::RecordTable utc = permutedRecords(table, NullModel::Trajectory, 7, iteration, blockDays);
            ASSERT_EQ(local.recordCount(), table.recordCount());
            // A time zone changes only the instants of moved fixes; the dates they land on are
            // those of the same permutation without a zone.
            ASSERT_EQ(local.date, utc.date);
            // Fixes come out date after date; find each one's original by its position.
            std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t>, std::int64_t> original;
            for (std::size_t r = 0; r < table.recordCount(); ++r) {
                original[{table.position[r], table.x[r], table.y[r]}] = table.time[r];
            }
            ASSERT_EQ(original.size(), table.recordCount()) << "fixes of one animal at one place";
            for (std::size_t r = 0; r < local.recordCount(); ++r) {
                const std::int64_t was = original.at({local.position[r], local.x[r], local.y[r]});
                EXPECT_EQ(localTimeOfDay(local.time[r]), localTimeOfDay(was)) << "record " << r;
                EXPECT_EQ(localDateOfDay(local.time[r]), local.date[r]) << "record " << r;
                // A fix counts as moved across when its old and new instants lie on different
                // sides of the change instant.
                const bool across = (was < kEdmontonChange) != (local.time[r] < kEdmontonChange);
                movedAcross += across;
                // Moved by whole days of 24 hours, every fix that crosses the change lands an hour
                // off its local time of day, so the final count equals movedAcross.
                hourOffWithoutZone += across && localTimeOfDay(utc.time[r]) != localTimeOfDay(was);
            }
            // With no window the instants are not read, so the zone cannot change the
            // dates-together counts.
            EXPECT_EQ(
                nullDatesTogether(table, 150, NullModel::Trajectory, 7, iteration, {}, blockDays, "America/Edmonton"),
                nullDatesTogether(table, 150, NullModel::Trajectory, 7, iteration, {}, blockDays));
        }
    }
    // Summed over three iterations and two block sizes, crossings must outnumber the table's
    // records, so the zone is really exercised.
    EXPECT_GT(movedAcross, table.recordCount());
    EXPECT_EQ(hourOffWithoutZone, movedAcross);
}

/// Under a time window the counts of a trajectory test by local days are those the run's
/// windowed scan finds on the records as the permutation places them.
TEST(Permutation, TrajectoryWithATimeZoneCountsWhatTheWindowedScanFindsOnThePermutedRecords) {
    const analysis::RecordTable table = localClockWalks(12, 4);
    const analysis::PairingRule rule{20 * 60'000};
    // A zone with a change of clock, a second with its own change, and UTC, each with no blocks
    // and with blocks of 5 days.
    for (const char* zone : {"America/Edmonton", "Europe/Berlin", "UTC"}) {
        for (std::uint32_t blockDays : {0u, 5u}) {
            SCOPED_TRACE(std::string(zone) + ", blocks of " + std::to_string(blockDays));
            PermutationSettings settings = settingsOf(NullModel::Trajectory, 1);
            settings.rule = rule;
            settings.blockDays = blockDays;
            settings.timeZone = zone;
            const NullAccumulators acc = permuteAssociations(table, 300, settings);
            // The zone is kept in the accumulators for the accumulator file and for merges.
            EXPECT_EQ(acc.timeZone, zone);
            for (std::uint64_t iteration : {0u, 1u, 17u}) {
                const analysis::RecordTable permuted =
                    permutedRecords(table, NullModel::Trajectory, 7, iteration, blockDays, zone);
                const std::vector<std::int32_t> counts =
                    nullDatesTogether(table, 300, NullModel::Trajectory, 7, iteration, rule, blockDays, zone);
                EXPECT_EQ(counts, packedTogether(permuted, 300, rule)) << "iteration " << iteration;
                // A zone without changes of the clock moves by days of 24 hours.
                if (std::string(zone) == "UTC") {
                    EXPECT_EQ(counts,
                              nullDatesTogether(table, 300, NullModel::Trajectory, 7, iteration, rule, blockDays));
                }
            }
        }
    }
}

/// A time zone is taken by the trajectory null only, and only a zone the system knows.
TEST(Permutation, ATimeZoneIsRefusedUnderOtherNullsAndWhenUnknown) {
    const analysis::RecordTable table = localClockWalks(4, 2);
    const struct {
        NullModel model;
        const char* zone;
        const char* fault;
    } cases[] = {
        {NullModel::WithinDate, "America/Edmonton",
         "a time zone moves day tracks by local calendar days under the trajectory null only, not the "
         "within-date null"},
        {NullModel::WithinDateFixes, "America/Edmonton",
         "a time zone moves day tracks by local calendar days under the trajectory null only, not the "
         "within-date-fixes null"},
        {NullModel::Trajectory, "Mars/Olympus",
         "unknown time zone \"Mars/Olympus\": expected an IANA zone of the system's time-zone database, such as "
         "America/Edmonton"},
        {NullModel::Trajectory, "-7",
         "unknown time zone \"-7\": expected an IANA zone of the system's time-zone database, such as "
         "America/Edmonton"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // permuteAssociations, permutedRecords and nullDatesTogether must each refuse a zone the
        // same way, with BadThreshold and the same text.
        const std::function<void()> calls[] = {
            [&] {
                PermutationSettings settings = settingsOf(c.model, 1);
                settings.timeZone = c.zone;
                permuteAssociations(table, 100, settings);
            },
            [&] { permutedRecords(table, c.model, 7, 0, 0, c.zone); },
            [&] { nullDatesTogether(table, 100, c.model, 7, 0, {}, 0, c.zone); },
        };
        for (const auto& call : calls) {
            try {
                call();
                ADD_FAILURE() << "permuted";
            } catch (const base::Error& e) {
                EXPECT_EQ(e.cause(), base::Cause::BadThreshold);
                EXPECT_EQ(std::string(e.what()), c.fault);
            }
        }
    }
    // nullTimeZoneFault returns an empty string when there is no fault: for no zone at all and for
    // a zone the system knows.
    EXPECT_EQ(nullTimeZoneFault(""), "");
    EXPECT_EQ(nullTimeZoneFault("America/Edmonton"), "");
}

TEST(Permutation, AWindowOnAStudyWithoutTimesIsRefused) {
    PermutationSettings settings = settingsOf(NullModel::Trajectory, 1);
    settings.rule = analysis::PairingRule{60'000};
    try {
        // The walks have no instants (timed stays false), so even the trajectory null cannot apply
        // a one-minute window.
        permuteAssociations(randomWalks(4, 5, 500, 1), 100, settings);
        ADD_FAILURE() << "permuted";
    } catch (const base::Error& e) {
        EXPECT_NE(std::string(e.what()).find("has no Time column"), std::string::npos) << e.what();
    }
}

using Track = std::vector<std::pair<std::int32_t, std::int32_t>>;

/// Per (date, individual) the sorted fixes.
std::map<std::pair<std::int32_t, std::int32_t>, Track> tracksOf(const analysis::RecordTable& table) {
    // Sorting each track makes tracks comparable as multisets whatever order the records come in.
    std::map<std::pair<std::int32_t, std::int32_t>, Track> tracks;
    for (std::size_t r = 0; r < table.recordCount(); ++r) {
        tracks[{table.date[r], table.position[r]}].emplace_back(table.x[r], table.y[r]);
    }
    for (auto& [key, track] : tracks) std::sort(track.begin(), track.end());
    return tracks;
}

TEST(Permutation, WithinDateKeepsEachDatesPlacesAndEachIndividualsDates) {
    const analysis::RecordTable table = randomWalks(10, 30, 500, 5);
    // The multiset of places per date is kept: places change owner only within their date.
    auto placesByDate = [](const analysis::RecordTable& t) {
        std::map<std::int32_t, std::multiset<std::pair<std::int32_t, std::int32_t>>> places;
        for (std::size_t r = 0; r < t.recordCount(); ++r) places[t.date[r]].emplace(t.x[r], t.y[r]);
        return places;
    };
    // Only the count of dates per individual is compared; the exact sets of individuals per date
    // are compared by presentByDate.
    auto datesPerIndividual = [](const analysis::RecordTable& t) {
        std::map<std::int32_t, std::set<std::int32_t>> dates;
        for (std::size_t r = 0; r < t.recordCount(); ++r) dates[t.position[r]].insert(t.date[r]);
        std::map<std::int32_t, std::size_t> counts;
        for (const auto& [a, set] : dates) counts[a] = set.size();
        return counts;
    };
    auto presentByDate = [](const analysis::RecordTable& t) {
        std::map<std::int32_t, std::set<std::int32_t>> present;
        for (std::size_t r = 0; r < t.recordCount(); ++r) present[t.date[r]].insert(t.position[r]);
        return present;
    };
    std::size_t moved = 0;
    for (std::uint64_t iteration = 0; iteration < 5; ++iteration) {
        const analysis::RecordTable permuted = permutedRecords(table, NullModel::WithinDate, 11, iteration);
        EXPECT_EQ(placesByDate(permuted), placesByDate(table));
        EXPECT_EQ(datesPerIndividual(permuted), datesPerIndividual(table));
        EXPECT_EQ(presentByDate(permuted), presentByDate(table));
        // Each individual's fixes of a date go whole to one individual present that date.
        std::map<std::int32_t, std::multiset<Track>> original, shuffled;
        // Keying by date alone and collecting tracks in a multiset ignores who holds a track, so
        // equal maps mean whole tracks only changed owner within their date.
        for (const auto& [key, track] : tracksOf(table)) original[key.first].insert(track);
        for (const auto& [key, track] : tracksOf(permuted)) shuffled[key.first].insert(track);
        EXPECT_EQ(shuffled, original);
        // Five of five iterations must change some owner; a null that returned the input would
        // fail here.
        moved += tracksOf(permuted) != tracksOf(table);
    }
    EXPECT_EQ(moved, 5u);
}

TEST(Permutation, TrajectoryKeepsEachIndividualsTracksAndDates) {
    const analysis::RecordTable table = randomWalks(10, 30, 500, 6);
    auto byIndividual = [](const analysis::RecordTable& t) {
        std::map<std::int32_t, std::multiset<Track>> tracks;
        std::map<std::int32_t, std::set<std::int32_t>> dates;
        for (const auto& [key, track] : tracksOf(t)) {
            // The key's second part is the individual, so each animal keeps the same multiset of
            // tracks and the same set of dates.
            tracks[key.second].insert(track);
            dates[key.second].insert(key.first);
        }
        return std::pair(tracks, dates);
    };
    const auto original = byIndividual(table);
    for (std::uint64_t iteration = 0; iteration < 5; ++iteration) {
        const analysis::RecordTable permuted = permutedRecords(table, NullModel::Trajectory, 11, iteration);
        EXPECT_EQ(byIndividual(permuted), original);
        EXPECT_NE(tracksOf(permuted), tracksOf(table));
    }
}

/// The records without the dates whose codes lie in [first, last]: a gap in the study.
analysis::RecordTable withoutDates(const analysis::RecordTable& table, std::int32_t first, std::int32_t last) {
    // Drops every record dated first through last; instants are copied only for a timed table, so
    // an untimed table keeps an empty time column.
    analysis::RecordTable kept;
    kept.individuals = table.individuals;
    kept.timed = table.timed;
    for (std::size_t r = 0; r < table.recordCount(); ++r) {
        if (table.date[r] >= first && table.date[r] <= last) continue;
        kept.position.push_back(table.position[r]);
        kept.date.push_back(table.date[r]);
        kept.x.push_back(table.x[r]);
        kept.y.push_back(table.y[r]);
        if (table.timed) kept.time.push_back(table.time[r]);
    }
    return kept;
}

/// Under the trajectory null within blocks of days, each individual's tracks stay within
/// the block of their own date, and the fast counts are those of the records so placed.
/// A day is one of the study's dates, with or without times: its gap of five dates where no
/// animal was seen does not count. Blocks of one day move nothing.
TEST(Permutation, TrajectoryWithinBlocksKeepsEveryTrackInItsBlock) {
    // Dates 20100008 to 20100012 are dropped from the 30, leaving 25 date codes, which the
    // assertion below checks.
    const analysis::RecordTable timed = withoutDates(timedRandomWalks(6, 30, 500, 9), 20100008, 20100012);
    analysis::RecordTable untimed = timed;
    untimed.timed = false;
    untimed.time.clear();
    std::vector<std::int32_t> codes(timed.date.begin(), timed.date.end());
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    ASSERT_EQ(codes.size(), 25u);
    // A date's number is its rank among the dates present: date 20100013 follows date 20100007 and
    // gets rank 7.
    const auto dateNumber = [&](std::int32_t code) {
        return static_cast<std::uint32_t>(std::lower_bound(codes.begin(), codes.end(), code) - codes.begin());
    };
    const struct {
        const char* name;
        // A reference is enough: both tables outlive the loop over the cases.
        const analysis::RecordTable& table;
        std::uint32_t blockDays;
    } cases[] = {
        {"timed, 1 day", timed, 1},     {"timed, 3 days", timed, 3},       {"timed, 7 days", timed, 7},
        {"untimed, 1 day", untimed, 1}, {"untimed, 4 days", untimed, 4},   {"untimed, 7 days", untimed, 7},
        {"timed, 12 days", timed, 12},  {"untimed, 12 days", untimed, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With blocks of 7, ranks 0 to 6 form block 0 and rank 7, date 20100013, starts block 1:
        // the gap does not count.
        const auto blockOf = [&](std::int32_t code) { return dateNumber(code) / c.blockDays; };
        std::vector<std::uint32_t> expected;
        for (const std::int32_t code : codes) expected.push_back(blockOf(code));
        // dateBlocks gives one block per date present, in date order.
        EXPECT_EQ(dateBlocks(c.table, c.blockDays), expected);
        // Per individual and block: its tracks.
        const auto byBlock = [&](const analysis::RecordTable& t) {
            std::map<std::pair<std::int32_t, std::uint32_t>, std::multiset<Track>> tracks;
            // Keyed by individual and block, so equal maps mean every track stayed with its animal
            // inside its own block.
            for (const auto& [key, track] : tracksOf(t)) tracks[{key.second, blockOf(key.first)}].insert(track);
            return tracks;
        };
        std::size_t moved = 0;
        for (std::uint64_t iteration = 0; iteration < 4; ++iteration) {
            const analysis::RecordTable permuted =
                permutedRecords(c.table, NullModel::Trajectory, 11, iteration, c.blockDays);
            EXPECT_EQ(byBlock(permuted), byBlock(c.table));
            moved += tracksOf(permuted) != tracksOf(c.table);
            // The fast counts must be the scan's at threshold 60 on the records as the blocks
            // place them.
            EXPECT_EQ(nullDatesTogether(c.table, 60, NullModel::Trajectory, 11, iteration, {}, c.blockDays),
                      packedTogether(permuted, 60));
        }
        // A one-day block holds one date, so nothing can move; larger blocks must move something
        // in each of the four iterations.
        EXPECT_EQ(moved, c.blockDays == 1 ? 0u : 4u);
    }
}

/// A block longer than the study is the trajectory null without blocks: the same
/// permutations and tallies; the accumulators only record the block.
TEST(Permutation, TrajectoryWithinABlockLongerThanTheStudyIsTheWholeTrajectoryNull) {
    for (const bool isTimed : {false, true}) {
        SCOPED_TRACE(isTimed ? "timed" : "untimed");
        const analysis::RecordTable table = isTimed ? timedRandomWalks(6, 20, 500, 4) : randomWalks(6, 20, 500, 4);
        // Twenty days already hold all 20 dates; 365 and UINT32_MAX lie far past them and must
        // give the same permutations.
        for (const std::uint32_t days : {20u, 365u, UINT32_MAX}) {
            SCOPED_TRACE(days);
            const analysis::RecordTable blockedRecords = permutedRecords(table, NullModel::Trajectory, 5, 3, days);
            const analysis::RecordTable wholeRecords = permutedRecords(table, NullModel::Trajectory, 5, 3);
            EXPECT_EQ(blockedRecords.position, wholeRecords.position);
            EXPECT_EQ(blockedRecords.date, wholeRecords.date);
            EXPECT_EQ(blockedRecords.x, wholeRecords.x);
            EXPECT_EQ(blockedRecords.y, wholeRecords.y);
            EXPECT_EQ(blockedRecords.time, wholeRecords.time);
            // 40 iterations on 2 threads with seed 5, run with and without the block.
            PermutationSettings settings = settingsOf(NullModel::Trajectory, 40, 2, 5);
            const NullAccumulators whole = permuteAssociations(table, 100, settings);
            settings.blockDays = days;
            NullAccumulators blocked = permuteAssociations(table, 100, settings);
            EXPECT_EQ(blocked.blockDays, days);
            // With the recorded block size zeroed, the blocked accumulators must equal the
            // unblocked ones in everything else.
            blocked.blockDays = 0;
            EXPECT_EQ(blocked, whole);
        }
    }
    // Blocks of days are taken by the trajectory null only; the within-date null must refuse them
    // with BadThreshold.
    PermutationSettings settings = settingsOf(NullModel::WithinDate, 5);
    settings.blockDays = 7;
    try {
        permuteAssociations(randomWalks(4, 10, 500, 1), 100, settings);
        ADD_FAILURE() << "permuted";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::BadThreshold);
        EXPECT_NE(std::string(e.what()).find("trajectory null only, not the within-date null"), std::string::npos)
            << e.what();
    }
}

/// A trajectory test without blocks that calls more than half the pairs ever together
/// associated says that a shared seasonal range may be why; other tests say nothing.
TEST(Permutation, ASeasonalNoteFollowsATrajectoryTestCallingMostPairsSeenTogether) {
    // Four animals, six pairs; pair 2 (1, 4) and pair 5 (3, 4) never together.
    NullAccumulators acc;
    acc.model = NullModel::Trajectory;
    acc.ids = {1, 2, 3, 4};
    // The range {0, 99} makes 99 iterations, so a tally of 99 at least as large gives p_greater (1
    // + 99) / 100 = 1.
    acc.ranges = {{0, 99}};
    // In pair order (1,2), (1,3), (1,4), (2,3), (2,4), (3,4), the zeros fall at index 2, (1,4),
    // and index 5, (3,4), leaving four pairs ever together.
    acc.together = {3, 2, 0, 4, 1, 0};
    acc.datesPresent = {10, 10, 10, 10, 10, 10};
    acc.pairs.assign(6, PairTally{99, 99, 0, 0});
    // With 99 iterations, (1 + 1) / (1 + 99) = 0.02 puts the pair below 0.05.
    const PairTally low{1, 99, 0, 0};  // p_greater 0.02
    const struct {
        const char* name;
        // The note needs more than half the pairs ever together called: 3 of 4 is noted, 2 of 4 is
        // not, and pairs 2 and 5 count for nothing, never having been together.
        std::vector<std::size_t> called;  // pairs with p_greater below 0.05
        NullModel model;
        std::uint32_t blockDays;
        bool noted;
    } cases[] = {
        {"3 of 4 together", {0, 1, 3}, NullModel::Trajectory, 0, true},
        {"2 of 4 together: half, not more", {0, 1}, NullModel::Trajectory, 0, false},
        {"2 of 4, and pairs never together", {0, 1, 2, 5}, NullModel::Trajectory, 0, false},
        {"within blocks of days", {0, 1, 3}, NullModel::Trajectory, 7, false},
        {"within dates", {0, 1, 3}, NullModel::WithinDate, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NullAccumulators a = acc;
        a.model = c.model;
        a.blockDays = c.blockDays;
        for (const std::size_t p : c.called) a.pairs[p] = low;
        // The second argument is the advice the single-line note must end with.
        const std::string note = seasonalTrajectoryNote(a, "give blocks");
        if (c.noted) {
            EXPECT_TRUE(note.starts_with("3 of the 4 pairs ever together have p_greater below 0.05")) << note;
            EXPECT_TRUE(note.ends_with("give blocks")) << note;
            EXPECT_EQ(note.find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(note, "");
        }
    }
}

/// Independent random walks over a shared square of side `area`, with their own number
/// of fixes on each date (from 1 to 12; in `often`, the first half of the animals take
/// 12 fixes a date and the others 2), each date's fixes a walk of steps of about 100.
analysis::RecordTable unevenlyFixed(int individuals, int dates, int area, std::uint64_t seed, bool often) {
    // Each date starts at a fresh uniform point and walks without reflection, so fixes may fall
    // outside the square.
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::normal_distribution<double> step(0, 100);
    analysis::RecordTable table;
    for (int id = 1; id <= individuals; ++id) table.individuals.push_back({id, 0});
    for (int d = 1; d <= dates; ++d) {
        for (int id = 1; id <= individuals; ++id) {
            // With `often` the ternary never reaches the uniform draw, so that table spends fewer
            // random numbers than one without.
            const int fixes = often ? (id <= individuals / 2 ? 12 : 2) : 1 + static_cast<int>(uniform(random) * 12);
            double x = uniform(random) * area, y = uniform(random) * area;
            for (int k = 0; k < fixes; ++k) {
                x += step(random);
                y += step(random);
                addFix(table, id, 20100000 + d, static_cast<std::int32_t>(std::lround(x)),
                       static_cast<std::int32_t>(std::lround(y)));
            }
        }
    }
    return table;
}

TEST(Permutation, WithinDateFixesKeepsEachIndividualsFixesOnEveryDate) {
    const analysis::RecordTable table = unevenlyFixed(12, 20, 1000, 4, false);
    // Fixes per (date, individual) are kept and so are the tracks of each date; together these
    // mean a track only goes to an animal that had as many fixes that date.
    auto fixesPerDate = [](const analysis::RecordTable& t) {
        std::map<std::pair<std::int32_t, std::int32_t>, int> fixes;  // (date, individual)
        for (std::size_t r = 0; r < t.recordCount(); ++r) ++fixes[{t.date[r], t.position[r]}];
        return fixes;
    };
    auto tracksByDate = [](const analysis::RecordTable& t) {
        std::map<std::int32_t, std::multiset<Track>> tracks;
        for (const auto& [key, track] : tracksOf(t)) tracks[key.first].insert(track);
        return tracks;
    };
    std::size_t moved = 0;
    for (std::uint64_t iteration = 0; iteration < 5; ++iteration) {
        const analysis::RecordTable permuted = permutedRecords(table, NullModel::WithinDateFixes, 11, iteration);
        EXPECT_EQ(fixesPerDate(permuted), fixesPerDate(table));
        EXPECT_EQ(tracksByDate(permuted), tracksByDate(table));
        moved += tracksOf(permuted) != tracksOf(table);
    }
    // All five iterations must change some owner, so the null has room to move even with uneven
    // counts.
    EXPECT_EQ(moved, 5u);
}

/// The share of the pairs of individuals in [first, last] with p below 0.05.
double shareBelow5Percent(const NullAccumulators& acc, std::size_t first, std::size_t last, bool greater);

TEST(Permutation, WithinDateFixesIsNotMisledByAnimalsFixedMoreOften) {
    // Nobody prefers anyone, but half the animals are fixed six times as often: moving
    // whole days between them makes often-fixed pairs look together, unless each keeps
    // its own number of fixes.
    const analysis::RecordTable table = unevenlyFixed(16, 60, 2500, 12, true);
    // 16 animals, half of them fixed 12 times a date and half twice, over 60 dates on a 2500
    // square, with 199 iterations on 2 threads.
    const NullAccumulators withinDate = permuteAssociations(table, 100, settingsOf(NullModel::WithinDate, 199, 2));
    const NullAccumulators byFixes = permuteAssociations(table, 100, settingsOf(NullModel::WithinDateFixes, 199, 2));
    // Under within-date, pairs of the often-fixed animals 1 to 8 look together: more than 20% fall
    // below 0.05.
    EXPECT_GT(shareBelow5Percent(withinDate, 1, 8, true), 0.2);
    EXPECT_LT(shareBelow5Percent(byFixes, 1, 8, true), 0.1);
    // The rarely fixed animals 9 to 16 must not look apart either, so their p_less stays below
    // 0.05 for under 10% of pairs.
    EXPECT_LT(shareBelow5Percent(byFixes, 9, 16, false), 0.1);
}

/// The p-values of a pair, as the null file gives them.
std::pair<double, double> pValues(const NullAccumulators& acc, std::size_t p) {
    // Adding 1 above and below keeps p above zero: with 99 iterations and an atLeast of 1,
    // p_greater is 2 / 100 = 0.02, and the smallest possible is 1 / 100.
    const double n = static_cast<double>(acc.iterations());
    return {(1 + static_cast<double>(acc.pairs[p].atLeast)) / (1 + n),
            (1 + static_cast<double>(acc.pairs[p].atMost)) / (1 + n)};
}

double shareBelow5Percent(const NullAccumulators& acc, std::size_t first, std::size_t last, bool greater) {
    // p advances over every pair, skipped ones too, so it stays the index of (a, b) in the
    // accumulators' order; since a < b, a >= first and b <= last put both animals in the range.
    const std::size_t u = acc.ids.size();
    std::size_t below = 0, pairs = 0, p = 0;
    for (std::size_t a = 1; a <= u; ++a) {
        for (std::size_t b = a + 1; b <= u; ++b, ++p) {
            if (a < first || b > last) continue;
            ++pairs;
            const auto [pGreater, pLess] = pValues(acc, p);
            below += (greater ? pGreater : pLess) < 0.05;
        }
    }
    return static_cast<double>(below) / static_cast<double>(pairs);
}

// Sums of squares of dates together over many pairs, and their products in cvOrder, need more than
// 64 bits.
__extension__ typedef __int128 Wide;

/// The order of two CVs of SRI over n pairs of one denominator, from the sums of the dates
/// together and of their squares: CV^2 + 1 = n * squares / sum^2, and 0 when the sum is 0.
int cvOrder(Wide sum, Wide squares, Wide otherSum, Wide otherSquares, std::size_t n) {
    // CV is 0 when every value is equal, which is n × squares = sum²: three values {1,1,1} give 3
    // × 3 = 9 = 3²; also when the sum is 0.
    const auto zeroCv = [n](Wide s, Wide q) { return s == 0 || static_cast<Wide>(n) * q == s * s; };
    if (zeroCv(sum, squares) || zeroCv(otherSum, otherSquares)) {
        // If either CV is 0 the order is which one is not: a zero CV against a nonzero one gives 0
        // - 1 = -1.
        return static_cast<int>(!zeroCv(sum, squares)) - static_cast<int>(!zeroCv(otherSum, otherSquares));
    }
    // Cross-multiplying compares n × squares / sum² on each side without division; n cancels and
    // the whole numbers make ties exact.
    const Wide own = squares * otherSum * otherSum, other = otherSquares * sum * sum;
    return own < other ? -1 : own > other ? 1 : 0;
}

TEST_P(EveryNull, DecidesTiesOfTheStudyStatisticExactly) {
    // Every animal present on every date, so every pair's SRI has the same denominator and
    // CV^2 + 1 = n * sum(x^2) / sum(x)^2 in whole numbers; with few places to be, many
    // permutations give the observed CV exactly.
    std::mt19937_64 random(5);
    // Places are x = 0, 100, 200 or 300 on one line, so at a threshold of 10 two animals are
    // together only when they share a place.
    std::uniform_int_distribution<int> place(0, 3);
    analysis::RecordTable table;
    for (int d = 1; d <= 6; ++d) {
        // Date codes are plain 1 to 6 here, with one fix per animal per date.
        for (int id = 1; id <= 6; ++id) addFix(table, id, d, place(random) * 100, 0);
    }
    // Seed 7 matches nullDatesTogether below, so iteration k there is iteration k of these 300.
    const NullAccumulators acc = permuteAssociations(table, 10, settingsOf(GetParam(), 300, 2));
    const auto sums = [](const std::vector<std::int32_t>& x) {
        Wide sum = 0, squares = 0;
        for (const std::int32_t v : x) sum += v, squares += static_cast<Wide>(v) * v;
        return std::pair(sum, squares);
    };
    const auto [observedSum, observedSquares] = sums(acc.together);
    std::uint64_t atLeast = 0, atMost = 0, ties = 0;
    for (std::uint64_t k = 0; k < 300; ++k) {
        const auto [sum, squares] = sums(nullDatesTogether(table, 10, GetParam(), 7, k));
        const int order = cvOrder(sum, squares, observedSum, observedSquares, acc.pairCount());
        // A tie counts on both sides, as in the study tallies: atLeast when the permuted CV is at
        // or above the observed one, atMost when at or below.
        atLeast += order >= 0;
        atMost += order <= 0;
        ties += order == 0;
    }
    // Without at least one exact tie this test would not reach the case it is about.
    EXPECT_GT(ties, 0u);
    EXPECT_EQ(acc.study.atLeast, atLeast);
    EXPECT_EQ(acc.study.atMost, atMost);
}

TEST_P(EveryNull, FindsThePairPlantedTogetherAndLeavesTheOthersSpread) {
    const analysis::RecordTable table = randomWalks(16, 90, 2000, 8, true);
    // 499 iterations make the smallest p 1 / 500 = 0.002; p_greater below 0.01 allows an atLeast
    // of at most 3, since (1 + 3) / 500 = 0.008.
    const NullAccumulators acc = permuteAssociations(table, 100, settingsOf(GetParam(), 499, 2));
    EXPECT_LT(pValues(acc, 0).first, 0.01);  // the pair (1, 2)
    std::vector<double> others;
    for (std::size_t p = 1; p < acc.pairCount(); ++p) {
        // Pairs with 1 or 2 share the planted pair's individual; the rest are independent.
        others.push_back(pValues(acc, p).first);
    }
    std::sort(others.begin(), others.end());
    // lower_bound on the sorted p-values counts those strictly below 0.01.
    const double belowOnePercent =
        static_cast<double>(std::lower_bound(others.begin(), others.end(), 0.01) - others.begin());
    // 16 animals give 120 pairs and 119 others, of which fewer than 5% may fall below 0.01.
    EXPECT_LT(belowOnePercent / static_cast<double>(others.size()), 0.05);
    // A middle median and a spread of more than 0.8 show the p-values of the others are spread out
    // rather than piled up.
    EXPECT_GT(others[others.size() / 2], 0.25);  // median
    EXPECT_LT(others[others.size() / 2], 0.85);
    EXPECT_GT(others.back() - others.front(), 0.8);
}

/// The largest distance between the p-values' distribution function and the uniform one.
double kolmogorovSmirnov(std::vector<double> values) {
    // After sorting, the empirical distribution steps from i / n to (i + 1) / n at values[i], so
    // the largest gap is at one side of some step.
    std::sort(values.begin(), values.end());
    const double n = static_cast<double>(values.size());
    double largest = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        largest =
            std::max({largest, static_cast<double>(i + 1) / n - values[i], values[i] - static_cast<double>(i) / n});
    }
    return largest;
}

TEST_P(EveryNull, GivesUniformPValuesForIndependentRandomWalks) {
    const analysis::RecordTable table = randomWalks(24, 500, 1000, 21);
    // 24 animals give 276 pairs over 500 dates, with 399 iterations on 2 threads and seed 5.
    const NullAccumulators acc = permuteAssociations(table, 350, settingsOf(GetParam(), 399, 2, 5));
    std::vector<double> greater, less;
    for (std::size_t p = 0; p < acc.pairCount(); ++p) {
        greater.push_back(pValues(acc, p).first);
        less.push_back(pValues(acc, p).second);
    }
    // The critical value of the test at the 1% level: 1.63 / sqrt(n).
    const double bound = 1.63 / std::sqrt(static_cast<double>(acc.pairCount()));
    EXPECT_LT(kolmogorovSmirnov(greater), bound);
    EXPECT_LT(kolmogorovSmirnov(less), bound);
}

TEST_P(EveryNull, GivesTheSameBytesWithOneThreadAndTwo) {
    const analysis::RecordTable table = randomWalks(14, 40, 800, 9);
    const NullAccumulators one = permuteAssociations(table, 100, settingsOf(GetParam(), 61, 1));
    const NullAccumulators two = permuteAssociations(table, 100, settingsOf(GetParam(), 61, 2));
    // The accumulator text, pair file and summary file must match byte for byte, so the split of
    // iterations over threads cannot change a result.
    EXPECT_EQ(accumulatorText(one), accumulatorText(two));
    EXPECT_EQ(nullPairText(one), nullPairText(two));
    EXPECT_EQ(nullSummaryText(one), nullSummaryText(two));
    const NullAccumulators otherSeed = permuteAssociations(table, 100, settingsOf(GetParam(), 61, 2, 8));
    // A different seed must change the pair p-values, so the equality above is not a null that
    // ignores its seed.
    EXPECT_NE(nullPairText(one), nullPairText(otherSeed));
}

TEST_P(EveryNull, MergedBlocksEqualOneRunOverThemAll) {
    const analysis::RecordTable table = randomWalks(12, 40, 800, 10);
    const NullAccumulators whole = permuteAssociations(table, 100, settingsOf(GetParam(), 30, 2));
    // Block 2 of 10 (iterations 20 to 30) is taken first and blocks 0 and 1 are merged into it,
    // each with its own thread count.
    NullAccumulators merged = permuteAssociations(table, 100, settingsOf(GetParam(), 10, 1, 7, 2));
    mergeNullAccumulators(merged, permuteAssociations(table, 100, settingsOf(GetParam(), 10, 2, 7, 0)), "block 0");
    mergeNullAccumulators(merged, permuteAssociations(table, 100, settingsOf(GetParam(), 10, 1, 7, 1)), "block 1");
    EXPECT_EQ(merged, whole);
    EXPECT_EQ(nullPairText(merged), nullPairText(whole));
    EXPECT_EQ(nullSummaryText(merged), nullSummaryText(whole));
    ASSERT_EQ(merged.ranges.size(), 1u);
    // Merging out of order still joins the pieces into the single range 0 to 30.
    EXPECT_EQ(merged.ranges.front(), (IterationRange{0, 30}));
}

TEST(Permutation, RefusesToMergeWhatDoesNotAddUp) {
    const analysis::RecordTable table = randomWalks(6, 20, 500, 12);
    const NullAccumulators block0 = permuteAssociations(table, 100, settingsOf(NullModel::WithinDate, 10));
    struct Case {
        const char* name;
        NullAccumulators other;
        const char* cause;
    };
    // Each other block differs from block 0 in one setting, and all but the first are block 1, so
    // only that setting can be the reason for refusing.
    std::vector<Case> cases = {
        {"the same block", block0, "overlap"},
        {"another seed", permuteAssociations(table, 100, settingsOf(NullModel::WithinDate, 10, 1, 8, 1)),
         "its seed is 8, not 7"},
        {"another null", permuteAssociations(table, 100, settingsOf(NullModel::Trajectory, 10, 1, 7, 1)),
         "its null is trajectory, not within-date"},
        {"another threshold", permuteAssociations(table, 90, settingsOf(NullModel::WithinDate, 10, 1, 7, 1)),
         "its spatial threshold is 90, not 100"},
        {"another study",
         permuteAssociations(randomWalks(6, 20, 500, 13), 100, settingsOf(NullModel::WithinDate, 10, 1, 7, 1)),
         "another study"},
    };
    {
        // The same counts said to be under a time window: only the window differs.
        NullAccumulators windowed = permuteAssociations(table, 100, settingsOf(NullModel::WithinDate, 10, 1, 7, 1));
        // Only the recorded window is changed, so the counts would add up if the window were not
        // compared.
        windowed.windowMs = kHour;
        cases.push_back({"another time window", windowed, "its time window is 1h, not none (every pair of a date)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case merges into its own copy of block 0.
        NullAccumulators into = block0;
        try {
            mergeNullAccumulators(into, c.other, "b.accumulators");
            ADD_FAILURE() << "merged";
        } catch (const base::Error& e) {
            // Every refusal names the file being added, and then its reason.
            EXPECT_NE(std::string(e.what()).find("\"b.accumulators\" cannot be added"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
        }
    }
}

TEST(Permutation, AccumulatorFilesReadBackExactlyAndFaultsNameTheLine) {
    const analysis::RecordTable table = randomWalks(5, 20, 500, 14);
    // Trajectory, 9 iterations, seed 3, block 4 over 5 animals, which makes ten pair lines.
    NullAccumulators acc = permuteAssociations(table, 100, settingsOf(NullModel::Trajectory, 9, 1, 3, 4));
    const std::string text = accumulatorText(acc);
    EXPECT_EQ(readAccumulatorText(text, "a.accumulators"), acc);
    {
        // A window is kept in its own line, and only when there is one.
        NullAccumulators windowed = acc;
        windowed.windowMs = 20 * 60'000;
        const std::string windowText = accumulatorText(windowed);
        EXPECT_EQ(text.find("window_ms"), std::string::npos);
        // The window line sits between the spatial line and the IDs.
        EXPECT_NE(windowText.find("\nspatial,100\nwindow_ms,1200000\nids,"), std::string::npos);
        EXPECT_EQ(readAccumulatorText(windowText, "w.accumulators"), windowed);
    }
    {
        // A file of the first version keeps no mean; merged with a newer one, neither does
        // the merge.
        NullAccumulators first = acc;
        first.meanSri.reset();
        std::string old = accumulatorText(first);
        // The first ",2\n" in the text becomes ",1\n", which the read must take as a text of the
        // first version.
        old.replace(old.find(",2\n"), 3, ",1\n");
        EXPECT_EQ(readAccumulatorText(old, "old.accumulators"), first);
        NullAccumulators later = permuteAssociations(table, 100, settingsOf(NullModel::Trajectory, 9, 1, 3, 5));
        // Merging a block without a mean into one with a mean leaves the merge without one, and
        // the summary without its mean_sri row.
        mergeNullAccumulators(later, first, "old.accumulators");
        EXPECT_FALSE(later.meanSri);
        EXPECT_EQ(nullSummaryText(later).find("mean_sri"), std::string::npos);
    }
    {
        // Sums beyond 64 bits read back too, as do lines ended CR LF.
        // Every permutation as observed: pair 0 together on 8 dates, the others never.
        NullAccumulators many = acc;
        // The range [0, 2^60) makes n = 2^60 iterations.
        many.ranges = {{0, std::uint64_t{1} << 60}};
        const std::uint64_t n = many.iterations();
        for (std::size_t k = 0; k < many.pairs.size(); ++k) {
            many.together[k] = 0;
            many.pairs[k] = {n, n, 0, 0};
        }
        many.study.atLeast = n;
        many.meanSri->atLeast = n;
        // The pair must be present on at least 8 dates to be together on 8 of them.
        ASSERT_GE(many.datesPresent[0], 8);
        many.together[0] = 8;
        // Eight dates together in each of 2^60 iterations sum to 2^63; the squares sum to 2^63 × 8
        // = 2^66, which needs WideCount.
        many.pairs[0].sum = std::uint64_t{1} << 63;
        many.pairs[0].sumSquares = WideCount{many.pairs[0].sum} * 8;
        EXPECT_EQ(readAccumulatorText(accumulatorText(many), "a.accumulators"), many);
        std::string crlf;
        // Every "\n" becomes "\r\n", and the read must give the same accumulators.
        for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_EQ(readAccumulatorText(crlf, "a.accumulators"), acc);
    }
    // The text with line `line` (from 1) replaced, or with its item `item` (from 0) replaced.
    const auto withLine = [&](std::size_t line, const std::string& replacement) {
        std::size_t from = 0;
        for (std::size_t k = 1; k < line; ++k) from = text.find('\n', from) + 1;
        return text.substr(0, from) + replacement + text.substr(text.find('\n', from));
    };
    // The line is split at commas, the item (from 0) replaced, and the pieces rejoined before
    // going back through withLine.
    const auto withItem = [&](std::size_t line, std::size_t item, const std::string& value) {
        std::size_t from = 0;
        for (std::size_t k = 1; k < line; ++k) from = text.find('\n', from) + 1;
        std::vector<std::string> items;
        std::string current = text.substr(from, text.find('\n', from) - from);
        for (std::size_t at = 0;;) {
            const std::size_t comma = current.find(',', at);
            items.push_back(current.substr(at, comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        items.at(item) = value;
        std::string joined;
        for (const std::string& piece : items) joined += (joined.empty() ? "" : ",") + piece;
        return withLine(line, joined);
    };
    std::string manyIds = "ids";
    // 300000 IDs make 300000 × 299999 / 2 = 44999850000 pairs, which need 45 fixed-point bits
    // rather than the file's 52.
    for (int id = 1; id <= 300000; ++id) manyIds += "," + std::to_string(id);
    const std::string n = std::to_string(acc.iterations());

    struct Case {
        std::string text;
        std::string fault;
    };
    // Starting from size - 2 skips the final newline, so rfind finds the newline before the last
    // line and lastLine is where the last pair line starts.
    const std::size_t lastLine = text.rfind('\n', text.size() - 2) + 1;  // the pair (4, 5), line 19
    const std::vector<Case> cases = {
        {"ID,Date\n", "line 1: this is not an accumulator file"},
        {text.substr(0, text.find("seed")) + "seed,x\n", "line 3: the item \"x\" is not a number"},
        {text.substr(0, lastLine) + "4,5,1\n", "line 19: a pair line has 3 items, not 8"},
        {text.substr(0, lastLine) + "9" + text.substr(lastLine + 1), "line 19: expected the pair 4,5"},
        {text + "1,2\n", "more lines follow the last pair"},
        {text.substr(0, text.find("ID1")), "ends early"},
        // Files no permutation test could write.
        {withLine(5, manyIds), "line 7: the fixed-point bits are 52, not the 45 of a study of 44999850000 pairs"},
        {withItem(5, 2, std::to_string(acc.ids[0])),
         "line 5: the ID " + std::to_string(acc.ids[0]) + " is named twice"},
        {withLine(6, "ranges,3,4,0,5"), "line 6: the ranges overlap or are out of order"},
        {withLine(6, "ranges,0,5,4,3"), "line 6: the ranges overlap or are out of order"},
        {withLine(6, "ranges,18446744073709551615,2"), "line 6: a range passes the 2^64 iterations"},
        {withLine(6, "ranges,0,0"), "line 6: a range of no iterations"},
        {withLine(6, "ranges"), "line 6: no range of iterations"},
        {withItem(7, 1, "12"), "line 7: the fixed-point bits are 12"},
        {withItem(7, 2, "nan"), "line 7: the observed value nan is no coefficient of variation"},
        {withItem(7, 2, "-0.5"), "line 7: the observed value -0.5 is no coefficient of variation"},
        {withItem(7, 3, "166666"), "line 7: the tallies of the study statistic do not fit the " + n + " iterations"},
        {withItem(8, 1, "52"), "line 8: the fixed-point bits are 52, not the 62"},
        {withItem(8, 2, "1.5"), "line 8: the observed value 1.5 is no mean simple ratio index"},
        {withItem(8, 4, "166666"), "line 8: the tallies of the study statistic do not fit the " + n + " iterations"},
        {withItem(10, 2, "100000"), "line 10: the pair is together on 100000 of"},
        {withItem(10, 4, "166666"), "line 10: the pair's tallies do not fit the " + n + " iterations"},
        {withItem(10, 6, "18446744073709551615"), "line 10: the pair's sums do not fit " + n + " iterations"},
        {withItem(10, 7, "340282366920938463463374607431768211455"), "line 10: the pair's sums do not fit"},
        // Every permutation as often together as observed, 3 of 10 dates, yet a sum of 0.
        {withLine(10, std::to_string(acc.ids[0]) + "," + std::to_string(acc.ids[1]) + ",3,10," + n + "," + n + ",0,0"),
         "line 10: the pair's sum 0 does not fit " + n + " of " + n + " iterations at least and " + n +
             " at most 3 of 10 dates together"},
        // Never below an observed 0 of 10, and more than the sum allows above it.
        {withLine(10, std::to_string(acc.ids[0]) + "," + std::to_string(acc.ids[1]) + ",0,10," + n + ",0,1,1"),
         "line 10: the pair's sum 1 does not fit"},
        {withLine(4,
                  text.substr(text.find("spatial,"), text.find('\n', text.find("spatial,")) - text.find("spatial,")) +
                      "\nwindow_ms,86400001"),
         "line 5: the time window is not more than zero and at most one day"},
    };
    for (const Case& c : cases) {
        try {
            readAccumulatorText(c.text, "a.accumulators");
            ADD_FAILURE() << c.fault;
        } catch (const base::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
            // Every read fault starts by naming the file, then gives the line and the reason.
            EXPECT_TRUE(std::string(e.what()).starts_with("the accumulator file \"a.accumulators\"")) << e.what();
        }
    }
}

/// The block of days is kept in a line of its own, only when there is one, and blocks of
/// two sizes, or blocks and none, do not add up.
TEST(Permutation, AccumulatorsWithinBlocksReadBackAndMergeOnlyWithTheSameBlocks) {
    const analysis::RecordTable table = randomWalks(5, 20, 500, 15);
    // Trajectory, 6 iterations, seed 3 and block k, with blocks of `days`.
    const auto block = [&](std::uint32_t days, std::uint64_t k) {
        PermutationSettings settings = settingsOf(NullModel::Trajectory, 6, 1, 3, k);
        settings.blockDays = days;
        return permuteAssociations(table, 100, settings);
    };
    const NullAccumulators weeks0 = block(7, 0);
    const std::string text = accumulatorText(weeks0);
    EXPECT_NE(text.find("\nspatial,100\nblock_days,7\nids,"), std::string::npos) << text;
    EXPECT_EQ(readAccumulatorText(text, "a.accumulators"), weeks0);
    EXPECT_EQ(accumulatorText(block(0, 0)).find("block_days"), std::string::npos);
    NullAccumulators windowed = weeks0;
    windowed.windowMs = 20 * 60'000;
    const std::string windowText = accumulatorText(windowed);
    // With both present, the window line comes before the block line.
    EXPECT_NE(windowText.find("\nwindow_ms,1200000\nblock_days,7\nids,"), std::string::npos) << windowText;
    EXPECT_EQ(readAccumulatorText(windowText, "w.accumulators"), windowed);

    const struct {
        const char* replacement;
        const char* fault;
    } faults[] = {
        {"block_days,0", "line 5: blocks of 0 days"},
        {"block_days,-7", "line 5: the item \"-7\" is not a number in range"},
        {"block_days,4294967296", "line 5: the item \"4294967296\" is not a number in range"},
        {"block_days,7,7", "line 5: expected a line \"block_days,...\" with 1 items"},
    };
    // 4294967296 is 2^32, one past the range of the 32-bit block size.
    for (const auto& f : faults) expectReadFault(text, "block_days,7", f.replacement, f.fault);
    // Changing the null to within-date makes the block line the fault.
    expectReadFault(text, "null,trajectory", "null,within-date",
                    "line 5: blocks of days under a null other than trajectory");

    NullAccumulators merged = weeks0;
    mergeNullAccumulators(merged, block(7, 1), "b.accumulators");
    PermutationSettings both = settingsOf(NullModel::Trajectory, 12, 1, 3);
    both.blockDays = 7;
    // Blocks 0 and 1 of 6 iterations merged must equal one run of 12 with the same blocks.
    EXPECT_EQ(merged, permuteAssociations(table, 100, both));
    const struct {
        std::uint32_t days;
        const char* cause;
    } others[] = {
        {14, "its day tracks moved within blocks of 14 days, not blocks of 7 days"},
        {1, "its day tracks moved within blocks of 1 day, not blocks of 7 days"},
        {0, "its day tracks moved within no blocks (all their animal's dates), not blocks of 7 days"},
    };
    for (const auto& o : others) {
        SCOPED_TRACE(o.days);
        NullAccumulators into = weeks0;
        try {
            mergeNullAccumulators(into, block(o.days, 1), "b.accumulators");
            ADD_FAILURE() << "merged";
        } catch (const base::Error& e) {
            EXPECT_NE(std::string(e.what()).find("\"b.accumulators\" cannot be added: " + std::string(o.cause)),
                      std::string::npos)
                << e.what();
        }
    }
}

/// The accumulators keep the time zone a test moved day tracks by, read it back and merge
/// only with the same; without one they are written as before.
TEST(Permutation, AccumulatorsByLocalDaysReadBackAndMergeOnlyWithTheSameZone) {
    const analysis::RecordTable table = localClockWalks(5, 8);
    // Trajectory, 6 iterations, seed 3 and block k under a 20-minute window, with blocks of 7 days
    // unless given.
    const auto block = [&](const char* zone, std::uint64_t k, std::uint32_t days = 7) {
        PermutationSettings settings = settingsOf(NullModel::Trajectory, 6, 1, 3, k);
        settings.rule = analysis::PairingRule{20 * 60'000};
        settings.blockDays = days;
        settings.timeZone = zone;
        return permuteAssociations(table, 400, settings);
    };
    const NullAccumulators edmonton0 = block("America/Edmonton", 0);
    const std::string text = accumulatorText(edmonton0);
    // The zone line follows the window and block lines and comes before the IDs.
    EXPECT_NE(text.find("\nwindow_ms,1200000\nblock_days,7\ntime_zone,America/Edmonton\nids,"), std::string::npos)
        << text;
    EXPECT_EQ(readAccumulatorText(text, "a.accumulators"), edmonton0);
    const std::string withoutZone = accumulatorText(block("", 0));
    EXPECT_EQ(withoutZone.find("time_zone"), std::string::npos);
    EXPECT_EQ(readAccumulatorText(withoutZone, "a.accumulators").timeZone, "");
    // With no blocks, the zone line follows the window line directly.
    EXPECT_NE(accumulatorText(block("Europe/Berlin", 0, 0)).find("\nwindow_ms,1200000\ntime_zone,Europe/Berlin\nids,"),
              std::string::npos);

    const struct {
        const char* replacement;
        const char* fault;
    } faults[] = {
        {"time_zone,", "line 7: the time zone is not the name of a zone"},
        {"time_zone,America/Edmonton,x", "line 7: expected a line \"time_zone,...\" with 1 items"},
        {"time_zone,America/New York", "line 7: the time zone is not the name of a zone"},
    };
    for (const auto& f : faults) expectReadFault(text, "time_zone,America/Edmonton", f.replacement, f.fault);
    std::string withoutBlocks = text;
    withoutBlocks.erase(withoutBlocks.find("\nblock_days,7"), 13);
    expectReadFault(withoutBlocks, "null,trajectory", "null,within-date",
                    "line 6: a time zone under a null other than trajectory");

    NullAccumulators merged = edmonton0;
    mergeNullAccumulators(merged, block("America/Edmonton", 1), "b.accumulators");
    PermutationSettings both = settingsOf(NullModel::Trajectory, 12, 1, 3);
    both.rule = analysis::PairingRule{20 * 60'000};
    both.blockDays = 7;
    both.timeZone = "America/Edmonton";
    // Two blocks of 6 iterations by the same zone merged must equal one run of 12.
    EXPECT_EQ(merged, permuteAssociations(table, 400, both));
    const struct {
        const char* zone;
        const char* cause;
    } others[] = {
        {"Europe/Berlin", "its day tracks moved by local days of Europe/Berlin, not local days of America/Edmonton"},
        {"", "its day tracks moved by days of 24 hours (no time zone), not local days of America/Edmonton"},
    };
    for (const auto& o : others) {
        SCOPED_TRACE(o.zone);
        NullAccumulators into = edmonton0;
        try {
            mergeNullAccumulators(into, block(o.zone, 1), "b.accumulators");
            ADD_FAILURE() << "merged";
        } catch (const base::Error& e) {
            EXPECT_NE(std::string(e.what()).find("\"b.accumulators\" cannot be added: " + std::string(o.cause)),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(Permutation, QValuesFollowBenjaminiAndHochberg) {
    const struct {
        std::vector<double> p;
        std::vector<double> q;
    } cases[] = {
        {{}, {}},
        {{0.3}, {0.3}},
        {{0.01, 0.04, 0.03, 0.5}, {0.04, 0.04 * 4 / 3, 0.04 * 4 / 3, 0.5}},
        {{0.02, 0.02}, {0.02, 0.02}},
        {{0.9, 0.6}, {0.9, 0.9}},
    };
    for (const auto& c : cases) {
        // q keeps the order of p: sorted ascending, {0.01, 0.04, 0.03, 0.5} gives 0.5 × 4/4 = 0.5,
        // 0.04 × 4/3, 0.03 × 4/2 = 0.06, which is lowered to 0.04 × 4/3, and 0.01 × 4/1 = 0.04.
        const std::vector<double> q = benjaminiHochberg(c.p);
        ASSERT_EQ(q.size(), c.q.size());
        for (std::size_t k = 0; k < q.size(); ++k) EXPECT_DOUBLE_EQ(q[k], c.q[k]) << k;
    }
}

TEST(Permutation, NullFileHoldsThePairsIndicesAndPValues) {
    // Two animals always together, a third always far: the pair (1, 2) keeps its SRI of 1
    // under the trajectory null, so its p-values are both 1.
    analysis::RecordTable table;
    for (int d = 1; d <= 4; ++d) {
        addFix(table, 1, d, 0, 0);
        addFix(table, 2, d, 1, 0);
        addFix(table, 3, d, 100 * d, 500);
    }
    // The IDs are replaced after the fixes, so positions 1, 2 and 3 read as IDs 12, 5 and 31.
    table.individuals = {{12, 0}, {5, 0}, {31, 0}};
    // Animals 1 and 2 sit at the same two points on every date, so any reshuffle of their tracks
    // keeps them 1 apart, within the threshold of 10.
    const NullAccumulators acc = permuteAssociations(table, 10, settingsOf(NullModel::Trajectory, 3));
    EXPECT_EQ(nullPairText(acc),
              "ID1,ID2,sri,null_mean,null_sd,p_greater,p_less,q_greater,q_less\n"
              "12,5,1,1,0,1,1,1,1\n"
              "12,31,0,0,0,1,1,1,1\n"
              "5,31,0,0,0,1,1,1,1\n");
    // SRIs {1, 0, 0} have a mean of 1/3 and a standard deviation of sqrt(2)/3, so the CV is
    // sqrt(2); every iteration gives the same, so both p-values are (1 + 3) / (1 + 3) = 1.
    EXPECT_EQ(nullSummaryText(acc),
              "null,seed,iterations,statistic,observed,null_mean,null_sd,p_greater,p_less\n"
              "trajectory,7,3,cv_sri,1.4142135623730951,1.4142135623730951,0,1,1\n"
              "trajectory,7,3,mean_sri,0.3333333333333333,0.3333333333333333,0,1,1\n");
}

TEST(Permutation, NullFilesAreWrittenWholeBesideEachOther) {
    testing_support::TempFolder folder;
    const analysis::RecordTable table = randomWalks(5, 10, 500, 15);
    const NullAccumulators acc = permuteAssociations(table, 100, settingsOf(NullModel::WithinDate, 5));
    const NullFilePaths paths = nullFilePaths(folder / "null.csv");
    EXPECT_EQ(paths.summary, folder / "null.summary.csv");
    EXPECT_EQ(paths.accumulators, folder / "null.accumulators");
    // An old pairs file is there to be replaced.
    testing_support::writeFile(folder / "null.csv", "old");
    writeNullFiles(acc, paths);
    EXPECT_EQ(testing_support::readFile(paths.pairs), nullPairText(acc));
    EXPECT_EQ(testing_support::readFile(paths.summary), nullSummaryText(acc));
    EXPECT_EQ(readAccumulatorFile(paths.accumulators), acc);
    // Only the three files remain: no temporary is left beside them.
    EXPECT_EQ(testing_support::listFolder(folder.path()),
              (std::vector<std::string>{"null.accumulators", "null.csv", "null.summary.csv"}));

    // A folder in the way of the summary: nothing is replaced and no temporary stays.
    testing_support::writeFile(paths.pairs, "old");
    std::filesystem::remove(paths.summary);
    // A folder with a file in it cannot be replaced by the summary file, so writing the summary
    // must fail.
    std::filesystem::create_directory(paths.summary);
    testing_support::writeFile(paths.summary / "x", "");
    try {
        writeNullFiles(acc, paths);
        ADD_FAILURE() << "written";
    } catch (const base::Error& e) {
        EXPECT_NE(std::string(e.what()).find("null.summary.csv"), std::string::npos) << e.what();
    }
    EXPECT_EQ(testing_support::listFolder(folder.path()),
              (std::vector<std::string>{"null.accumulators", "null.csv", "null.summary.csv"}));
    // The pairs file still holds "old": a failed write replaces none of the three.
    EXPECT_EQ(testing_support::readFile(paths.pairs), "old");
}

/// File operations of which the `failAt`-th of one kind fails.
class FailingCalls : public base::SystemCalls {
public:
    // Only calls of kind mKind are counted, and only the mFailAt-th of them fails, returning -1
    // with errno EIO; all other calls go through.
    FailingCalls(std::string kind, int failAt) : mKind(std::move(kind)), mFailAt(failAt) {}
    int renameAt(int folder, const char* from, const char* to) override {
        return fault("rename") ? -1 : base::SystemCalls::renameAt(folder, from, to);
    }
    int linkAt(int folder, const char* from, const char* to) override {
        return fault("link") ? -1 : base::SystemCalls::linkAt(folder, from, to);
    }
    int fsync(int fd) override { return fault("fsync") ? -1 : base::SystemCalls::fsync(fd); }

private:
    bool fault(const std::string& kind) {
        // The kind is compared first, so calls of other kinds never advance mCount.
        if (kind != mKind || ++mCount != mFailAt) return false;
        errno = EIO;
        return true;
    }
    std::string mKind;
    int mFailAt;
    int mCount = 0;
};

TEST(Permutation, NullFilesReplaceTheEarlierOnesAllOrNothing) {
    const analysis::RecordTable table = randomWalks(5, 10, 500, 15);
    const NullAccumulators acc = permuteAssociations(table, 100, settingsOf(NullModel::WithinDate, 5));
    struct Case {
        const char* kind;
        int failAt;
    };
    // Keeping the earlier files takes three links, the moves three renames.
    for (const Case c : {Case{"link", 1}, Case{"link", 3}, Case{"rename", 1}, Case{"rename", 2}, Case{"rename", 3}}) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.failAt));
        testing_support::TempFolder folder;
        const NullFilePaths paths = nullFilePaths(folder / "null.csv");
        testing_support::writeFile(paths.pairs, "earlier pairs");
        testing_support::writeFile(paths.summary, "earlier summary");
        testing_support::writeFile(paths.accumulators, "earlier accumulators");
        FailingCalls calls(c.kind, c.failAt);
        // Whatever call fails, the write throws, and all three files keep their earlier text with
        // no temporary left.
        EXPECT_THROW(writeNullFiles(acc, paths, &calls), base::Error);
        EXPECT_EQ(testing_support::readFile(paths.pairs), "earlier pairs");
        EXPECT_EQ(testing_support::readFile(paths.summary), "earlier summary");
        EXPECT_EQ(testing_support::readFile(paths.accumulators), "earlier accumulators");
        EXPECT_EQ(testing_support::listFolder(folder.path()),
                  (std::vector<std::string>{"null.accumulators", "null.csv", "null.summary.csv"}));
    }
}

TEST(Permutation, NullFilesKilledAtAnyCallAreWholeForTheNextCommand) {
    // What merge-null and the permutation test leave when the process ends at any call.
    const analysis::RecordTable table = randomWalks(5, 10, 500, 15);
    const NullAccumulators acc = permuteAssociations(table, 100, settingsOf(NullModel::WithinDate, 5));
    const std::vector<std::string> earlier = {"earlier pairs", "earlier summary", "earlier accumulators"};
    const std::vector<std::string> newer = {nullPairText(acc), nullSummaryText(acc), accumulatorText(acc)};
    testing_support::TempFolder folder;
    const NullFilePaths paths = nullFilePaths(folder / "null.csv");
    const auto contents = [&] {
        return std::vector<std::string>{testing_support::readFile(paths.pairs),
                                        testing_support::readFile(paths.summary),
                                        testing_support::readFile(paths.accumulators)};
    };
    for (const char* kind : {"open", "write", "fsync", "close", "rename", "link", "unlink"}) {
        // Each pass kills the process at the k-th call of one kind; once a run finishes without
        // being killed there are no more calls of that kind to reach.
        for (int k = 1; k < 100; ++k) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(k));
            testing_support::writeFile(paths.pairs, earlier[0]);
            testing_support::writeFile(paths.summary, earlier[1]);
            testing_support::writeFile(paths.accumulators, earlier[2]);
            const bool killed = testing_support::runKilledAt(kind, k, [&](testing_support::FaultyCalls& calls) {
                                    writeNullFiles(acc, paths, &calls);
                                    return true;
                                }) == testing_support::KillOutcome::Killed;
            base::RunFolder runFolder(folder.path(), base::systemCalls());
            // The folder is recovered as a following command would find it before the contents are
            // judged.
            base::recoverFolder(runFolder);
            const std::vector<std::string> now = contents();
            // All three files must be earlier or all three newer, never a mix.
            EXPECT_TRUE(now == earlier || now == newer);
            EXPECT_EQ(testing_support::listFolder(folder.path()),
                      (std::vector<std::string>{"null.accumulators", "null.csv", "null.summary.csv"}));
            if (!killed) break;
        }
    }
}

TEST(Permutation, RunHandsBackItsRecordsOnlyWhenAsked) {
    testing_support::TempFolder folder;
    analysis::RunSettings settings;
    settings.inputPath = folder / "in.csv";
    settings.workingFolder = folder.path();
    settings.spatialText = "10";
    testing_support::writeFile(settings.inputPath, testing_support::exampleInput());
    testing_support::RecordingHost host;
    const analysis::RunOutcome plain = analysis::RunAnalysis(settings, host);
    ASSERT_TRUE(plain.completed) << plain.detail;
    EXPECT_EQ(plain.records, nullptr);

    settings.keepRecords = true;
    const analysis::RunOutcome kept = analysis::RunAnalysis(settings, host);
    ASSERT_TRUE(kept.completed) << kept.detail;
    ASSERT_NE(kept.records, nullptr);
    // The example input holds 50 records.
    EXPECT_EQ(kept.records->recordCount(), 50u);
    EXPECT_EQ(kept.spatialThreshold, 10);
    // Keeping the records must not change the messages of the run.
    EXPECT_EQ(kept.messageLog, plain.messageLog);
    const NullAccumulators acc =
        permuteAssociations(*kept.records, kept.spatialThreshold, settingsOf(NullModel::WithinDate, 5));
    // The accumulators list IDs in the order the records give them, not sorted.
    EXPECT_EQ(acc.ids, (std::vector<std::int32_t>{12, 5, 31}));
}

TEST_P(EveryNull, StopsWhenAsked) {
    const analysis::RecordTable table = randomWalks(30, 200, 1000, 16);
    std::atomic<bool> stop{false};
    // The stop flag is raised 100 ms in, long before 1,000,000 iterations could finish.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    try {
        permuteAssociations(table, 100, settingsOf(GetParam(), 1000000, 2), {}, [&] { return stop.load(); });
        ADD_FAILURE() << "not stopped";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::Cancelled);
    }
    stopper.join();
    std::uint64_t lastDone = 0;
    try {
        // Progress answers false once done reaches 3, which must end the run with Cancelled.
        permuteAssociations(table, 100, settingsOf(GetParam(), 1000000, 2), [&](std::uint64_t done, std::uint64_t) {
            lastDone = done;
            return done < 3;
        });
        ADD_FAILURE() << "not stopped";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::Cancelled);
    }
    // Progress was reported at least up to 3 done before the stop took effect.
    EXPECT_GE(lastDone, 3u);
}

}  // namespace
}  // namespace kelvo::network

namespace kelvo::network {
namespace {

TEST(PermutationBlock, TooLargeForAThreadSaysWhatToDoWithoutNamingAnOption) {
    try {
        // A block of 2^32 permutations is refused with Overflow even over one date.
        checkPermutationBlock(std::uint64_t{1} << 32, 1);
        FAIL() << "a block of 2^32 permutations was taken";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::Overflow);
        EXPECT_EQ(std::string(e.what()),
                  "a block of 4294967296 permutations of 1 dates could pass the counts of a thread; run blocks of "
                  "fewer permutations and merge them");
    }
    // 100000 permutations over 65536 dates are taken, while 100000 over 2^24 dates are refused.
    EXPECT_NO_THROW(checkPermutationBlock(100000, 65536));
    EXPECT_THROW(checkPermutationBlock(100000, std::size_t{1} << 24), base::Error);
}

}  // namespace
}  // namespace kelvo::network
