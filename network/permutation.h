#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/pairing_rule.h"
#include "base/stop.h"
#include "network/null_accumulators.h"

namespace kelvo::network {

/// What a permutation test is asked for.
struct PermutationSettings {
    NullModel model = NullModel::WithinDate;
    /// Permutations of this block.
    std::uint64_t iterations = 1000;
    std::uint64_t seed = 1;
    /// Block k runs iterations [k * iterations, (k + 1) * iterations) of the seeded
    /// sequence, so blocks of one size run on many machines add up to one long run.
    std::uint64_t block = 0;
    /// Worker threads; 0: one per core this process may use. The result does not depend on it.
    unsigned threads = 0;
    /// Which fix pairs of a date count, as in the run tested. Under a time window a day
    /// track moved to another date keeps its times of day.
    analysis::PairingRule rule;
    /// Trajectory null only: the study's dates are cut into consecutive blocks of this many
    /// days from its first date (see dateBlocks), and a day track moves only among its
    /// individual's dates of its own block; 0: among all of them.
    std::uint32_t blockDays = 0;
    /// Trajectory null only: the IANA time zone ("America/Edmonton") of collars that fix
    /// by the local clock. A day track moved by k days then keeps its local times of day:
    /// a fix at instant t lands at the instant the zone's clock shows local(t) + k days
    /// (see telemetry::ClockChanges::utcMs for a local time a clock change skips or
    /// repeats), and k counts local calendar days. Empty: k days of 24 hours, which keeps
    /// UTC times of day. Only a time window reads the moved instants.
    std::string timeZone;
};

/// Why `zone` is no time zone the trajectory null can move day tracks by; empty when it
/// is an IANA zone of the system's time-zone database (or empty).
std::string nullTimeZoneFault(std::string_view zone);

/// Per date of the records, in increasing date code: its block of `blockDays` days counted
/// from the first date, where a day is one of the study's dates (date number e is in block
/// e / blockDays), as the trajectory null moves tracks among its dates: the date codes only
/// say which fixes share a date. A study of consecutive days (Date a local calendar date)
/// is cut into blocks of calendar days; a day no animal was seen is not counted. 0: all in
/// block 0.
std::vector<std::uint32_t> dateBlocks(const analysis::RecordTable& table, std::uint32_t blockDays);

/// Called from the calling thread at the start, about every 50 ms and at the end, with the
/// permutations done and the block's total; returns false to stop.
using PermutationProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// Why `model` cannot be tested under the time window of `rule`; empty when it can. Under
/// a window only fixes close in time count, so a null must keep when in the day each
/// animal is fixed: the nulls that give one animal's day track to another do not, and
/// would count two animals on one collar schedule as company.
std::string windowedNullFault(NullModel model, const analysis::PairingRule& rule);

/// Fails (Cause::Overflow) when a block of `iterations` permutations of a study of
/// `dateCount` dates could pass the counts of one thread.
void checkPermutationBlock(std::uint64_t iterations, std::size_t dateCount);

/// What the fault of a block too large for a thread's counts tells the user to do; a
/// front end may name its own control for the block in it.
inline constexpr std::string_view kFewerPermutationsRemedy = "run blocks of fewer permutations and merge them";

/// Runs one block of a permutation test of association on the records of a run, at its
/// spatial threshold. Each permutation is drawn from a random stream of its own, keyed by
/// the seed and its number in the sequence, and the tallies are exact integers, so the
/// result is the same bytes whatever the number of threads and however blocks are merged.
/// Memory grows with the study (pairs, tracks, fixes), not with the number of permutations.
///
/// A stop ends it with a base::Error of Cause::Cancelled within a tenth of a second or so;
/// a study too large for the tallies fails with Cause::Overflow.
NullAccumulators permuteAssociations(const analysis::RecordTable& table, std::int32_t spatialThreshold,
                                     const PermutationSettings& settings, const PermutationProgress& progress = {},
                                     const base::StopRequested& stopNow = {});

/// The records as permutation `iteration` of the sequence of `seed` places them: with new
/// positions (within-date) or on new dates (trajectory, each day track of a timed study
/// shifted by whole days, within blocks of `blockDays` days when more than 0, by local
/// calendar days of `timeZone` when one is given). For checking the fast counts.
analysis::RecordTable permutedRecords(const analysis::RecordTable& table, NullModel model, std::uint64_t seed,
                                      std::uint64_t iteration, std::uint32_t blockDays = 0,
                                      const std::string& timeZone = {});

/// Per pair (packed, a < b): the dates together in permutation `iteration`, as the test
/// counts them.
std::vector<std::int32_t> nullDatesTogether(const analysis::RecordTable& table, std::int32_t spatialThreshold,
                                            NullModel model, std::uint64_t seed, std::uint64_t iteration,
                                            const analysis::PairingRule& rule = {}, std::uint32_t blockDays = 0,
                                            const std::string& timeZone = {});

}  // namespace kelvo::network
