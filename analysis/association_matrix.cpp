#include "analysis/association_matrix.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "analysis/group_scanner.h"
#include "analysis/worker_threads.h"
#include "base/error.h"

namespace kelvo::analysis {

namespace {

constexpr std::int64_t kCountLimit = std::numeric_limits<std::int32_t>::max();

/// Date codes to group numbers: open addressing, the table kept at most half full.
class DateIndex {
public:
    /// The group of `date`; a date not seen before gets the number `next`.
    std::uint32_t groupOf(std::int32_t date, std::uint32_t next, bool& added) {
        if (2 * (mUsed + 1) > mSlots.size()) grow();
        std::size_t k = slotOf(date);
        for (;;) {
            Slot& slot = mSlots[k];
            if (!slot.used) {
                slot = {date, next, true};
                ++mUsed;
                added = true;
                return next;
            }
            if (slot.date == date) {
                added = false;
                return slot.group;
            }
            k = (k + 1) & (mSlots.size() - 1);
        }
    }

private:
    struct Slot {
        std::int32_t date = 0;
        std::uint32_t group = 0;
        bool used = false;
    };

    std::size_t slotOf(std::int32_t date) const {
        const std::uint64_t h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(date)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> (64 - mBits));
    }

    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(64, mSlots.size() * 2));
        old.swap(mSlots);
        mBits = std::countr_zero(mSlots.size());
        mUsed = 0;
        bool added = false;
        for (const Slot& slot : old) {
            if (slot.used) groupOf(slot.date, slot.group, added);
        }
    }

    std::vector<Slot> mSlots;
    int mBits = 0;
    std::size_t mUsed = 0;
};

/// The records grouped by date, each group in input order: only their numbers, so that a
/// study takes little memory beyond its table. A worker gathers a date's records side by
/// side just before it scans them.
struct DateGroups {
    Scratch<std::uint32_t> records;  // all record numbers, group after group
    std::vector<std::size_t> start;  // group g is records[start[g] .. start[g + 1])
    std::size_t count() const { return start.size() - 1; }
    std::size_t size(std::size_t g) const { return start[g + 1] - start[g]; }
};

/// Groups the records by date; asks `poll` every million records whether to go on. The
/// group of each record is looked up twice, to count and to place, which costs less than
/// keeping it: most records have the date of the one before.
template <typename Poll>
DateGroups groupByDate(const RecordTable& table, Poll poll) {
    const std::size_t n = table.recordCount();
    DateIndex index;
    std::vector<std::size_t> sizes;
    auto eachGroup = [&](auto&& take) {
        std::int32_t lastDate = 0;
        std::uint32_t lastGroup = 0;
        for (std::size_t r = 0; r < n; ++r) {
            if ((r & 0xfffff) == 0xfffff && !poll()) base::failStopped();
            const std::int32_t date = table.date[r];
            if (r == 0 || date != lastDate) {
                bool added = false;
                lastGroup = index.groupOf(date, static_cast<std::uint32_t>(sizes.size()), added);
                if (added) sizes.push_back(0);
                lastDate = date;
            }
            take(r, lastGroup);
        }
    };
    eachGroup([&](std::size_t, std::uint32_t group) { ++sizes[group]; });
    DateGroups groups;
    groups.start.assign(sizes.size() + 1, 0);
    for (std::size_t g = 0; g < sizes.size(); ++g) groups.start[g + 1] = groups.start[g] + sizes[g];
    std::vector<std::size_t> next(groups.start.begin(), groups.start.end() - 1);
    groups.records.resize(n);
    eachGroup(
        [&](std::size_t r, std::uint32_t group) { groups.records[next[group]++] = static_cast<std::uint32_t>(r); });
    return groups;
}

/// A worker's copy of the records of the date it scans, side by side, and their instants
/// when the pairing rule asks for them.
class GatheredDate {
public:
    void gather(const RecordTable& table, const std::uint32_t* records, std::size_t n, bool withTimes) {
        if (mFixes.size() < n) mFixes.resize(n);
        if (withTimes && mTimes.size() < n) mTimes.resize(n);
        const std::int32_t* x = table.x.data();
        const std::int32_t* y = table.y.data();
        const std::int32_t* position = table.position.data();
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t r = records[k];
            mFixes[k] = {x[r], y[r], position[r]};
        }
        if (withTimes) {
            for (std::size_t k = 0; k < n; ++k) mTimes[k] = table.time[records[k]];
        }
    }
    const Fix* fixes() const { return mFixes.data(); }
    const std::int64_t* times() const { return mTimes.data(); }

