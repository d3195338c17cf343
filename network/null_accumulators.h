#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::network {

/// Sums of squares and fixed-point sums are kept in 128 bits.
__extension__ typedef unsigned __int128 WideCount;

/// What a null model shuffles.
enum class NullModel {
    WithinDate,  ///< on each date, the identities of the individuals present that date
    Trajectory,  ///< each individual's day tracks among its own dates
    /// On each date, the identities of the individuals present with the same number of
    /// fixes that date: each keeps its number of fixes on every date, each date its day tracks.
    WithinDateFixes,
};

/// The study-level statistics a test keeps.
enum class StudyStatistic {
    CvSri,    ///< the coefficient of variation of SRI over all pairs
    MeanSri,  ///< the mean SRI over all pairs
};

/// A null model as every front end offers it: its name in files and options, its caption
/// in the window, its help on the command line, and the study-level statistic valid under
/// it (the CV only where the null keeps the total association; otherwise a change of the
/// mean alone would move it).
struct NullModelChoice {
    NullModel model;
    std::string_view name;
    std::string_view caption;
    std::string_view help;
    StudyStatistic studyStatistic;
};

/// The null models, in the order they are offered.
std::span<const NullModelChoice> nullModelChoices();

std::string_view nullModelName(NullModel model);
std::optional<NullModel> nullModelNamed(std::string_view name);
/// The same, failing with Cause::BadThreshold naming the models for an unknown name.
NullModel nullModelOf(std::string_view name);

/// Iterations [first, first + count) of a seeded sequence.
struct IterationRange {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool operator==(const IterationRange&) const = default;
};

/// One pair's null distribution of dates together, x'. Its dates present (either or both)
/// are the same in every permutation, so the simple ratio index x' / d is compared and
/// summed through x' alone.
struct PairTally {
    std::uint64_t atLeast = 0;  ///< permutations with x' >= the observed x
    std::uint64_t atMost = 0;   ///< permutations with x' <= the observed x
    std::uint64_t sum = 0;      ///< of x'
    WideCount sumSquares = 0;   ///< of x'^2
    bool operator==(const PairTally&) const = default;
};

/// A 256-bit count, for sums of squares of 63-bit values: high * 2^128 + low.
struct WideSum {
    WideCount high = 0;
    WideCount low = 0;
    void add(WideCount value) {
        low += value;
        high += low < value;
    }
    bool operator==(const WideSum&) const = default;
};

/// The study-level statistic: the coefficient of variation of the simple ratio index over
/// all pairs (its standard deviation over the pairs, divided by P, over its mean; 0 when
/// the mean is 0). Each permutation's value v counts as the whole number
/// w = round(v * 2^bits), bits chosen so that w < 2^63 for any study of P pairs (v is at
/// most sqrt(P - 1)), at most 52, so that a null of one value gives back that value and a
/// spread of exactly 0.
struct StudyTally {
    double observed = 0;
    int bits = 52;
    std::uint64_t atLeast = 0;
    std::uint64_t atMost = 0;
    WideCount sum = 0;   ///< of w
    WideSum sumSquares;  ///< of w^2
    bool operator==(const StudyTally&) const = default;
};

/// The fixed-point bits of the study statistic of a study of `pairs` pairs.
int studyFixedPointBits(std::size_t pairs);

/// The fixed-point bits of the mean simple ratio index, which lies in [0, 1]: every mean
/// from 2^-10 up counts exactly, and the sums of 2^64 permutations stay within 128 bits.
inline constexpr int kMeanSriBits = 62;

/// Everything the null files are written from, in a form that adds up exactly: runs of
/// disjoint iteration ranges of one seeded sequence on one study are merged by adding their
/// counts, so the merged tallies equal those of one run over all the ranges.
/// Pairs are (a, b), a < b, in the individuals' order of first appearance.
struct NullAccumulators {
    NullModel model = NullModel::WithinDate;
    std::uint64_t seed = 0;
    std::int32_t spatialThreshold = 0;
    /// The time window of the pairs of fixes counted, in milliseconds; 0: every pair of a date.
    std::int64_t windowMs = 0;
    /// Trajectory null only: the days of the blocks of dates a day track moved within; 0:
    /// it moved among all its individual's dates.
    std::uint32_t blockDays = 0;
    /// Trajectory null only: the IANA time zone by whose local calendar days a day track
    /// moved; empty: by days of 24 hours.
    std::string timeZone;
    std::vector<std::int32_t> ids;           ///< the individuals' IDs, by position 1..U
    std::vector<IterationRange> ranges;      ///< sorted, disjoint, adjacent ones joined
    std::vector<std::int32_t> together;      ///< per pair: observed dates together, x
    std::vector<std::int32_t> datesPresent;  ///< per pair: dates with a or b present, d
    std::vector<PairTally> pairs;
    StudyTally study;  ///< the coefficient of variation of SRI
    /// The mean SRI over all pairs, kept in the same way (bits kMeanSriBits); none in files
    /// of earlier versions, which did not keep it.
    std::optional<StudyTally> meanSri;

