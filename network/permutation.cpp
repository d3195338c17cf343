#include "network/permutation.h"

#include <gmpxx.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "analysis/worker_threads.h"
#include "base/error.h"
#include "network/dated_study.h"
#include "telemetry/local_clock.h"

namespace kelvo::network {

namespace {

/// The finaliser of splitmix64: a bijection of 64-bit words that mixes every input bit
/// into every output bit.
std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/// The random numbers of one permutation: a splitmix64 stream whose start is keyed by the
/// seed and the permutation's number, so any permutation is drawn alike on any thread.
class IterationRandom {
public:
    IterationRandom(std::uint64_t seed, std::uint64_t iteration)
        : mState(mix(seed ^ mix(iteration + 0x632BE59BD9B4E019ull))) {}

    std::uint64_t next() {
        mState += 0x9E3779B97F4A7C15ull;
        return mix(mState);
    }

    /// A uniform whole number below `n` (n > 0), without bias (multiply and reject).
    std::uint64_t below(std::uint64_t n) {
        WideCount product = static_cast<WideCount>(next()) * n;
        auto low = static_cast<std::uint64_t>(product);
        if (low < n) {
            const std::uint64_t floor = (0 - n) % n;
            while (low < floor) {
                product = static_cast<WideCount>(next()) * n;
                low = static_cast<std::uint64_t>(product);
            }
        }
        return static_cast<std::uint64_t>(product >> 64);
    }

    /// Fisher-Yates: every order of [first, last) equally likely.
    template <typename T>
    void shuffle(T* first, T* last) {
        for (auto i = static_cast<std::uint64_t>(last - first); i > 1; --i) {
            std::swap(first[i - 1], first[below(i)]);
        }
    }

private:
    std::uint64_t mState;
};

/// Within-date: per track, the position its fixes take: the individuals present on each
/// date are shuffled among themselves.
void drawWithinDate(const DatedStudy& study, IterationRandom& random, std::vector<std::int32_t>& labels) {
    labels.assign(study.trackOwner.begin(), study.trackOwner.end());
    for (std::size_t e = 0; e < study.dateCount(); ++e) {
        random.shuffle(labels.data() + study.dateTracks[e], labels.data() + study.dateTracks[e + 1]);
    }
}

/// The day tracks of each date grouped by their number of fixes: group g holds the tracks
/// members[start[g] .. start[g + 1]), in track order; groups follow each other date by date.
struct FixCountGroups {
    std::vector<std::uint32_t> members;
    std::vector<std::size_t> start;
};

FixCountGroups fixCountGroups(const DatedStudy& study) {
    FixCountGroups groups;
    groups.members.resize(study.trackCount());
    for (std::size_t t = 0; t < study.trackCount(); ++t) groups.members[t] = static_cast<std::uint32_t>(t);
    const auto fixes = [&](std::uint32_t t) { return study.trackFixes[t + 1] - study.trackFixes[t]; };
    for (std::size_t e = 0; e < study.dateCount(); ++e) {
        const auto first = groups.members.begin() + static_cast<std::ptrdiff_t>(study.dateTracks[e]);
        const auto last = groups.members.begin() + static_cast<std::ptrdiff_t>(study.dateTracks[e + 1]);
        std::stable_sort(first, last, [&](std::uint32_t a, std::uint32_t b) { return fixes(a) < fixes(b); });
        for (auto it = first; it != last; ++it) {
            if (it == first || fixes(*it) != fixes(*(it - 1))) {
                groups.start.push_back(static_cast<std::size_t>(it - groups.members.begin()));
            }
        }
    }
    groups.start.push_back(groups.members.size());
    return groups;
}

/// Within-date by fixes: per track, the position its fixes take: on each date, the
/// individuals with the same number of fixes that date are shuffled among themselves, so
/// each keeps its number of fixes on every date and each day track stays whole.
void drawWithinDateFixes(const DatedStudy& study, const FixCountGroups& groups, IterationRandom& random,
                         std::vector<std::int32_t>& labels) {
    labels.assign(study.trackOwner.begin(), study.trackOwner.end());
    for (std::size_t g = 0; g + 1 < groups.start.size(); ++g) {
        const std::uint32_t* member = groups.members.data() + groups.start[g];
        for (std::size_t i = groups.start[g + 1] - groups.start[g]; i > 1; --i) {
            std::swap(labels[member[i - 1]], labels[member[random.below(i)]]);
        }
    }
}

/// Whether a null moves whole day tracks between the individuals present on a date, which
/// the relabelling of the observed pairs counts.
bool relabelsTracks(NullModel model) { return model == NullModel::WithinDate || model == NullModel::WithinDateFixes; }

/// Per date: its block of `blockDays` dates from the first one (all 0 when `blockDays`
/// is 0). A day is one of the study's dates, in increasing date code, as the trajectory
/// null moves tracks among them: the codes only say which fixes share a date, and the
/// middle instants of a timed study's dates lie too unevenly within their days to count
/// calendar days by. The blocks of a study of consecutive days are blocks of calendar days.
std::vector<std::uint32_t> blocksOfDates(const DatedStudy& study, std::uint32_t blockDays) {
    std::vector<std::uint32_t> blocks(study.dateCount(), 0);
    if (blockDays == 0) return blocks;
    for (std::size_t e = 0; e < study.dateCount(); ++e) blocks[e] = static_cast<std::uint32_t>(e / blockDays);
    return blocks;
}

/// The local clock of `zone` (an IANA name); fails (Cause::BadThreshold) naming an unknown one.
telemetry::LocalClock nullClock(const std::string& zone) {
    if (std::string fault = nullTimeZoneFault(zone); !fault.empty()) base::fail(base::Cause::BadThreshold, fault);
    return telemetry::LocalClock::zone(zone);
}

/// How the instants of a timed study's day track moved to another date are found: shifted
/// by whole days of 24 hours (dayShiftMs), keeping UTC times of day, or, given a time zone,
/// moved by whole local calendar days, keeping the times of day of the zone's clock.
class DayMover {
public:
    DayMover(const DatedStudy& study, const std::string& timeZone) {
        if (timeZone.empty() || !study.timed || study.times.empty()) return;
        const auto [earliest, latest] = std::minmax_element(study.times.begin(), study.times.end());
        // A track moves among the study's dates: its instants stay within a day or so of them.
        constexpr std::int64_t kMargin = 3 * kDayMs;
        mClock = nullClock(timeZone).changesBetween(base::Instant{std::chrono::milliseconds{*earliest - kMargin}},
                                                    base::Instant{std::chrono::milliseconds{*latest + kMargin}});
        mLocal = true;
        mLocalTimes.reserve(study.times.size());
        for (const std::int64_t t : study.times) mLocalTimes.push_back(mClock.localMs(t));
        for (const std::int64_t middle : study.dateMiddle) mLocalMiddle.push_back(mClock.localMs(middle));
    }