private:
    Scratch<Fix> mFixes;
    Scratch<std::int64_t> mTimes;
};

/// Counts of unordered record pairs, kept in the orientation (individual of the first
/// record, individual of the second) in which the scan meets them; the two orientations
/// are added up when the counts are merged. Each thread has its own table.
using DenseCounts = Matrix<std::uint64_t>;

/// The same counts added straight into the shared result, for tables too large to have
/// one per thread. The cells wrap modulo 2^32 and are read back as unsigned.
class SharedCounts {
public:
    SharedCounts(CountMatrix& matrix, std::atomic<bool>& overflow) : mMatrix(matrix), mOverflow(overflow) {}
    struct Row {
        std::int32_t* cells;
        std::atomic<bool>* overflow;
        void add(std::int32_t b, std::uint64_t n = 1) const {
            // The cell keeps the low 32 bits, read back as unsigned; a cell that passes
            // 2^31 - 1 is an overflow whatever follows, so it is flagged as it passes.
            // So is an addition that alone passes it.
            auto before = static_cast<std::uint32_t>(std::atomic_ref<std::int32_t>(cells[b]).fetch_add(
                static_cast<std::int32_t>(static_cast<std::uint32_t>(n)), std::memory_order_relaxed));
            if (before + n > static_cast<std::uint64_t>(kCountLimit)) overflow->store(true, std::memory_order_relaxed);
        }
    };
    Row row(std::size_t a) { return {mMatrix.row(a), &mOverflow}; }

private:
    CountMatrix& mMatrix;
    std::atomic<bool>& mOverflow;
};

// The plain rows' addTo of the engine, beside the ones of this file's counts.
using analysis::addTo;
inline void addTo(const SharedCounts::Row& row, std::int32_t b, std::uint64_t n = 1) { row.add(b, n); }

template <typename InnerRow>
struct TrackedRow {
    InnerRow inner;
    std::uint64_t* met;     ///< the first word of the met bits of individual 0
    std::uint64_t* metOfA;  ///< the met bits of this row's individual a
    std::size_t rowWords;   ///< words per individual
    std::size_t wordOfA;    ///< a's word in the others' rows
    std::uint64_t bitOfA;   ///< a's bit in that word
};

template <typename InnerRow>
inline void addTo(const TrackedRow<InnerRow>& row, std::int32_t b, std::uint64_t n = 1) {
    addTo(row.inner, b, n);
    const auto position = static_cast<std::size_t>(b);
    row.metOfA[position / 64] |= std::uint64_t{1} << (position % 64);
    row.met[position * row.rowWords + row.wordOfA] |= row.bitOfA;
}

/// The pairs of individuals met on the date a worker is scanning. A record pair counted
/// into the cell (a, b) sets bit b of a's row and bit a of b's row, with no test, so
/// marking costs about as much as counting. When the date ends its rows go to the
/// observer and the rows of the individuals present are cleared.
class MetMarks {
public:
    MetMarks(std::size_t individuals, ScanObserver& observer, unsigned worker)
        : mRowWords((individuals + 1 + 63) / 64),
          mMet((individuals + 1) * mRowWords, 0),
          mPresent(individuals + 1, 0),
          mObserver(observer),
          mWorker(worker) {}

    /// Ends the date before, and notes the individuals present on the one beginning.
    void beginDate(const Fix* fixes, std::size_t count) {
        endDate();
        for (std::size_t k = 0; k < count; ++k) {
            const auto a = static_cast<std::size_t>(fixes[k].position);
            if (mPresent[a]) continue;
            mPresent[a] = 1;
            mPresentList.push_back(a);
        }
    }

    void endDate() {
        if (mPresentList.empty()) return;
        mObserver.dateScanned(mWorker, MetPairs{mMet.data(), mRowWords, mPresentList});
        for (std::size_t a : mPresentList) {
            std::fill_n(mMet.data() + a * mRowWords, mRowWords, std::uint64_t{0});
            mPresent[a] = 0;
        }
        mPresentList.clear();
    }

