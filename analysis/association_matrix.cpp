#include "association_matrix.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "error.h"

namespace analysis {

namespace {

constexpr std::int64_t kCountLimit = std::numeric_limits<std::int32_t>::max();

/// Record indices grouped by date; each group keeps input order.
struct DateGroups {
    std::vector<std::uint32_t> records;  // all record indices, group after group
    std::vector<std::size_t> start;      // group g is records[start[g] .. start[g + 1])
    std::size_t count() const { return start.size() - 1; }
    std::size_t size(std::size_t g) const { return start[g + 1] - start[g]; }
};

DateGroups groupByDate(const std::vector<std::int32_t>& date) {
    std::unordered_map<std::int32_t, std::uint32_t> groupOf;
    std::vector<std::uint32_t> group(date.size());
    std::vector<std::size_t> sizes;
    for (std::size_t r = 0; r < date.size(); ++r) {
        auto [it, added] = groupOf.try_emplace(date[r], static_cast<std::uint32_t>(sizes.size()));
        if (added) sizes.push_back(0);
        group[r] = it->second;
        ++sizes[it->second];
    }
    DateGroups groups;
    groups.start.assign(sizes.size() + 1, 0);
    for (std::size_t g = 0; g < sizes.size(); ++g) groups.start[g + 1] = groups.start[g] + sizes[g];
    std::vector<std::size_t> next(groups.start.begin(), groups.start.end() - 1);
    groups.records.resize(date.size());
    for (std::size_t r = 0; r < date.size(); ++r) groups.records[next[group[r]]++] = static_cast<std::uint32_t>(r);
    return groups;
}

/// Counts of unordered record pairs, kept in the orientation (individual of the first
/// record, individual of the second) in which the scan meets them; the two orientations
/// are added up when the counts are merged. Each thread has its own table.
class DenseCounts {
public:
    explicit DenseCounts(std::size_t individuals) : mSide(individuals + 1), mCells(mSide * mSide, 0) {}
    std::uint64_t* row(std::int32_t a) { return mCells.data() + static_cast<std::size_t>(a) * mSide; }
    std::uint64_t at(std::size_t a, std::size_t b) const { return mCells[a * mSide + b]; }

private:
    std::size_t mSide;
    std::vector<std::uint64_t> mCells;
};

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
            auto before = static_cast<std::uint32_t>(std::atomic_ref<std::int32_t>(cells[b]).fetch_add(
                static_cast<std::int32_t>(static_cast<std::uint32_t>(n)), std::memory_order_relaxed));
            if (before + n > static_cast<std::uint64_t>(kCountLimit)) overflow->store(true, std::memory_order_relaxed);
        }
    };
    Row row(std::int32_t a) { return {mMatrix.row(static_cast<std::size_t>(a)), &mOverflow}; }

private:
    CountMatrix& mMatrix;
    std::atomic<bool>& mOverflow;
};

inline void addTo(std::uint64_t* row, std::int32_t b, std::uint64_t n = 1) { row[b] += n; }
inline void addTo(const SharedCounts::Row& row, std::int32_t b, std::uint64_t n = 1) { row.add(b, n); }

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0)) ? q - 1 : q;
}

/// Below this threshold the pass test is made on exact integers: for neighbouring cells
/// |dx| and |dy| stay under 2^26, so dx^2 + dy^2 is exact both as an integer and as a
/// double, and sqrt(v) <= T, rounded, holds exactly when v <= T^2: for v >= T^2 + 1 the
/// root exceeds T by more than 1 / (2T) > 2^-26, far more than half a unit in the last
/// place of T (at most 2^-29).
constexpr std::int32_t kIntegerTestBelow = 1 << 25;

/// Counts the passing pairs of two different records of one date into `counts`. Records
/// are sorted into square cells one threshold wide: two records within the threshold
/// differ by at most one threshold in X and in Y, so they lie in the same or in
/// neighbouring cells.
template <typename Counts>
class GroupScanner {
public:
    GroupScanner(const RecordTable& table, std::int32_t threshold, Counts& counts, std::atomic<std::size_t>& done,
                 const std::atomic<bool>& stop)
        : mDone(done),
          mStop(stop),
          mTable(table),
          mThreshold(threshold),
          mLimit(static_cast<double>(threshold)),
          mSquared(static_cast<std::int64_t>(threshold) * threshold),
          mCounts(counts) {}