    /// Writes to out[0 .. to - from) the instants of the study's fixes [from, to), a track
    /// moved from date `fromDate` to date `toDate`.
    void move(const DatedStudy& study, std::size_t fromDate, std::size_t toDate, std::size_t from, std::size_t to,
              std::int64_t* out) const {
        if (!mLocal) {
            const std::int64_t shift = dayShiftMs(study, fromDate, toDate);
            for (std::size_t f = from; f < to; ++f) *out++ = study.times[f] + shift;
            return;
        }
        // The number of local calendar days nearest to the time between the two dates'
        // middle instants on the local clock, halves away from zero.
        const std::int64_t apart = mLocalMiddle[toDate] - mLocalMiddle[fromDate];
        const std::int64_t days = apart >= 0 ? (apart + kDayMs / 2) / kDayMs : -((-apart + kDayMs / 2) / kDayMs);
        if (days == 0) {
            std::copy(study.times.begin() + static_cast<std::ptrdiff_t>(from),
                      study.times.begin() + static_cast<std::ptrdiff_t>(to), out);
            return;
        }
        for (std::size_t f = from; f < to; ++f) *out++ = mClock.utcMs(mLocalTimes[f] + days * kDayMs);
    }

private:
    static constexpr std::int64_t kDayMs = 86'400'000;
    bool mLocal = false;
    telemetry::ClockChanges mClock;
    std::vector<std::int64_t> mLocalTimes;   // per fix: its local time, as if UTC
    std::vector<std::int64_t> mLocalMiddle;  // per date: its middle instant's local time
};

/// Trajectory: per track, the date it is moved to: each individual's dates are shuffled
/// among its own tracks, or among its tracks of the same block of dates when there are
/// blocks (`blocks` per date, empty when none).
void drawTrajectory(const DatedStudy& study, const std::vector<std::uint32_t>& blocks, IterationRandom& random,
                    std::vector<std::uint32_t>& destination) {
    destination.resize(study.trackCount());
    for (std::size_t a = 1; a <= study.individuals; ++a) {
        const std::uint32_t* own = study.ownTracks.data() + study.ownTracksStart[a];
        const std::size_t count = study.ownTracksStart[a + 1] - study.ownTracksStart[a];
        for (std::size_t j = 0; j < count; ++j) destination[own[j]] = study.trackDate[own[j]];
        // The tracks of a block follow each other in date order; each run is shuffled in
        // track order: destination[run[i]] for i = length - 1 .. 1. Without blocks the one
        // run is every track of the individual.
        for (std::size_t begin = 0; begin < count;) {
            std::size_t end = count;
            if (!blocks.empty()) {
                const std::uint32_t block = blocks[study.trackDate[own[begin]]];
                end = begin + 1;
                while (end < count && blocks[study.trackDate[own[end]]] == block) ++end;
            }
            const std::uint32_t* run = own + begin;
            for (std::size_t i = end - begin; i > 1; --i) {
                std::swap(destination[run[i - 1]], destination[run[random.below(i)]]);
            }
            begin = end;
        }
    }
}

/// The coefficient of variation of x / d over the pairs, summed in pair order.
double coefficientOfVariation(const std::int32_t* x, const std::int32_t* d, std::size_t pairs) {
    if (pairs == 0) return 0;
    double sum = 0;
    for (std::size_t p = 0; p < pairs; ++p) sum += static_cast<double>(x[p]) / d[p];
    const double mean = sum / static_cast<double>(pairs);
    if (mean == 0) return 0;
    double squares = 0;
    for (std::size_t p = 0; p < pairs; ++p) {
        const double deviation = static_cast<double>(x[p]) / d[p] - mean;
        squares += deviation * deviation;
    }
    return std::sqrt(squares / static_cast<double>(pairs)) / mean;
}

/// Compares a permutation's coefficient of variation of SRI with the observed one. The
/// two are mathematically equal in many permutations of some studies (every animal present
/// every date, say), and the rounding of the sums would then decide the tie at random: when
/// the two lie within rounding distance, they are compared exactly, from the integer sums
/// of the dates together per denominator.
class StudyComparison {
public:
    StudyComparison(const std::vector<std::int32_t>& either, const std::vector<std::int32_t>& observed,
                    double observedCv, double observedMean)
        : mPairs(either.size()), mObservedCv(observedCv), mObservedMean(observedMean) {
        std::int32_t most = 0;
        for (const std::int32_t d : either) most = std::max(most, d);
        mGroupOf.assign(static_cast<std::size_t>(most) + 1, 0);
        std::vector<std::int32_t> denominators;
        for (const std::int32_t d : either) {
            if (mGroupOf[static_cast<std::size_t>(d)] == 0) {
                denominators.push_back(d);
                mGroupOf[static_cast<std::size_t>(d)] = static_cast<std::uint32_t>(denominators.size());
            }
        }
        mpz_class common = 1;  // the least common multiple of the denominators
        for (const std::int32_t d : denominators)
            mpz_lcm_ui(common.get_mpz_t(), common.get_mpz_t(), static_cast<unsigned long>(d));
        mScale.resize(denominators.size() + 1);
        mScaleSquared.resize(denominators.size() + 1);
        for (std::size_t g = 0; g < denominators.size(); ++g) {
            mScale[g + 1] = common / static_cast<unsigned long>(denominators[g]);
            mScaleSquared[g + 1] = mScale[g + 1] * mScale[g + 1];
        }
        const Sums sums = scaledSums(observed.data(), either.data());
        mObserved = squaredCv(sums);
        mObservedSum = sums.sri;
    }