    std::uint64_t* met() { return mMet.data(); }
    std::size_t rowWords() const { return mRowWords; }

private:
    std::size_t mRowWords;  // each individual's row of bits starts on a word of its own
    std::vector<std::uint64_t> mMet;
    std::vector<std::uint8_t> mPresent;
    std::vector<std::size_t> mPresentList;
    ScanObserver& mObserver;
    unsigned mWorker;
};

/// Counts that also mark the pairs met on each date in a worker's MetMarks.
template <typename Inner>
class TrackedCounts {
public:
    TrackedCounts(Inner& inner, MetMarks& marks) : mInner(inner), mMarks(marks) {}
    TrackedCounts(const TrackedCounts&) = delete;
    TrackedCounts& operator=(const TrackedCounts&) = delete;
    ~TrackedCounts() { mMarks.endDate(); }

    void beginDate(const Fix* fixes, std::size_t count) { mMarks.beginDate(fixes, count); }

    auto row(std::size_t a) {
        std::uint64_t* met = mMarks.met();
        const std::size_t words = mMarks.rowWords();
        return TrackedRow<decltype(mInner.row(a))>{mInner.row(a), met,    met + a * words,
                                                   words,         a / 64, std::uint64_t{1} << (a % 64)};
    }

private:
    Inner& mInner;
    MetMarks& mMarks;
};

[[noreturn]] void failOverflow(const RecordTable& table, std::size_t a, std::size_t b) {
    base::fail(base::Cause::Overflow,
               "the number of same-date record pairs within the spatial threshold of individuals " +
                   std::to_string(table.individuals[a - 1].id) + " and " + std::to_string(table.individuals[b - 1].id) +
                   " passes 2147483647");
}

}  // namespace

CountMatrix scanAssociations(const RecordTable& table, std::int32_t spatialThreshold, unsigned threads,
                             const ScanProgress& progress) {
    return scanAssociations(table, spatialThreshold, threads, progress, {});
}

CountMatrix scanAssociations(const RecordTable& table, std::int32_t spatialThreshold, unsigned threads,
                             const ScanProgress& progress, const base::StopRequested& stopNow) {
    return scanAssociations(table, spatialThreshold, threads, progress, stopNow, nullptr);
}