    std::uint64_t iterations() const;
    std::size_t pairCount() const { return together.size(); }
    bool operator==(const NullAccumulators&) const = default;
};

/// Adds `other` into `into`. Fails (Cause::InputMalformed, naming `otherName`) when the two
/// come from different studies, thresholds, time windows, null models, blocks of days, time
/// zones or seeds, or their ranges overlap.
void mergeNullAccumulators(NullAccumulators& into, const NullAccumulators& other, const std::string& otherName);

/// Receives a file's text piece by piece, about a megabyte at a time.
using TextPieces = std::function<void(std::string_view)>;

/// The accumulator file: a small header of key and value lines, then one line per pair with
/// its tallies as exact decimal integers.
void writeAccumulatorText(const NullAccumulators& accumulators, const TextPieces& out);
std::string accumulatorText(const NullAccumulators& accumulators);
/// Reads an accumulator file's text; a fault names `source` and the line.
NullAccumulators readAccumulatorText(std::string_view text, const std::string& source);

/// The null file: "ID1,ID2,sri,null_mean,null_sd,p_greater,p_less,q_greater,q_less", one
/// line per pair, with p = (1 + permutations at least as extreme) / (1 + N). Given the
/// individuals' names (by position, 1..U at 0..U-1), "name1,name2" follow the IDs.
void writeNullPairText(const NullAccumulators& accumulators, const TextPieces& out,
                       std::span<const std::string> names = {});
std::string nullPairText(const NullAccumulators& accumulators);

/// Benjamini-Hochberg q-values of p-values: for the k-th smallest of m, the least
/// m * p / rank over it and all larger ones, at most 1.
std::vector<double> benjaminiHochberg(const std::vector<double>& p);

/// One pair's test, with the values of its line of the null file.
struct PairTest {
    std::size_t first = 0;  ///< positions 1..U, first < second
    std::size_t second = 0;
    double sri = 0;
    double pGreater = 1;
    double qGreater = 1;
};

/// Every pair's test in the order of the null file.
std::vector<PairTest> pairTests(const NullAccumulators& accumulators);

/// The summary: one header line and one line for the study statistic.
std::string nullSummaryText(const NullAccumulators& accumulators);

/// The summary's figures for the terminal.
struct StudySummary {
    double observed = 0;
    double nullMean = 0;
    double nullSd = 0;
    double pGreater = 0;
    double pLess = 0;
};
/// Of the coefficient of variation of SRI.
StudySummary studySummary(const NullAccumulators& accumulators);
/// Of the mean SRI; none when the accumulators do not keep it.
std::optional<StudySummary> meanSriSummary(const NullAccumulators& accumulators);

/// The study-level test to read under the accumulators' null: its statistic and figures
/// (the CV of files that keep no mean).
struct StudyTest {
    StudyStatistic statistic = StudyStatistic::CvSri;
    StudySummary summary;
};
StudyTest studyTest(const NullAccumulators& accumulators);

/// A trajectory test without blocks of days that calls more than half the pairs ever
/// together (on one date or more) associated, p_greater < 0.05, may be reading a range the
/// animals share through the season rather than company: moved to any of its animal's
/// dates, a day track lands in another part of the season. Then a line that says so and
/// suggests blocks of days, ending with `remedy` (how a front end asks for them); otherwise
/// empty.
std::string seasonalTrajectoryNote(const NullAccumulators& accumulators, std::string_view remedy);

/// "Coefficient of variation of SRI", "Mean SRI".
std::string_view studyStatisticCaption(StudyStatistic statistic);

/// The shortest decimal text that reads back to `value`.
std::string shortestText(double value);

}  // namespace kelvo::network