    /// Below 0, 0 or above 0 as the CV of `count`, whose rounded value is `cv`, is below,
    /// equal to or above the observed one.
    int compareCv(const std::int32_t* count, const std::int32_t* either, double cv) const {
        if (apart(cv, mObservedCv)) return cv < mObservedCv ? -1 : 1;
        const Fraction own = squaredCv(scaledSums(count, either));
        return cmp(own.numerator * mObserved.denominator, mObserved.numerator * own.denominator);
    }

    /// The same for the mean SRI.
    int compareMean(const std::int32_t* count, const std::int32_t* either, double mean) const {
        if (apart(mean, mObservedMean)) return mean < mObservedMean ? -1 : 1;
        return cmp(scaledSums(count, either).sri, mObservedSum);
    }

private:
    /// Whether two values lie too far apart for the rounding of their sums to matter.
    static bool apart(double value, double observed) {
        return std::abs(value - observed) > 1e-9 * std::max(std::abs(value), std::abs(observed));
    }

    /// sum(s) and sum(s^2), times the common denominator and its square.
    struct Sums {
        mpz_class sri;
        mpz_class squares;
    };

    /// CV^2 = n * sum(s^2) / sum(s)^2 - 1, as numerator / denominator; 0 when sum(s) is 0.
    struct Fraction {
        mpz_class numerator;
        mpz_class denominator;
    };

    static mpz_class wide(WideCount value) {
        mpz_class high = static_cast<unsigned long>(value >> 64);
        high <<= 64;
        return high + static_cast<unsigned long>(static_cast<std::uint64_t>(value));
    }

    Sums scaledSums(const std::int32_t* count, const std::int32_t* either) const {
        std::vector<std::uint64_t> sums(mScale.size(), 0);
        std::vector<WideCount> squares(mScale.size(), 0);
        for (std::size_t p = 0; p < mPairs; ++p) {
            const std::uint32_t g = mGroupOf[static_cast<std::size_t>(either[p])];
            const auto x = static_cast<std::uint64_t>(count[p]);
            sums[g] += x;
            squares[g] += static_cast<WideCount>(x * x);
        }
        Sums scaled{0, 0};
        for (std::size_t g = 1; g < mScale.size(); ++g) {
            scaled.sri += mScale[g] * static_cast<unsigned long>(sums[g]);
            scaled.squares += mScaleSquared[g] * wide(squares[g]);
        }
        return scaled;
    }

    Fraction squaredCv(const Sums& sums) const {
        if (sums.sri == 0) return {0, 1};
        const mpz_class aSquared = sums.sri * sums.sri;
        return {static_cast<unsigned long>(mPairs) * sums.squares - aSquared, aSquared};
    }