    /// Counts one date's records; reports them as done as it goes, so that the progress
    /// moves also through a single large date.
    void scan(const std::uint32_t* records, std::size_t n) {
        mReported = 0;
        if (mThreshold >= 0) {  // else no distance is small enough, not even zero
            load(records, n);
            if (mThreshold < kIntegerTestBelow) {
                scanCells<true>();
            } else {
                scanCells<false>();
            }
        }
        mDone.fetch_add(n - mReported);
    }

private:
    /// Sorts the group's records by cell and keeps their fields side by side.
    void load(const std::uint32_t* records, std::size_t n) {
        const std::int64_t side = std::max<std::int64_t>(mThreshold, 1);
        // Cells are numbered from the group's lowest, so the numbers are unsigned and
        // "the row below" of row 0 needs no negative number.
        mRawCell.resize(n);
        std::int64_t minX = INT64_MAX, minY = INT64_MAX;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint32_t r = records[k];
            mRawCell[k] = {floorDiv(mTable.x[r], side), floorDiv(mTable.y[r], side)};
            minX = std::min(minX, mRawCell[k].first);
            minY = std::min(minY, mRawCell[k].second);
        }
        mKeys.resize(n);
        std::uint64_t maxX = 0, maxY = 0;
        for (std::size_t k = 0; k < n; ++k) {
            auto cx = static_cast<std::uint64_t>(mRawCell[k].first - minX);
            auto cy = static_cast<std::uint64_t>(mRawCell[k].second - minY);
            maxX = std::max(maxX, cx);
            maxY = std::max(maxY, cy);
            mKeys[k] = {cx, cy, records[k]};
        }
        if (maxX < (1u << 16) && maxY < (1u << 16)) {
            // The usual case: cell and place fit into one word, which sorts fastest.
            mPacked.resize(n);
            for (std::size_t k = 0; k < n; ++k) {
                mPacked[k] = (mKeys[k].cx << 48) | (mKeys[k].cy << 32) | static_cast<std::uint64_t>(k);
            }
            std::sort(mPacked.begin(), mPacked.end());
            mSorted.resize(n);
            for (std::size_t k = 0; k < n; ++k) mSorted[k] = mKeys[mPacked[k] & 0xffffffffu];
            mKeys.swap(mSorted);
        } else {
            std::sort(mKeys.begin(), mKeys.end(), [](const Key& p, const Key& q) {
                return p.cx != q.cx ? p.cx < q.cx : p.cy < q.cy;
            });
        }
        mX.resize(n);
        mY.resize(n);
        mPosition.resize(n);
        mHits.resize(n);
        mCellStart.clear();
        mBox.clear();
        mCellX.clear();
        mCellY.clear();
        for (std::size_t k = 0; k < n; ++k) {
            const Key& key = mKeys[k];
            mX[k] = mTable.x[key.record];
            mY[k] = mTable.y[key.record];
            mPosition[k] = mTable.position[key.record];
            if (k == 0 || key.cx != mKeys[k - 1].cx || key.cy != mKeys[k - 1].cy) {
                mCellStart.push_back(k);
                mCellX.push_back(key.cx);
                mCellY.push_back(key.cy);
                mBox.push_back({mX[k], mX[k], mY[k], mY[k]});
            }
            Box& box = mBox.back();
            box.minX = std::min<std::int64_t>(box.minX, mX[k]);
            box.maxX = std::max<std::int64_t>(box.maxX, mX[k]);
            box.minY = std::min<std::int64_t>(box.minY, mY[k]);
            box.maxY = std::max<std::int64_t>(box.maxY, mY[k]);
        }
        mCellStart.push_back(n);
    }

    template <bool kIntegerTest>
    void scanCells() {
        const std::size_t cells = mCellX.size();
        std::size_t right = 0;  // first cell at or after (cx + 1, cy - 1)
        for (std::size_t c = 0; c < cells; ++c) {
            const std::uint64_t cx = mCellX[c];
            const std::uint64_t cy = mCellY[c];
            if (kIntegerTest && allWithin(c, c)) {
                countAllWithin(c);
            } else {
                for (std::size_t i = mCellStart[c]; i < mCellStart[c + 1]; ++i) {
                    pairs<kIntegerTest>(i, i + 1, mCellStart[c + 1]);
                }
            }
            if (c + 1 < cells && mCellX[c + 1] == cx && mCellY[c + 1] == cy + 1) between<kIntegerTest>(c, c + 1);
            // Cells of the next column, rows cy - 1 to cy + 1.
            const std::uint64_t fromRow = cy == 0 ? 0 : cy - 1;
            while (right < cells && (mCellX[right] < cx + 1 || (mCellX[right] == cx + 1 && mCellY[right] < fromRow))) {
                ++right;
            }
            for (std::size_t k = right; k < cells && mCellX[k] == cx + 1 && mCellY[k] <= cy + 1; ++k) {
                between<kIntegerTest>(c, k);
            }
            const std::size_t finished = mCellStart[c + 1];
            if (finished - mReported >= kReportEvery) {
                mDone.fetch_add(finished - mReported);
                mReported = finished;
                if (mStop.load(std::memory_order_relaxed)) return;
            }
        }
    }

    template <bool kIntegerTest>
    void between(std::size_t cellA, std::size_t cellB) {
        if (kIntegerTest && allWithin(cellA, cellB)) {
            countAllBetween(cellA, cellB);
            return;
        }
        for (std::size_t i = mCellStart[cellA]; i < mCellStart[cellA + 1]; ++i) {
            pairs<kIntegerTest>(i, mCellStart[cellB], mCellStart[cellB + 1]);
        }
    }

    /// Record i against records begin..end: the passing ones are gathered without a
    /// branch, then counted.
    template <bool kIntegerTest>
    void pairs(std::size_t i, std::size_t begin, std::size_t end) {
        const std::int64_t xi = mX[i];
        const std::int64_t yi = mY[i];
        std::int32_t* hits = mHits.data();
        std::size_t found = 0;
        for (std::size_t j = begin; j < end; ++j) {
            bool pass;
            if constexpr (kIntegerTest) {
                const std::int64_t dx = mX[j] - xi;
                const std::int64_t dy = mY[j] - yi;
                pass = dx * dx + dy * dy <= mSquared;
            } else {
                pass = withinThreshold(mX[i], mY[i], mX[j], mY[j], mLimit);
            }
            hits[found] = mPosition[j];
            found += pass ? 1 : 0;
        }
        auto row = mCounts.row(mPosition[i]);
        for (std::size_t k = 0; k < found; ++k) addTo(row, hits[k]);
    }

    static constexpr std::size_t kReportEvery = 2048;
    /// Cell pairs with fewer record pairs than this are tested pair by pair.
    static constexpr std::size_t kCountByIndividualFrom = 256;

    /// Whether every record of cell a lies within the threshold of every record of cell
    /// b: their bounding boxes' farthest corners do. Only for the integer test.
    bool allWithin(std::size_t a, std::size_t b) const {
        const std::size_t na = mCellStart[a + 1] - mCellStart[a];
        const std::size_t nb = mCellStart[b + 1] - mCellStart[b];
        if (na * nb < kCountByIndividualFrom) return false;
        const Box& p = mBox[a];
        const Box& q = mBox[b];
        const std::int64_t dx = std::max(q.maxX - p.minX, p.maxX - q.minX);
        const std::int64_t dy = std::max(q.maxY - p.minY, p.maxY - q.minY);
        return dx * dx + dy * dy <= mSquared;
    }

    /// The individuals of a cell with their numbers of records, into `out`.
    void individualsOf(std::size_t cell, std::vector<std::pair<std::int32_t, std::uint64_t>>& out) {
        out.clear();
        if (mTally.size() < mTable.individualCount() + 1) mTally.assign(mTable.individualCount() + 1, 0);
        for (std::size_t i = mCellStart[cell]; i < mCellStart[cell + 1]; ++i) {
            auto slot = static_cast<std::size_t>(mPosition[i]);
            if (mTally[slot]++ == 0) out.emplace_back(mPosition[i], 0);
        }
        for (auto& [position, count] : out) {
            count = mTally[static_cast<std::size_t>(position)];
            mTally[static_cast<std::size_t>(position)] = 0;
        }
    }

    /// Every unordered pair of two records of one cell passes.
    void countAllWithin(std::size_t cell) {
        individualsOf(cell, mGroupA);
        for (std::size_t i = 0; i < mGroupA.size(); ++i) {
            auto [a, na] = mGroupA[i];
            auto row = mCounts.row(a);
            addTo(row, a, na * (na - 1) / 2);
            for (std::size_t j = i + 1; j < mGroupA.size(); ++j) addTo(row, mGroupA[j].first, na * mGroupA[j].second);
        }
    }

    /// Every pair of a record of one cell and a record of the other passes.
    void countAllBetween(std::size_t cellA, std::size_t cellB) {
        individualsOf(cellA, mGroupA);
        individualsOf(cellB, mGroupB);
        for (auto [a, na] : mGroupA) {
            auto row = mCounts.row(a);
            for (auto [b, nb] : mGroupB) addTo(row, b, na * nb);
        }
    }

    struct Box {
        std::int64_t minX, maxX, minY, maxY;
    };

    struct Key {
        std::uint64_t cx;
        std::uint64_t cy;
        std::uint32_t record;
    };

    std::atomic<std::size_t>& mDone;
    const std::atomic<bool>& mStop;
    std::size_t mReported = 0;
    const RecordTable& mTable;
    std::int32_t mThreshold;
    double mLimit;
    std::int64_t mSquared;
    Counts& mCounts;
    std::vector<std::pair<std::int64_t, std::int64_t>> mRawCell;  // each record's cell, before numbering
    std::vector<Key> mKeys, mSorted;
    std::vector<std::uint64_t> mPacked;
    std::vector<std::int32_t> mX, mY, mPosition, mHits;
    std::vector<std::size_t> mCellStart;
    std::vector<std::uint64_t> mCellX, mCellY;
    std::vector<Box> mBox;
    std::vector<std::uint64_t> mTally;
    std::vector<std::pair<std::int32_t, std::uint64_t>> mGroupA, mGroupB;
};