CountMatrix scanAssociations(const RecordTable& table, std::int32_t spatialThreshold, unsigned threads,
                             const ScanProgress& progress, const base::StopRequested& stopNow, ScanObserver* observer,
                             const PairingRule& rule) {
    const std::size_t individuals = table.individualCount();
    if (rule.timed() && !table.timed) {
        base::fail(base::Cause::Internal, "a time window was asked for a study without instants");
    }
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    if (progress && !progress(0)) base::failStopped();
    std::atomic<bool> stop{false};
    const StopSignal signal{stop, stopNow};

    DateGroups groups = groupByDate(table, [&] { return !progress || progress(0); });
    const unsigned scanThreads =
        static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(groups.count(), 1)));

    // Largest groups first, so the workers finish together.
    std::vector<std::uint32_t> order(groups.count());
    for (std::size_t g = 0; g < order.size(); ++g) order[g] = static_cast<std::uint32_t>(g);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return groups.size(a) > groups.size(b); });

    CountMatrix result(individuals, 0);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};

    const std::size_t side = individuals + 1;
    const bool dense = side * side * sizeof(std::uint64_t) * scanThreads <= (std::size_t{96} << 20);
    std::vector<DenseCounts> perThread;
    if (dense) {
        perThread.reserve(scanThreads);
        for (unsigned w = 0; w < scanThreads; ++w) perThread.emplace_back(individuals);
    }
    std::atomic<bool> overflow{false};
    SharedCounts shared(result, overflow);
    const base::StopRequested observerStop = [&] { return signal.now(); };
    if (observer != nullptr) {
        observer->scanStarting(scanThreads, individuals, DateGroupsView{groups.records, groups.start, table.position},
                               observerStop);
    }
    // A date is scanned by one worker whole, so each worker marks the pairs met on the
    // dates it scans on its own.
    std::vector<MetMarks> marksPerThread;
    if (observer != nullptr) {
        marksPerThread.reserve(scanThreads);
        for (unsigned w = 0; w < scanThreads; ++w) marksPerThread.emplace_back(individuals, *observer, w);
    }

    auto scanWork = [&](unsigned worker) {
        auto drain = [&](auto& counts) {
            GroupScanner scanner(individuals, spatialThreshold, counts, done, signal);
            GatheredDate date;
            for (;;) {
                if (signal.now()) return;
                std::size_t k = next.fetch_add(1);
                if (k >= order.size()) return;
                std::size_t g = order[k];
                date.gather(table, groups.records.data() + groups.start[g], groups.size(g), rule.timed());
                if constexpr (requires { counts.beginDate(nullptr, 0); }) {
                    counts.beginDate(date.fixes(), groups.size(g));
                }
                const bool scanned = rule.timed()
                                         ? scanner.scanWithin(date.fixes(), date.times(), groups.size(g), rule.windowMs)
                                         : scanner.scan(date.fixes(), groups.size(g));
                if (!scanned) return;
            }
        };
        auto drainTracked = [&](auto& counts) {
            if (observer == nullptr) return drain(counts);
            TrackedCounts tracked(counts, marksPerThread[worker]);
            drain(tracked);
        };
        if (dense) {
            drainTracked(perThread[worker]);
        } else {
            drainTracked(shared);
        }
    };
    runWorkers(
        scanThreads, stop, [&] { return !progress || progress(done.load()); }, scanWork);
    if (stop.load()) base::failStopped();
    if (overflow.load()) {
        base::fail(base::Cause::Overflow,
                   "the number of same-date record pairs within the spatial threshold of two "
                   "individuals passes 2147483647");
    }
    groups = DateGroups();
    if (observer != nullptr) {
        marksPerThread.clear();
        const RunOnWorkers runOnWorkers = [&](const std::function<void(unsigned)>& work) {
            runWorkers(
                scanThreads, stop, [&] { return !progress || progress(done.load()); }, work);
        };
        observer->scanEnded(runOnWorkers, observerStop);
        if (stop.load()) base::failStopped();
    }

    // Every record passes with itself once, unless the threshold is negative.
    std::vector<std::uint64_t> own(side, 0);
    if (spatialThreshold >= 0) {
        for (std::int32_t position : table.position) ++own[static_cast<std::size_t>(position)];
    }
    auto pairCount = [&](std::size_t a, std::size_t b) -> std::uint64_t {
        if (!dense) return static_cast<std::uint32_t>(result(a, b));
        std::uint64_t total = 0;
        for (const auto& counts : perThread) total += counts(a, b);
        return total;
    };

    // The two orientations are added up tile by tile, on all threads: a tile of rows and
    // the tile of columns mirrored to it are read and written together. The first count
    // past the limit, in row order, is the one reported.
    constexpr std::size_t kTile = 64;
    const std::size_t tiles = (individuals + kTile - 1) / kTile;
    std::atomic<std::size_t> nextTile{0};
    std::mutex overflowMutex;
    std::pair<std::size_t, std::size_t> firstOverflow{0, 0};
    auto mergeWork = [&](unsigned) {
        for (;;) {
            const std::size_t tile = nextTile.fetch_add(1);
            if (tile >= tiles) return;
            const std::size_t a0 = 1 + tile * kTile, a1 = std::min(a0 + kTile, side);
            for (std::size_t b0 = a0; b0 < side; b0 += kTile) {
                if (signal.now()) return;
                const std::size_t b1 = std::min(b0 + kTile, side);
                for (std::size_t a = a0; a < a1; ++a) {
                    for (std::size_t b = std::max(a, b0); b < b1; ++b) {
                        std::uint64_t total = a == b ? own[a] + 2 * pairCount(a, a) : pairCount(a, b) + pairCount(b, a);
                        if (total > static_cast<std::uint64_t>(kCountLimit)) {
                            std::lock_guard lock(overflowMutex);
                            if (firstOverflow.first == 0 || std::pair(a, b) < firstOverflow) firstOverflow = {a, b};
                            continue;
                        }
                        result(a, b) = static_cast<std::int32_t>(total);
                        result(b, a) = static_cast<std::int32_t>(total);
                    }
                }
            }
        }
    };
    const unsigned mergeThreads = static_cast<unsigned>(std::clamp<std::size_t>(tiles, 1, threads));
    runWorkers(
        mergeThreads, stop, [&] { return !progress || progress(table.recordCount()); }, mergeWork);
    if (stop.load()) base::failStopped();
    if (firstOverflow.first != 0) failOverflow(table, firstOverflow.first, firstOverflow.second);
    if (progress) progress(table.recordCount());
    return result;
}

}  // namespace kelvo::analysis