    std::size_t mPairs;
    double mObservedCv;
    double mObservedMean;
    mpz_class mObservedSum;
    std::vector<std::uint32_t> mGroupOf;  // per denominator: its group, from 1
    std::vector<mpz_class> mScale;        // per group: the common denominator / its denominator
    std::vector<mpz_class> mScaleSquared;
    Fraction mObserved;
};

/// The mean of x / d over the pairs, summed in pair order.
double meanSri(const std::int32_t* x, const std::int32_t* d, std::size_t pairs) {
    if (pairs == 0) return 0;
    double sum = 0;
    for (std::size_t p = 0; p < pairs; ++p) sum += static_cast<double>(x[p]) / d[p];
    return sum / static_cast<double>(pairs);
}

WideCount fixedPoint(double value, int bits) { return static_cast<WideCount>(std::nearbyint(std::ldexp(value, bits))); }

/// Counts one permutation's value of a study statistic, `order` against the observed one.
void tallyStatistic(StudyTally& tally, int order, double value, int bits) {
    tally.atLeast += order >= 0;
    tally.atMost += order <= 0;
    const WideCount fixed = fixedPoint(value, bits);
    tally.sum += fixed;
    tally.sumSquares.add(fixed * fixed);
}

/// One thread's tallies of a pair: narrower than PairTally, which they are added into at
/// the end. A block is kept below 2^32 permutations and below 2^64 / dates^2, so they
/// cannot overflow.
struct ThreadTally {
    std::uint32_t atLeast = 0;
    std::uint32_t atMost = 0;
    std::uint64_t sum = 0;
    std::uint64_t sumSquares = 0;
};

struct Tallies {
    std::vector<ThreadTally> pairs;
    StudyTally study;
    StudyTally mean;
};

bool narrowSquare(const DatedStudy& study) { return study.dateCount() < 65536; }
std::size_t squareCells(const DatedStudy& study) { return (study.individuals + 1) * (study.individuals + 1); }

/// The counts of one permutation on one thread, with its scratch space.
struct Worker {
    Worker(const DatedStudy& study, std::int32_t threshold, NullModel model, const analysis::PairingRule& rule,
           std::atomic<bool>& stop)
        : count(study.pairCount(), 0),
          square16(relabelsTracks(model) && narrowSquare(study) ? squareCells(study) : 0, 0),
          square32(relabelsTracks(model) && !narrowSquare(study) ? squareCells(study) : 0, 0),
          scanner(study.individuals, relabelsTracks(model) ? -1 : threshold, rule, stop) {}
    std::vector<std::int32_t> count;  // per pair: dates together in this permutation
    // Within-date: the same by (label, label), in both orientations; narrow while every
    // count stays below 2^16.
    std::vector<std::uint16_t> square16;
    std::vector<std::int32_t> square32;
    TogetherScanner scanner;
    std::vector<std::int32_t> labels;
    std::vector<std::uint32_t> destination;
    std::vector<std::size_t> dateStart;
    std::vector<analysis::Fix> placed;
    std::vector<std::int64_t> placedTimes;  // of a timed study: the instants of `placed`
    Tallies tallies;
};

/// The observed study and what every permutation of it needs.
class NullEngine {
public:
    NullEngine(const analysis::RecordTable& table, std::int32_t threshold, NullModel model, std::uint64_t seed,
               const analysis::PairingRule& rule, std::uint32_t blockDays, const std::string& timeZone,
               std::atomic<bool>& stop)
        : mStudy(datedStudy(table)),
          mThreshold(threshold),
          mModel(model),
          mSeed(seed),
          mRule(rule),
          mMover(mStudy, rule.timed() ? timeZone : std::string()) {
        if (model == NullModel::WithinDateFixes) mGroups = fixCountGroups(mStudy);
        if (model == NullModel::Trajectory && blockDays > 0) mBlocks = blocksOfDates(mStudy, blockDays);
        mEither = datesEitherPresent(mStudy);
        findObservedPairs(stop);
        mObservedCv = coefficientOfVariation(mObserved.data(), mEither.data(), mObserved.size());
        mObservedMean = meanSri(mObserved.data(), mEither.data(), mObserved.size());
        mComparison = std::make_unique<StudyComparison>(mEither, mObserved, mObservedCv, mObservedMean);
        mStudyBits = studyFixedPointBits(mObserved.size());
    }

    const DatedStudy& study() const { return mStudy; }
    std::int32_t threshold() const { return mThreshold; }
    const analysis::PairingRule& rule() const { return mRule; }
    const std::vector<std::int32_t>& observed() const { return mObserved; }
    const std::vector<std::int32_t>& either() const { return mEither; }
    double observedCv() const { return mObservedCv; }
    double observedMean() const { return mObservedMean; }
    int studyBits() const { return mStudyBits; }

