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

/// Pair counts of unordered individual pairs (a <= b) in a thread's own dense table.
class DenseCounts {
public:
    explicit DenseCounts(std::size_t individuals) : mSide(individuals + 1), mCells(mSide * mSide, 0) {}
    void add(std::int32_t a, std::int32_t b, std::uint64_t n) {
        auto lo = static_cast<std::size_t>(std::min(a, b));
        auto hi = static_cast<std::size_t>(std::max(a, b));
        mCells[lo * mSide + hi] += n;
    }
    std::uint64_t at(std::size_t lo, std::size_t hi) const { return mCells[lo * mSide + hi]; }

private:
    std::size_t mSide;
    std::vector<std::uint64_t> mCells;
};

/// Pair counts added straight into the shared result, for many individuals.
class SharedCounts {
public:
    explicit SharedCounts(CountMatrix& matrix, std::atomic<bool>& overflow) : mMatrix(matrix), mOverflow(overflow) {}
    void add(std::int32_t a, std::int32_t b, std::uint64_t n) {
        auto lo = static_cast<std::size_t>(std::min(a, b));
        auto hi = static_cast<std::size_t>(std::max(a, b));
        std::atomic_ref<std::int32_t> cell(mMatrix(lo, hi));
        std::int32_t before = cell.fetch_add(static_cast<std::int32_t>(n), std::memory_order_relaxed);
        if (before < 0 || static_cast<std::int64_t>(before) + static_cast<std::int64_t>(n) > kCountLimit) {
            mOverflow.store(true, std::memory_order_relaxed);
        }
    }

private:
    CountMatrix& mMatrix;
    std::atomic<bool>& mOverflow;
};

struct GroupPoint {
    std::int64_t cx;
    std::int64_t cy;
    std::int32_t x;
    std::int32_t y;
    std::int32_t position;
};

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0)) ? q - 1 : q;
}

/// Counts the passing pairs of one date group into `counts`, which keeps one cell per
/// unordered pair of individuals: every record with itself once, and every unordered
/// pair of two records once per order.
template <typename Counts>
class GroupScanner {
public:
    GroupScanner(const RecordTable& table, std::int32_t threshold, Counts& counts)
        : mTable(table), mThreshold(threshold), mLimit(static_cast<double>(threshold)), mCounts(counts) {}

    void scan(const std::uint32_t* records, std::size_t n) {
        if (mThreshold < 0) return;  // no distance is small enough, not even zero
        mPoints.clear();
        const std::int64_t cell = std::max<std::int64_t>(mThreshold, 1);
        for (std::size_t k = 0; k < n; ++k) {
            std::uint32_t r = records[k];
            std::int32_t x = mTable.x[r];
            std::int32_t y = mTable.y[r];
            mPoints.push_back({floorDiv(x, cell), floorDiv(y, cell), x, y, mTable.position[r]});
            mCounts.add(mTable.position[r], mTable.position[r], 1);
        }
        if (n <= kBruteForceSize) {
            pairsWithin(0, n);
            return;
        }
        // Two records within the threshold differ by at most one threshold in X and
        // in Y, so they lie in the same or in neighbouring cells.
        std::sort(mPoints.begin(), mPoints.end(), [](const GroupPoint& p, const GroupPoint& q) {
            return p.cx != q.cx ? p.cx < q.cx : p.cy < q.cy;
        });
        mCells.clear();
        for (std::size_t k = 0; k < n; ++k) {
            if (k == 0 || mPoints[k].cx != mPoints[k - 1].cx || mPoints[k].cy != mPoints[k - 1].cy) mCells.push_back(k);
        }
        mCells.push_back(n);
        const std::size_t cellCount = mCells.size() - 1;
        std::size_t right = 0;  // first cell at or after (cx + 1, cy - 1)
        for (std::size_t c = 0; c < cellCount; ++c) {
            const GroupPoint& here = mPoints[mCells[c]];
            pairsWithin(mCells[c], mCells[c + 1]);
            if (c + 1 < cellCount) {
                const GroupPoint& above = mPoints[mCells[c + 1]];
                if (above.cx == here.cx && above.cy == here.cy + 1) pairsBetween(c, c + 1);
            }
            while (right < cellCount && before(mPoints[mCells[right]], here.cx + 1, here.cy - 1)) ++right;
            for (std::size_t k = right; k < cellCount; ++k) {
                const GroupPoint& other = mPoints[mCells[k]];
                if (other.cx != here.cx + 1 || other.cy > here.cy + 1) break;
                pairsBetween(c, k);
            }
        }
    }

private:
    static constexpr std::size_t kBruteForceSize = 48;