[[noreturn]] void failOverflow(const RecordTable& table, std::size_t a, std::size_t b) {
    fail(Cause::Overflow, "the number of same-date record pairs within the spatial threshold of individuals " +
                              std::to_string(table.individuals[a - 1].id) + " and " +
                              std::to_string(table.individuals[b - 1].id) + " passes 2147483647");
}

/// Runs `work(worker)` on `threads` threads while the calling thread reports progress.
template <typename Work>
void runWorkers(unsigned threads, std::atomic<std::size_t>& done, std::atomic<bool>& stop, const ScanProgress& progress,
                Work work) {
    if (progress && !progress(0)) stop.store(true);
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = threads;
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w) {
        pool.emplace_back([&, w] {
            work(w);
            std::lock_guard lock(mutex);
            if (--running == 0) finished.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(50));
            if (running > 0 && progress) {
                lock.unlock();
                if (!progress(done.load())) stop.store(true);
                lock.lock();
            }
        }
    }
    for (auto& t : pool) t.join();
}

}  // namespace

CountMatrix scanAssociations(const RecordTable& table, std::int32_t spatialThreshold, unsigned threads,
                             const ScanProgress& progress) {
    const std::size_t individuals = table.individualCount();
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    DateGroups groups = groupByDate(table.date);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(groups.count(), 1)));

    // Largest groups first, so the workers finish together.
    std::vector<std::uint32_t> order(groups.count());
    for (std::size_t g = 0; g < order.size(); ++g) order[g] = static_cast<std::uint32_t>(g);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return groups.size(a) > groups.size(b); });

    CountMatrix result(individuals, 0);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};

    const std::size_t side = individuals + 1;
    const bool dense = side * side * sizeof(std::uint64_t) * threads <= (std::size_t{96} << 20);
    std::vector<DenseCounts> perThread;
    if (dense) perThread.assign(threads, DenseCounts(individuals));
    std::atomic<bool> overflow{false};
    SharedCounts shared(result, overflow);

    auto work = [&](unsigned worker) {
        auto drain = [&](auto& counts) {
            GroupScanner scanner(table, spatialThreshold, counts, done, stop);
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                std::size_t k = next.fetch_add(1);
                if (k >= order.size()) return;
                std::size_t g = order[k];
                scanner.scan(groups.records.data() + groups.start[g], groups.size(g));
            }
        };
        if (dense) {
            drain(perThread[worker]);
        } else {
            drain(shared);
        }
    };
    runWorkers(threads, done, stop, progress, work);
    if (stop.load()) fail(Cause::Cancelled, "the run was stopped");
    if (overflow.load()) {
        fail(Cause::Overflow, "the number of same-date record pairs within the spatial threshold of two "
                              "individuals passes 2147483647");
    }

    // Every record passes with itself once, unless the threshold is negative.
    std::vector<std::uint64_t> own(side, 0);
    if (spatialThreshold >= 0) {
        for (std::int32_t position : table.position) ++own[static_cast<std::size_t>(position)];
    }
    auto pairCount = [&](std::size_t a, std::size_t b) -> std::uint64_t {
        if (!dense) return static_cast<std::uint32_t>(result(a, b));
        std::uint64_t total = 0;
        for (const auto& counts : perThread) total += counts.at(a, b);
        return total;
    };
    for (std::size_t a = 1; a <= individuals; ++a) {
        for (std::size_t b = a; b <= individuals; ++b) {
            std::uint64_t total = a == b ? own[a] + 2 * pairCount(a, a) : pairCount(a, b) + pairCount(b, a);
            if (total > static_cast<std::uint64_t>(kCountLimit)) failOverflow(table, a, b);
            result(a, b) = static_cast<std::int32_t>(total);
            result(b, a) = static_cast<std::int32_t>(total);
        }
    }
    if (progress) progress(table.recordCount());
    return result;
}

}  // namespace analysis