    /// Counts the dates together of permutation `iteration` into worker.count (all zero
    /// before). False when a stop was seen.
    bool count(std::uint64_t iteration, Worker& worker, const std::atomic<bool>& stop,
               const base::StopRequested& stopNow) const {
        IterationRandom random(mSeed, iteration);
        const auto stopped = [&] { return stop.load(std::memory_order_relaxed) || (stopNow && stopNow()); };
        if (relabelsTracks(mModel)) {
            if (mModel == NullModel::WithinDate) {
                drawWithinDate(mStudy, random, worker.labels);
            } else {
                drawWithinDateFixes(mStudy, mGroups, random, worker.labels);
            }
            if (!worker.square16.empty()) {
                return mWideNeighbours ? relabelPairs(mNeighbours32, worker.square16, worker, stopped)
                                       : relabelPairs(mNeighbours16, worker.square16, worker, stopped);
            }
            return mWideNeighbours ? relabelPairs(mNeighbours32, worker.square32, worker, stopped)
                                   : relabelPairs(mNeighbours16, worker.square32, worker, stopped);
        }
        std::int32_t* count = worker.count.data();
        drawTrajectory(mStudy, mBlocks, random, worker.destination);
        placeTracks(worker);
        for (std::size_t e = 0; e < mStudy.dateCount(); ++e) {
            if (stopped()) return false;
            const std::size_t begin = worker.dateStart[e], end = worker.dateStart[e + 1];
            if (!worker.scanner.scan(worker.placed.data() + begin,
                                     mRule.timed() ? worker.placedTimes.data() + begin : nullptr, end - begin,
                                     [count](std::size_t p, std::size_t, std::size_t) { ++count[p]; })) {
                return false;
            }
        }
        return true;
    }

    /// Adds worker.count into the worker's tallies and clears it.
    void tally(Worker& worker) const {
        if (relabelsTracks(mModel)) foldSquareCounts(worker);
        Tallies& tallies = worker.tallies;
        std::int32_t* count = worker.count.data();
        const std::size_t pairs = mObserved.size();
        const double cv = coefficientOfVariation(count, mEither.data(), pairs);
        tallyStatistic(tallies.study, mComparison->compareCv(count, mEither.data(), cv), cv, mStudyBits);
        const double mean = meanSri(count, mEither.data(), pairs);
        tallyStatistic(tallies.mean, mComparison->compareMean(count, mEither.data(), mean), mean, kMeanSriBits);
        for (std::size_t p = 0; p < pairs; ++p) {
            const std::int32_t x = count[p];
            ThreadTally& tally = tallies.pairs[p];
            tally.atLeast += x >= mObserved[p];
            tally.atMost += x <= mObserved[p];
            tally.sum += static_cast<std::uint64_t>(x);
            tally.sumSquares += static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(x);
            count[p] = 0;
        }
    }

    /// For checking: the within-date counts of the last permutation, by pair.
    void foldSquare(Worker& worker) const { foldSquareCounts(worker); }

    /// Moves the tracks to the dates drawn: worker.placed holds the fixes date after date,
    /// and under a time window worker.placedTimes their instants, each track moved by
    /// whole days to keep its times of day.
    void placeTracks(Worker& worker) const {
        const std::size_t dates = mStudy.dateCount();
        worker.dateStart.assign(dates + 1, 0);
        for (std::size_t t = 0; t < mStudy.trackCount(); ++t) {
            worker.dateStart[worker.destination[t] + 1] += mStudy.trackFixes[t + 1] - mStudy.trackFixes[t];
        }
        for (std::size_t e = 0; e < dates; ++e) worker.dateStart[e + 1] += worker.dateStart[e];
        worker.placed.resize(mStudy.fixes.size());
        const bool timed = mRule.timed();
        if (timed) worker.placedTimes.resize(mStudy.fixes.size());
        std::vector<std::size_t>& next = worker.dateStart;  // advanced while placing, then restored
        for (std::size_t t = 0; t < mStudy.trackCount(); ++t) {
            const std::size_t from = mStudy.trackFixes[t], to = mStudy.trackFixes[t + 1];
            std::copy(mStudy.fixes.begin() + static_cast<std::ptrdiff_t>(from),
                      mStudy.fixes.begin() + static_cast<std::ptrdiff_t>(to),
                      worker.placed.begin() + static_cast<std::ptrdiff_t>(next[worker.destination[t]]));
            if (timed) {
                mMover.move(mStudy, mStudy.trackDate[t], worker.destination[t], from, to,
                            worker.placedTimes.data() + next[worker.destination[t]]);
            }
            next[worker.destination[t]] += to - from;
        }
        // Each date's start now holds the next date's start: shift back by one.
        for (std::size_t e = dates; e > 0; --e) next[e] = next[e - 1];
        next[0] = 0;
    }

private:
    /// Within-date: adds the pairs together on each date, relabelled, into the worker's
    /// square table, in the orientation the labels give.
    template <typename Index, typename Count, typename Stopped>
    bool relabelPairs(const std::vector<Index>& neighbours, std::vector<Count>& table, Worker& worker,
                      Stopped stopped) const {
        const std::size_t side = mStudy.individuals + 1;
        Count* square = table.data();
        const Index* next = neighbours.data();
        for (std::size_t e = 0; e < mStudy.dateCount(); ++e) {
            if (stopped()) return false;
            const std::int32_t* label = worker.labels.data() + mStudy.dateTracks[e];
            const std::size_t tracks = mStudy.dateTracks[e + 1] - mStudy.dateTracks[e];
            for (std::size_t i = 0; i < tracks; ++i) {
                Count* row = square + static_cast<std::size_t>(label[i]) * side;
                const std::size_t t = mStudy.dateTracks[e] + i;
                for (const Index* end = neighbours.data() + mNeighbourStart[t + 1]; next != end; ++next) {
                    ++row[label[*next]];
                }
            }
        }
        return true;
    }