    /// An unordered pair of two records adds 1 to each order: for two records of one
    /// individual both orders land in the same diagonal cell.
    void countPair(std::int32_t a, std::int32_t b) { mCounts.add(a, b, a == b ? 2 : 1); }

    static bool before(const GroupPoint& p, std::int64_t cx, std::int64_t cy) {
        return p.cx != cx ? p.cx < cx : p.cy < cy;
    }

    void pairsWithin(std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const GroupPoint& p = mPoints[i];
            for (std::size_t j = i + 1; j < end; ++j) {
                const GroupPoint& q = mPoints[j];
                if (withinThreshold(p.x, p.y, q.x, q.y, mLimit)) countPair(p.position, q.position);
            }
        }
    }

    void pairsBetween(std::size_t cellA, std::size_t cellB) {
        for (std::size_t i = mCells[cellA]; i < mCells[cellA + 1]; ++i) {
            const GroupPoint& p = mPoints[i];
            for (std::size_t j = mCells[cellB]; j < mCells[cellB + 1]; ++j) {
                const GroupPoint& q = mPoints[j];
                if (withinThreshold(p.x, p.y, q.x, q.y, mLimit)) countPair(p.position, q.position);
            }
        }
    }

    const RecordTable& mTable;
    std::int32_t mThreshold;
    double mLimit;
    Counts& mCounts;
    std::vector<GroupPoint> mPoints;
    std::vector<std::size_t> mCells;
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
    std::atomic<bool> overflow{false};

    const std::size_t side = individuals + 1;
    const bool dense = side * side * sizeof(std::uint64_t) * threads <= (std::size_t{96} << 20);
    std::vector<DenseCounts> perThread;
    if (dense) perThread.assign(threads, DenseCounts(individuals));
    SharedCounts shared(result, overflow);

    auto work = [&](unsigned worker) {
        auto drain = [&](auto& counts) {
            GroupScanner scanner(table, spatialThreshold, counts);
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                std::size_t k = next.fetch_add(1);
                if (k >= order.size()) return;
                std::size_t g = order[k];
                scanner.scan(groups.records.data() + groups.start[g], groups.size(g));
                done.fetch_add(groups.size(g));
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

    if (dense) {
        for (std::size_t a = 1; a <= individuals; ++a) {
            for (std::size_t b = a; b <= individuals; ++b) {
                std::uint64_t total = 0;
                for (const auto& counts : perThread) total += counts.at(a, b);
                if (total > static_cast<std::uint64_t>(kCountLimit)) failOverflow(table, a, b);
                result(a, b) = static_cast<std::int32_t>(total);
                result(b, a) = static_cast<std::int32_t>(total);
            }
        }
    } else {
        for (std::size_t a = 1; a <= individuals; ++a) {
            for (std::size_t b = a; b <= individuals; ++b) {
                if (result(a, b) < 0 || (overflow.load() && result(a, b) == kCountLimit)) failOverflow(table, a, b);
                result(b, a) = result(a, b);
            }
        }
        if (overflow.load()) fail(Cause::Overflow, "a count of same-date record pairs passes 2147483647");
    }
    if (progress) progress(table.recordCount());
    return result;
}

}  // namespace analysis