    /// Adds the two orientations of each pair of the square table into worker.count and
    /// clears the table.
    void foldSquareCounts(Worker& worker) const {
        if (!worker.square16.empty()) {
            foldTable(worker.square16, worker.count);
        } else {
            foldTable(worker.square32, worker.count);
        }
    }

    template <typename Count>
    void foldTable(std::vector<Count>& table, std::vector<std::int32_t>& count) const {
        const std::size_t u = mStudy.individuals, side = u + 1;
        Count* square = table.data();
        std::size_t p = 0;
        for (std::size_t a = 1; a <= u; ++a) {
            for (std::size_t b = a + 1; b <= u; ++b, ++p) {
                count[p] =
                    static_cast<std::int32_t>(square[a * side + b]) + static_cast<std::int32_t>(square[b * side + a]);
                square[a * side + b] = 0;
                square[b * side + a] = 0;
            }
        }
    }

    /// Scans the observed dates once: the dates together of every pair and, for the
    /// within-date null, per track the later tracks of its date it is together with, as
    /// indices within the date.
    void findObservedPairs(std::atomic<bool>& stop) {
        mObserved.assign(mStudy.pairCount(), 0);
        TogetherScanner scanner(mStudy.individuals, mThreshold, mRule, stop);
        std::vector<std::uint32_t> trackOf(mStudy.individuals + 1, 0);
        const bool listed = relabelsTracks(mModel);
        std::size_t widest = 0;
        for (std::size_t e = 0; e < mStudy.dateCount(); ++e) {
            widest = std::max(widest, mStudy.dateTracks[e + 1] - mStudy.dateTracks[e]);
        }
        mWideNeighbours = widest > 65536;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> datePairs;
        if (listed) mNeighbourStart.assign(mStudy.trackCount() + 1, 0);
        for (std::size_t e = 0; e < mStudy.dateCount(); ++e) {
            if (stop.load(std::memory_order_relaxed)) base::failStopped();
            const std::size_t firstTrack = mStudy.dateTracks[e];
            for (std::size_t t = firstTrack; t < mStudy.dateTracks[e + 1]; ++t) {
                trackOf[static_cast<std::size_t>(mStudy.trackOwner[t])] = static_cast<std::uint32_t>(t - firstTrack);
            }
            const std::size_t begin = mStudy.trackFixes[firstTrack];
            const std::size_t end = mStudy.trackFixes[mStudy.dateTracks[e + 1]];
            datePairs.clear();
            const bool whole =
                scanner.scan(mStudy.fixes.data() + begin, mRule.timed() ? mStudy.times.data() + begin : nullptr,
                             end - begin, [&](std::size_t p, std::size_t a, std::size_t b) {
                                 ++mObserved[p];
                                 if (listed)
                                     datePairs.emplace_back(trackOf[a], trackOf[b]);  // a < b, so their tracks too
                             });
            if (!whole) base::failStopped();
            if (!listed) continue;
            // Grouped by their first track, as the relabelling reads them.
            for (const auto& pair : datePairs) ++mNeighbourStart[firstTrack + pair.first + 1];
            const std::size_t from = mWideNeighbours ? mNeighbours32.size() : mNeighbours16.size();
            const std::size_t tracks = mStudy.dateTracks[e + 1] - firstTrack;
            std::vector<std::size_t>& place = mPlace;
            place.assign(tracks, from);
            for (std::size_t i = 1; i < tracks; ++i) place[i] = place[i - 1] + mNeighbourStart[firstTrack + i];
            if (mWideNeighbours) {
                mNeighbours32.resize(from + datePairs.size());
            } else {
                mNeighbours16.resize(from + datePairs.size());
            }
            for (const auto& [i, j] : datePairs) {
                if (mWideNeighbours) {
                    mNeighbours32[place[i]++] = j;
                } else {
                    mNeighbours16[place[i]++] = static_cast<std::uint16_t>(j);
                }
            }
        }
        for (std::size_t t = 0; listed && t < mStudy.trackCount(); ++t) mNeighbourStart[t + 1] += mNeighbourStart[t];
    }

    DatedStudy mStudy;
    std::int32_t mThreshold;
    NullModel mModel;
    std::uint64_t mSeed;
    analysis::PairingRule mRule;
    std::vector<std::int32_t> mObserved;  // per pair: dates together
    std::vector<std::int32_t> mEither;    // per pair: dates either present
    double mObservedCv = 0;
    double mObservedMean = 0;
    std::unique_ptr<StudyComparison> mComparison;
    int mStudyBits = 52;
    // Within-date: track t is together with the tracks of its date numbered
    // mNeighboursNN[mNeighbourStart[t] .. [t + 1]) within the date, all after it.
    std::vector<std::size_t> mNeighbourStart;
    std::vector<std::uint16_t> mNeighbours16;
    std::vector<std::uint32_t> mNeighbours32;
    bool mWideNeighbours = false;
    std::vector<std::size_t> mPlace;
    FixCountGroups mGroups;              // within-date by fixes
    std::vector<std::uint32_t> mBlocks;  // trajectory within blocks: per date, its block
    DayMover mMover;                     // trajectory under a time window
};

/// Fails (Cause::BadThreshold) for blocks of days under a null other than the trajectory's.
void checkBlockDays(NullModel model, std::uint32_t blockDays) {
    if (blockDays > 0 && model != NullModel::Trajectory) {
        base::fail(base::Cause::BadThreshold,
                   "blocks of days keep day tracks within a part of the study under the "
                   "trajectory null only, not the " +
                       std::string(nullModelName(model)) + " null");
    }
}

/// Fails (Cause::BadThreshold) for a time zone under a null other than the trajectory's,
/// and for a zone the system does not know.
void checkTimeZone(NullModel model, const std::string& timeZone) {
    if (timeZone.empty()) return;
    if (model != NullModel::Trajectory) {
        base::fail(base::Cause::BadThreshold,
                   "a time zone moves day tracks by local calendar days under the trajectory null only, not the " +
                       std::string(nullModelName(model)) + " null");
    }
    nullClock(timeZone);
}

}  // namespace

std::string nullTimeZoneFault(std::string_view zone) {
    if (zone.empty()) return "";
    try {
        telemetry::LocalClock::zone(zone);
    } catch (const base::Error&) {
        return "unknown time zone \"" + base::shownText(std::string(zone)) +
               "\": expected an IANA zone of the system's time-zone database, such as America/Edmonton";
    }
    return "";
}

std::string windowedNullFault(NullModel model, const analysis::PairingRule& rule) {
    if (!rule.timed() || model == NullModel::Trajectory) return "";
    return "the " + std::string(nullModelName(model)) +
           " null gives an animal's day track to another animal, fixed at other times of day, so under a time "
           "window of " +
           analysis::timeWindowText(rule) +
           " two animals on one collar schedule would read as company; use the trajectory null, which keeps each "
           "animal's times of day";
}

namespace {

/// Adds one thread's tallies of a study statistic into the result's.
void addThreadTally(StudyTally& into, const StudyTally& own) {
    into.atLeast += own.atLeast;
    into.atMost += own.atMost;
    into.sum += own.sum;
    const WideCount carry = into.sumSquares.low + own.sumSquares.low < own.sumSquares.low ? 1 : 0;
    into.sumSquares.low += own.sumSquares.low;
    into.sumSquares.high += own.sumSquares.high + carry;
}

/// The cores this process may run on (a batch system's allotment), at least 1.
unsigned usableCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

void checkPermutationBlock(std::uint64_t iterations, std::size_t dateCount) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const auto dates = static_cast<std::uint64_t>(std::max<std::size_t>(dateCount, 1));
    if (iterations > std::numeric_limits<std::uint32_t>::max() || iterations > kMax / (dates * dates)) {
        base::fail(base::Cause::Overflow, "a block of " + std::to_string(iterations) + " permutations of " +
                                              std::to_string(dates) + " dates could pass the counts of a thread; " +
                                              std::string(kFewerPermutationsRemedy));
    }
}

NullAccumulators permuteAssociations(const analysis::RecordTable& table, std::int32_t spatialThreshold,
                                     const PermutationSettings& settings, const PermutationProgress& progress,
                                     const base::StopRequested& stopNow) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t n = settings.iterations;
    if (settings.block > 0 && n > 0 && (settings.block > kMax / n || settings.block * n > kMax - n)) {
        base::fail(base::Cause::Overflow, "block " + std::to_string(settings.block) + " of " + std::to_string(n) +
                                              " permutations lies beyond the 2^64 permutations of a seeded sequence");
    }
    const std::uint64_t first = settings.block * n;
    checkBlockDays(settings.model, settings.blockDays);
    checkTimeZone(settings.model, settings.timeZone);
    if (settings.rule.timed() && !table.timed) {
        base::fail(base::Cause::InputMalformed,
                   "the study has no Time column: a time window compares the instants of the fixes");
    }
    if (std::string fault = windowedNullFault(settings.model, settings.rule); !fault.empty()) {
        base::fail(base::Cause::BadThreshold, std::move(fault));
    }
    std::atomic<bool> stop{false};
    if (progress && !progress(0, n)) base::failStopped();

    // The observed study is prepared on a worker too, so that a stop is heard meanwhile.
    std::optional<NullEngine> prepared;
    std::exception_ptr fault;
    analysis::runWorkers(
        1, stop, [&] { return !progress || progress(0, n); },
        [&](unsigned) {
            try {
                prepared.emplace(table, spatialThreshold, settings.model, settings.seed, settings.rule,
                                 settings.blockDays, settings.timeZone, stop);
            } catch (...) {
                fault = std::current_exception();
            }
        });
    if (stop.load()) base::failStopped();
    if (fault) std::rethrow_exception(fault);
    const NullEngine& engine = *prepared;
    const std::size_t pairs = engine.observed().size();
    checkPermutationBlock(n, engine.study().dateCount());

    unsigned threads = settings.threads == 0 ? usableCores() : settings.threads;
    threads = static_cast<unsigned>(std::clamp<std::uint64_t>(n, 1, threads));
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned w = 0; w < threads; ++w) {
        workers.push_back(
            std::make_unique<Worker>(engine.study(), spatialThreshold, settings.model, settings.rule, stop));
        workers.back()->tallies.pairs.resize(pairs);
    }
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> done{0};
    analysis::runWorkers(
        threads, stop, [&] { return !progress || progress(done.load(), n); },
        [&](unsigned w) {
            Worker& worker = *workers[w];
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                const std::uint64_t k = next.fetch_add(1);
                if (k >= n) return;
                if (!engine.count(first + k, worker, stop, stopNow)) {
                    stop.store(true);
                    return;
                }
                engine.tally(worker);
                done.fetch_add(1);
            }
        });
    if (stop.load()) base::failStopped();

    NullAccumulators result;
    result.model = settings.model;
    result.seed = settings.seed;
    result.spatialThreshold = spatialThreshold;
    result.windowMs = settings.rule.windowMs;
    result.blockDays = settings.blockDays;
    result.timeZone = settings.timeZone;
    for (const analysis::Individual& individual : table.individuals) result.ids.push_back(individual.id);
    if (n > 0) result.ranges.push_back({first, n});
    result.together = engine.observed();
    result.datesPresent = engine.either();
    result.study.observed = engine.observedCv();
    result.study.bits = engine.studyBits();
    result.meanSri = StudyTally{};
    result.meanSri->observed = engine.observedMean();
    result.meanSri->bits = kMeanSriBits;
    result.pairs.resize(pairs);
    for (auto& worker : workers) {
        worker->count = {};
        worker->square16 = {};
        worker->square32 = {};
        for (std::size_t p = 0; p < pairs; ++p) {
            PairTally& into = result.pairs[p];
            const ThreadTally& own = worker->tallies.pairs[p];
            into.atLeast += own.atLeast;
            into.atMost += own.atMost;
            into.sum += own.sum;
            into.sumSquares += own.sumSquares;
        }
        addThreadTally(result.study, worker->tallies.study);
        addThreadTally(*result.meanSri, worker->tallies.mean);
        worker.reset();
    }
    if (progress) progress(n, n);
    return result;
}

std::vector<std::uint32_t> dateBlocks(const analysis::RecordTable& table, std::uint32_t blockDays) {
    return blocksOfDates(datedStudy(table), blockDays);
}

analysis::RecordTable permutedRecords(const analysis::RecordTable& table, NullModel model, std::uint64_t seed,
                                      std::uint64_t iteration, std::uint32_t blockDays, const std::string& timeZone) {
    checkBlockDays(model, blockDays);
    checkTimeZone(model, timeZone);
    const DatedStudy study = datedStudy(table);
    IterationRandom random(seed, iteration);
    std::vector<std::int32_t> labels;
    std::vector<std::uint32_t> destination;
    if (model == NullModel::WithinDate) {
        drawWithinDate(study, random, labels);
    } else if (model == NullModel::WithinDateFixes) {
        drawWithinDateFixes(study, fixCountGroups(study), random, labels);
    } else {
        drawTrajectory(study, blockDays > 0 ? blocksOfDates(study, blockDays) : std::vector<std::uint32_t>{}, random,
                       destination);
    }
    const bool relabelled = relabelsTracks(model);
    const DayMover mover(study, timeZone);
    analysis::RecordTable permuted;
    permuted.individuals = table.individuals;
    permuted.timed = table.timed;
    std::vector<std::int64_t> moved;
    for (std::size_t t = 0; t < study.trackCount(); ++t) {
        const std::uint32_t to = relabelled ? study.trackDate[t] : destination[t];
        if (study.timed) {
            moved.resize(study.trackFixes[t + 1] - study.trackFixes[t]);
            mover.move(study, study.trackDate[t], to, study.trackFixes[t], study.trackFixes[t + 1], moved.data());
        }
        for (std::size_t f = study.trackFixes[t]; f < study.trackFixes[t + 1]; ++f) {
            const analysis::Fix& fix = study.fixes[f];
            permuted.position.push_back(relabelled ? labels[t] : fix.position);
            permuted.date.push_back(study.dateCodes[to]);
            permuted.x.push_back(fix.x);
            permuted.y.push_back(fix.y);
            if (study.timed) permuted.time.push_back(moved[f - study.trackFixes[t]]);
        }
    }
    return permuted;
}

std::vector<std::int32_t> nullDatesTogether(const analysis::RecordTable& table, std::int32_t spatialThreshold,
                                            NullModel model, std::uint64_t seed, std::uint64_t iteration,
                                            const analysis::PairingRule& rule, std::uint32_t blockDays,
                                            const std::string& timeZone) {
    checkBlockDays(model, blockDays);
    checkTimeZone(model, timeZone);
    std::atomic<bool> stop{false};
    const NullEngine engine(table, spatialThreshold, model, seed, rule, blockDays, timeZone, stop);
    Worker worker(engine.study(), spatialThreshold, model, rule, stop);
    engine.count(iteration, worker, stop, {});
    if (relabelsTracks(model)) engine.foldSquare(worker);
    return worker.count;
}

}  // namespace kelvo::network
