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

#include "analysis/worker_threads.h"
#include "base/error.h"

namespace kelvo::analysis {

namespace {

constexpr std::int64_t kCountLimit = std::numeric_limits<std::int32_t>::max();

/// An allocator that leaves new elements uninitialised, for scratch buffers that are
/// written before they are read: growing them costs no clearing pass, and pages never
/// written are never touched.
template <typename T>
struct Uninitialised : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <typename U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    T* allocate(std::size_t n) {
        T* p = std::allocator<T>::allocate(n);
        adviseHugePages(p, n * sizeof(T));
        return p;
    }
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T>
using Scratch = std::vector<T, Uninitialised<T>>;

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

inline void addTo(std::uint64_t* row, std::int32_t b, std::uint64_t n = 1) { row[b] += n; }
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

/// What the workers share: the stop flag and, for tests, an extra question.
struct StopSignal {
    std::atomic<bool>& flag;
    const base::StopRequested& extra;
    bool now() const {
        if (flag.load(std::memory_order_relaxed)) return true;
        if (extra && extra()) {
            flag.store(true, std::memory_order_relaxed);
            return true;
        }
        return false;
    }
};

/// A rectangle holding records, corners included.
struct Box {
    std::int32_t minX, maxX, minY, maxY;
};

/// Counts the passing pairs of two different records of one date into `counts`.
///
/// Records are sorted into square cells one threshold wide: two records within the
/// threshold differ by at most one threshold in X and in Y, so they lie in the same or in
/// neighbouring cells. Most cell pairs are tested record pair by record pair. A crowded
/// cell pair is split further: each cell is divided, halving its longer side, into a tree
/// of smaller boxes, and box pairs are compared from the top: a pair whose nearest
/// corners are beyond the threshold is passed over, and a pair whose farthest corners
/// are within it is counted by individual, as the product of the individuals' numbers of
/// records. Only the pairs left at the bottom, a few hundred records at a time, are
/// tested one by one. The pass test grows with |dx| and with |dy|, in integers and in
/// rounded doubles alike, so the corner tests give exactly what the record tests would.
template <typename Counts>
class GroupScanner {
public:
    GroupScanner(std::size_t individuals, std::int32_t threshold, Counts& counts, std::atomic<std::size_t>& done,
                 const StopSignal& stop)
        : mDone(done), mStop(stop), mPass(threshold), mCounts(counts), mTally(individuals + 1, 0) {}

    /// Counts one date's records; reports them as done as it goes, so that the progress
    /// moves also through a single large date. Returns false when it stopped early.
    bool scan(const Fix* fixes, std::size_t n) {
        mReported = 0;
        mHalted = false;
        if (mPass.anyPasses()) {
            load(fixes, n);
            if (mPass.integerTest()) {
                scanCells<true>();
            } else {
                scanCells<false>();
            }
        }
        if (mHalted) return false;
        mDone.fetch_add(n - mReported);
        return true;
    }

    /// Counts one date's records of a timed study whose pairs must also lie within
    /// `window` milliseconds of each other. The records are taken in time order and cut
    /// into slots one window long: two records of one slot are always within the window,
    /// so each slot goes through the spatial scan whole; records of neighbouring slots
    /// are tested in time and space; records further apart never pass.
    bool scanWithin(const Fix* fixes, const std::int64_t* times, std::size_t n, std::int64_t window) {
        mHalted = false;
        if (mPass.anyPasses()) {
            sortByTime(fixes, times, n);
            const std::int64_t first = mTimeSorted.empty() ? 0 : mTimeSorted.front();
            auto slotOf = [&](std::size_t k) { return (mTimeSorted[k] - first) / window; };
            auto slotEnd = [&](std::size_t from) {
                const std::int64_t slot = slotOf(from);
                std::size_t end = from + 1;
                while (end < n && slotOf(end) == slot) ++end;
                return end;
            };
            // Each slot's end is found once: as the next slot of the one before, or here.
            std::size_t end = n == 0 ? 0 : slotEnd(0);
            for (std::size_t begin = 0; begin < n && !halt();) {
                mReported = 0;
                load(mFixSorted.data() + begin, end - begin);
                if (mPass.integerTest()) {
                    scanCells<true>();
                } else {
                    scanCells<false>();
                }
                if (mHalted) break;
                const bool nextIsNeighbour = end < n && slotOf(end) == slotOf(begin) + 1;
                const std::size_t after = end < n ? slotEnd(end) : end;
                if (nextIsNeighbour) acrossSlots(begin, end, after, window);
                mDone.fetch_add(end - begin - mReported);
                begin = end;
                end = after;
            }
        } else {
            mDone.fetch_add(n);
        }
        return !mHalted;
    }

private:
    /// The date's records and their instants in time order, ties in input order.
    void sortByTime(const Fix* fixes, const std::int64_t* times, std::size_t n) {
        mTimeOrder.resize(n);
        for (std::size_t k = 0; k < n; ++k) mTimeOrder[k] = static_cast<std::uint32_t>(k);
        std::stable_sort(mTimeOrder.begin(), mTimeOrder.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return times[a] < times[b]; });
        mFixSorted.resize(n);
        mTimeSorted.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            mFixSorted[k] = fixes[mTimeOrder[k]];
            mTimeSorted[k] = times[mTimeOrder[k]];
        }
    }

    /// Counts the pairs of a record of slot [begin, end) and a record of the next slot
    /// [end, after) that lie within the window and the threshold. The records of the
    /// next slot within the window of record i are a leading run of that slot.
    void acrossSlots(std::size_t begin, std::size_t end, std::size_t after, std::int64_t window) {
        std::size_t reach = end;
        for (std::size_t i = begin; i < end; ++i) {
            if (((i - begin) & 0xfff) == 0 && halt()) return;
            while (reach < after && mTimeSorted[reach] - mTimeSorted[i] <= window) ++reach;
            const Fix& f = mFixSorted[i];
            auto row = rowOf(f.position);
            for (std::size_t j = end; j < reach; ++j) {
                const Fix& g = mFixSorted[j];
                if (mPass.passes(std::int64_t{g.x} - f.x, std::int64_t{g.y} - f.y)) addTo(row, g.position);
            }
        }
    }

    /// Looks for a stop; once seen, every loop ends as soon as it can.
    bool halt() {
        if (!mHalted && mStop.now()) mHalted = true;
        return mHalted;
    }

    /// Sorts the group's records by cell and keeps their fields side by side. The grid
    /// starts at the group's lowest X and Y: where it starts does not change which records
    /// are neighbours, only that the cells are at least one threshold wide. Long loops look
    /// for a stop every so many records.
    /// It is one function because its three ways of sorting share the bounds, the cell
    /// arithmetic and the placing step, and run on every date of every scan.
    void load(const Fix* fixes, std::size_t n) {
        const auto side = static_cast<std::uint32_t>(std::max<std::int32_t>(mPass.threshold(), 1));
        std::int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
        for (std::size_t k = 0; k < n; ++k) {
            minX = std::min(minX, fixes[k].x);
            maxX = std::max(maxX, fixes[k].x);
            minY = std::min(minY, fixes[k].y);
            maxY = std::max(maxY, fixes[k].y);
        }
        auto offset = [](std::int32_t v, std::int32_t from) {
            return static_cast<std::uint32_t>(static_cast<std::int64_t>(v) - from);
        };
        const std::uint32_t spanX = offset(maxX, minX) / side;
        const std::uint32_t spanY = offset(maxY, minY) / side;
        auto cellX = [&](const Fix& f) { return std::uint64_t{offset(f.x, minX) / side}; };
        auto cellY = [&](const Fix& f) { return std::uint64_t{offset(f.y, minY) / side}; };

        mX.resize(n);
        mY.resize(n);
        mPosition.resize(n);
        mHits.resize(n);
        mCellStart.clear();
        mBox.clear();
        mCellX.clear();
        mCellY.clear();
        // Takes the records in cell order, noting where each cell starts and its box.
        auto place = [&](std::size_t k, std::uint64_t cx, std::uint64_t cy, std::size_t record) {
            const Fix& fix = fixes[record];
            mX[k] = fix.x;
            mY[k] = fix.y;
            mPosition[k] = fix.position;
            if (k == 0 || cx != mCellX.back() || cy != mCellY.back()) {
                mCellStart.push_back(static_cast<std::uint32_t>(k));
                mCellX.push_back(cx);
                mCellY.push_back(cy);
                mBox.push_back({fix.x, fix.x, fix.y, fix.y});
                return;
            }
            Box& box = mBox.back();
            box.minX = std::min(box.minX, fix.x);
            box.maxX = std::max(box.maxX, fix.x);
            box.minY = std::min(box.minY, fix.y);
            box.maxY = std::max(box.maxY, fix.y);
        };
        const std::uint64_t columns = std::uint64_t{spanX} + 1, rows = std::uint64_t{spanY} + 1;
        if (columns * rows <= 8 * n + 64 && columns * rows < 0xffffffffu) {
            // Few cells for the records, the usual case: counted into their cells, which
            // keeps each cell in input order. Cell c is column c / rows, row c % rows.
            mCellOf.resize(n);
            mSlot.resize(n);
            mBucket.assign(columns * rows + 1, 0);
            for (std::size_t k = 0; k < n; ++k) {
                const auto c = static_cast<std::uint32_t>(cellX(fixes[k]) * rows + cellY(fixes[k]));
                mCellOf[k] = c;
                ++mBucket[c + 1];
            }
            for (std::size_t c = 1; c < mBucket.size(); ++c) mBucket[c] += mBucket[c - 1];
            for (std::size_t k = 0; k < n; ++k) mSlot[mBucket[mCellOf[k]]++] = static_cast<std::uint32_t>(k);
            if (halt()) return;
            std::uint32_t current = 0;
            for (std::size_t from = 0; from < n; from += kChunk) {
                if (halt()) return;
                for (std::size_t k = from; k < std::min(n, from + kChunk); ++k) {
                    const std::uint32_t record = mSlot[k];
                    const std::uint32_t c = mCellOf[record];
                    if (k == 0 || c != current) {
                        current = c;
                        place(k, c / rows, c % rows, record);
                    } else {
                        place(k, mCellX.back(), mCellY.back(), record);
                    }
                }
            }
        } else if (spanX < (1u << 16) && spanY < (1u << 16)) {
            // Cell and place fit into one word, which sorts fast.
            mPacked.resize(n);
            for (std::size_t from = 0; from < n; from += kChunk) {
                if (halt()) return;
                for (std::size_t k = from; k < std::min(n, from + kChunk); ++k) {
                    mPacked[k] = (cellX(fixes[k]) << 48) | (cellY(fixes[k]) << 32) | static_cast<std::uint64_t>(k);
                }
            }
            sortPacked();
            for (std::size_t from = 0; from < n; from += kChunk) {
                if (halt()) return;
                for (std::size_t k = from; k < std::min(n, from + kChunk); ++k) {
                    const std::uint64_t key = mPacked[k];
                    place(k, key >> 48, (key >> 32) & 0xffffu, static_cast<std::size_t>(key & 0xffffffffu));
                }
            }
        } else {
            mOrder.resize(n);
            for (std::size_t k = 0; k < n; ++k) mOrder[k] = {cellX(fixes[k]), cellY(fixes[k]), k};
            std::sort(mOrder.begin(), mOrder.end(),
                      [](const Key& p, const Key& q) { return p.cx != q.cx ? p.cx < q.cx : p.cy < q.cy; });
            for (std::size_t from = 0; from < n; from += kChunk) {
                if (halt()) return;
                for (std::size_t k = from; k < std::min(n, from + kChunk); ++k) {
                    place(k, mOrder[k].cx, mOrder[k].cy, mOrder[k].record);
                }
            }
        }
        mCellStart.push_back(static_cast<std::uint32_t>(n));
        mCellRoot.assign(mCellX.size(), -1);
        mNodes.clear();
    }

    /// Sorts the packed keys by their upper half, the cell; the lower half, the place in
    /// the group, keeps each cell in input order. Large groups go by two radix passes of
    /// 16 bits, with a look for a stop between the passes.
    void sortPacked() {
        constexpr std::size_t kRadixFrom = 1 << 16;
        const std::size_t n = mPacked.size();
        if (n < kRadixFrom) {
            std::sort(mPacked.begin(), mPacked.end());
            return;
        }
        mSpare.resize(n);
        std::vector<std::size_t> counts(1 << 16);
        for (int shift : {32, 48}) {
            std::fill(counts.begin(), counts.end(), 0);
            for (std::uint64_t key : mPacked) ++counts[(key >> shift) & 0xffffu];
            std::size_t total = 0;
            for (std::size_t& c : counts) total += std::exchange(c, total);
            for (std::size_t from = 0; from < n; from += kChunk) {
                if (halt()) return;
                for (std::size_t k = from; k < std::min(n, from + kChunk); ++k) {
                    const std::uint64_t key = mPacked[k];
                    mSpare[counts[(key >> shift) & 0xffffu]++] = key;
                }
            }
            mPacked.swap(mSpare);
        }
    }

    auto rowOf(std::int32_t a) { return mCounts.row(static_cast<std::size_t>(a)); }

    template <bool kIntegerTest>
    bool passes(std::int64_t dx, std::int64_t dy) const {
        return mPass.passes<kIntegerTest>(dx, dy);
    }

    /// Whether every record of box p lies within the threshold of every record of box q:
    /// their farthest corners do.
    template <bool kIntegerTest>
    bool allWithin(const Box& p, const Box& q) const {
        const std::int64_t dx = std::max<std::int64_t>(std::int64_t{q.maxX} - p.minX, std::int64_t{p.maxX} - q.minX);
        const std::int64_t dy = std::max<std::int64_t>(std::int64_t{q.maxY} - p.minY, std::int64_t{p.maxY} - q.minY);
        return passes<kIntegerTest>(dx, dy);
    }

    /// Whether any record of box p may lie within the threshold of a record of box q:
    /// their nearest corners do.
    template <bool kIntegerTest>
    bool anyWithin(const Box& p, const Box& q) const {
        const std::int64_t dx =
            std::max<std::int64_t>({0, std::int64_t{q.minX} - p.maxX, std::int64_t{p.minX} - q.maxX});
        const std::int64_t dy =
            std::max<std::int64_t>({0, std::int64_t{q.minY} - p.maxY, std::int64_t{p.minY} - q.maxY});
        return passes<kIntegerTest>(dx, dy);
    }

    template <bool kIntegerTest>
    void scanCells() {
        if (mHalted) return;
        const std::size_t cells = mCellX.size();
        std::size_t right = 0;  // first cell at or after (cx + 1, cy - 1)
        for (std::size_t c = 0; c < cells; ++c) {
            if (halt()) return;
            const std::uint64_t cx = mCellX[c];
            const std::uint64_t cy = mCellY[c];
            cellPair<kIntegerTest>(c, c);
            if (c + 1 < cells && mCellX[c + 1] == cx && mCellY[c + 1] == cy + 1) cellPair<kIntegerTest>(c, c + 1);
            // Cells of the next column, rows cy - 1 to cy + 1.
            const std::uint64_t fromRow = cy == 0 ? 0 : cy - 1;
            while (right < cells && (mCellX[right] < cx + 1 || (mCellX[right] == cx + 1 && mCellY[right] < fromRow))) {
                ++right;
            }
            for (std::size_t k = right; k < cells && mCellX[k] == cx + 1 && mCellY[k] <= cy + 1; ++k) {
                cellPair<kIntegerTest>(c, k);
            }
            if (mHalted) return;
            const std::size_t finished = mCellStart[c + 1];
            if (finished - mReported >= kReportEvery && mAllPass.empty()) {
                mDone.fetch_add(finished - mReported);
                mReported = finished;
            }
        }
        countAllPass();
    }

    /// Cell pair (a, b), a = b for the pairs within one cell.
    template <bool kIntegerTest>
    void cellPair(std::size_t a, std::size_t b) {
        const std::uint32_t a0 = mCellStart[a], a1 = mCellStart[a + 1];
        const std::uint32_t b0 = mCellStart[b], b1 = mCellStart[b + 1];
        const std::uint64_t pairs =
            a == b ? std::uint64_t{a1 - a0} * (a1 - a0 - 1) / 2 : std::uint64_t{a1 - a0} * (b1 - b0);
        if (a != b && !anyWithin<kIntegerTest>(mBox[a], mBox[b])) return;
        if (pairs < kRefineFrom) {
            if (pairs >= kCountByIndividualFrom && allWithin<kIntegerTest>(mBox[a], mBox[b])) {
                if (a == b) {
                    countAllWithin(a0, a1);
                } else {
                    countAllBetween(a0, a1, b0, b1);
                }
            } else if (a == b) {
                testWithin<kIntegerTest>(a0, a1);
            } else {
                testBetween<kIntegerTest>(a0, a1, b0, b1);
            }
            return;
        }
        const std::int32_t rootA = rootOf(a);
        const std::int32_t rootB = a == b ? rootA : rootOf(b);
        visit<kIntegerTest>(rootA, rootB);
    }

    /// A box of the tree of a crowded cell: records [begin, end), and the two halves it
    /// is divided into, or -1 for a box left whole.
    struct Node {
        std::uint32_t begin, end;
        std::int32_t low, high;
        Box box;
    };

    /// The tree of cell c, made when first needed.
    std::int32_t rootOf(std::size_t c) {
        if (mCellRoot[c] < 0) mCellRoot[c] = build(mCellStart[c], mCellStart[c + 1], mBox[c]);
        return mCellRoot[c];
    }

    /// Divides records [begin, end), held by `box`, at the middle of the box's longer side
    /// until a box holds few records or a single place; both halves are never empty.
    std::int32_t build(std::uint32_t begin, std::uint32_t end, const Box& box) {
        const auto index = static_cast<std::int32_t>(mNodes.size());
        mNodes.push_back({begin, end, -1, -1, box});
        const std::int64_t width = std::int64_t{box.maxX} - box.minX;
        const std::int64_t height = std::int64_t{box.maxY} - box.minY;
        if (end - begin <= kLeafRecords || (width == 0 && height == 0)) return index;
        if (end - begin >= kChunk && halt()) return index;  // the date ends here; the box is never looked at
        const bool alongX = width >= height;
        const std::int64_t middle = (alongX ? box.minX : box.minY) + (alongX ? width : height) / 2;
        const std::int32_t* along = alongX ? mX.data() : mY.data();
        std::uint32_t i = begin, j = end;
        for (;;) {
            while (i < j && along[i] <= middle) ++i;
            while (i < j && along[j - 1] > middle) --j;
            if (i >= j) break;
            std::swap(mX[i], mX[j - 1]);
            std::swap(mY[i], mY[j - 1]);
            std::swap(mPosition[i], mPosition[j - 1]);
            ++i;
            --j;
        }
        const std::int32_t low = build(begin, i, boxOf(begin, i));
        const std::int32_t high = build(i, end, boxOf(i, end));
        mNodes[static_cast<std::size_t>(index)].low = low;
        mNodes[static_cast<std::size_t>(index)].high = high;
        return index;
    }

    Box boxOf(std::uint32_t begin, std::uint32_t end) const {
        Box box{mX[begin], mX[begin], mY[begin], mY[begin]};
        for (std::uint32_t k = begin + 1; k < end; ++k) {
            box.minX = std::min(box.minX, mX[k]);
            box.maxX = std::max(box.maxX, mX[k]);
            box.minY = std::min(box.minY, mY[k]);
            box.maxY = std::max(box.maxY, mY[k]);
        }
        return box;
    }

    static bool isPlace(const Box& box) { return box.minX == box.maxX && box.minY == box.maxY; }

    /// Counts the pairs of a record of box a and a record of box b; for a = b, the pairs
    /// of two different records of the box.
    template <bool kIntegerTest>
    void visit(std::int32_t a, std::int32_t b) {
        if ((++mVisits & 1023) == 0) halt();
        if (mHalted) return;
        const Node A = mNodes[static_cast<std::size_t>(a)];
        const Node B = mNodes[static_cast<std::size_t>(b)];
        const std::uint64_t na = A.end - A.begin, nb = B.end - B.begin;
        if (a == b) {
            if (allWithin<kIntegerTest>(A.box, A.box)) {
                allPassWithin(A.begin, A.end);
            } else if (A.low < 0) {
                testWithin<kIntegerTest>(A.begin, A.end);
            } else {
                visit<kIntegerTest>(A.low, A.low);
                visit<kIntegerTest>(A.high, A.high);
                visit<kIntegerTest>(A.low, A.high);
            }
            return;
        }
        if (!anyWithin<kIntegerTest>(A.box, B.box)) return;
        if (allWithin<kIntegerTest>(A.box, B.box)) {
            allPassBetween(A.begin, A.end, B.begin, B.end);
            return;
        }
        if (na * nb <= kTestPairsUpTo) {
            testBetween<kIntegerTest>(A.begin, A.end, B.begin, B.end);
            return;
        }
        if (A.low >= 0 && (B.low < 0 || na >= nb)) {
            visit<kIntegerTest>(A.low, b);
            visit<kIntegerTest>(A.high, b);
        } else if (B.low >= 0) {
            visit<kIntegerTest>(a, B.low);
            visit<kIntegerTest>(a, B.high);
        } else if (isPlace(A.box)) {  // two boxes left whole, one of them a single place
            placeAgainst<kIntegerTest>(A, B);
        } else {
            placeAgainst<kIntegerTest>(B, A);
        }
    }

    /// The records of `place`, all at one spot, against the few records of `other`.
    template <bool kIntegerTest>
    void placeAgainst(const Node& place, const Node& other) {
        for (std::uint32_t j = other.begin; j < other.end; ++j) {
            if (passes<kIntegerTest>(std::abs(std::int64_t{mX[j]} - place.box.minX),
                                     std::abs(std::int64_t{mY[j]} - place.box.minY))) {
                allPassBetween(place.begin, place.end, j, j + 1);
            }
        }
    }

    /// Every pair of two different records of [begin, end) passes.
    void allPassWithin(std::uint32_t begin, std::uint32_t end) {
        const std::uint64_t n = end - begin;
        if (n * (n - 1) / 2 < kCountByIndividualFrom) {
            for (std::uint32_t i = begin; i < end; ++i) {
                auto row = rowOf(mPosition[i]);
                for (std::uint32_t j = i + 1; j < end; ++j) addTo(row, mPosition[j]);
            }
        } else {
            countAllWithin(begin, end);
        }
    }

    /// Every pair of a record of [a0, a1) and a record of [b0, b1) passes. Large sets are
    /// kept and counted together, by individual, at the end of the date.
    void allPassBetween(std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
        if (std::uint64_t{a1 - a0} * (b1 - b0) < kCountByIndividualFrom) {
            for (std::uint32_t i = a0; i < a1; ++i) {
                auto row = rowOf(mPosition[i]);
                for (std::uint32_t j = b0; j < b1; ++j) addTo(row, mPosition[j]);
            }
        } else if (a1 - a0 >= b1 - b0) {
            mAllPass.push_back({a0, a1, b0, b1});
        } else {
            mAllPass.push_back({b0, b1, a0, a1});
        }
        if (mAllPass.size() >= kAllPassBatch) countAllPass();
    }

    /// Counts the kept all-passing pairs of record sets by individual. The pairs of one
    /// set with all its partners are counted at once: the individuals of the set times
    /// the individuals of all its partners together.
    void countAllPass() {
        std::sort(mAllPass.begin(), mAllPass.end(),
                  [](const SetPair& p, const SetPair& q) { return p.a0 != q.a0 ? p.a0 < q.a0 : p.a1 < q.a1; });
        for (std::size_t k = 0; k < mAllPass.size() && !halt();) {
            const SetPair& first = mAllPass[k];
            individualsOf(first.a0, first.a1, mGroupA);
            mGroupB.clear();
            std::size_t end = k;
            for (; end < mAllPass.size() && mAllPass[end].a0 == first.a0 && mAllPass[end].a1 == first.a1; ++end) {
                if ((end & 63) == 63 && halt()) break;
                for (std::uint32_t j = mAllPass[end].b0; j < mAllPass[end].b1; ++j) {
                    auto slot = static_cast<std::size_t>(mPosition[j]);
                    if (mTally[slot]++ == 0) mGroupB.emplace_back(mPosition[j], 0);
                }
            }
            takeTally(mGroupB);
            if (mHalted) break;
            countProduct(mGroupA, mGroupB);
            k = end;
        }
        mAllPass.clear();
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
                pass = dx * dx + dy * dy <= mPass.squared();
            } else {
                pass = withinThreshold(mX[i], mY[i], mX[j], mY[j], mPass.limit());
            }
            hits[found] = mPosition[j];
            found += pass ? 1 : 0;
        }
        auto row = rowOf(mPosition[i]);
        for (std::size_t k = 0; k < found; ++k) addTo(row, hits[k]);
    }

    template <bool kIntegerTest>
    void testWithin(std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t i = begin; i < end; ++i) pairs<kIntegerTest>(i, i + 1, end);
    }

    template <bool kIntegerTest>
    void testBetween(std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
        for (std::uint32_t i = a0; i < a1; ++i) pairs<kIntegerTest>(i, b0, b1);
    }

    /// Loops over the records of a date look for a stop after this many records.
    static constexpr std::size_t kChunk = 1 << 16;
    /// Progress is reported after this many records more are done.
    static constexpr std::size_t kReportEvery = 2048;
    /// Record pairs that all pass are counted by individual from this many on.
    static constexpr std::uint64_t kCountByIndividualFrom = 256;
    /// Cell pairs with this many record pairs or more are divided into boxes.
    static constexpr std::uint64_t kRefineFrom = 1 << 12;
    /// Boxes of this many records or fewer are not divided further...
    static constexpr std::uint32_t kLeafRecords = 16;
    /// ...and box pairs of this many record pairs or fewer are tested pair by pair.
    static constexpr std::uint64_t kTestPairsUpTo = kLeafRecords * kLeafRecords;
    /// All-passing set pairs are counted once this many are kept.
    static constexpr std::size_t kAllPassBatch = 1 << 16;

    /// The individuals of records [begin, end) with their numbers of records, into `out`.
    void individualsOf(std::uint32_t begin, std::uint32_t end,
                       std::vector<std::pair<std::int32_t, std::uint64_t>>& out) {
        out.clear();
        for (std::uint32_t i = begin; i < end; ++i) {
            auto slot = static_cast<std::size_t>(mPosition[i]);
            if (mTally[slot]++ == 0) out.emplace_back(mPosition[i], 0);
        }
        takeTally(out);
    }

    /// Moves the tallies of the listed individuals into the list and clears them.
    void takeTally(std::vector<std::pair<std::int32_t, std::uint64_t>>& list) {
        for (auto& [position, count] : list) {
            count = mTally[static_cast<std::size_t>(position)];
            mTally[static_cast<std::size_t>(position)] = 0;
        }
    }

    /// Every pair of two records of [begin, end) passes.
    void countAllWithin(std::uint32_t begin, std::uint32_t end) {
        individualsOf(begin, end, mGroupA);
        for (std::size_t i = 0; i < mGroupA.size(); ++i) {
            if ((i & 255) == 255 && halt()) return;
            auto [a, na] = mGroupA[i];
            auto row = rowOf(a);
            addTo(row, a, na * (na - 1) / 2);
            for (std::size_t j = i + 1; j < mGroupA.size(); ++j) addTo(row, mGroupA[j].first, na * mGroupA[j].second);
        }
    }

    /// Every pair of a record of one set and a record of the other passes.
    void countAllBetween(std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
        individualsOf(a0, a1, mGroupA);
        individualsOf(b0, b1, mGroupB);
        countProduct(mGroupA, mGroupB);
    }

    void countProduct(const std::vector<std::pair<std::int32_t, std::uint64_t>>& groupA,
                      const std::vector<std::pair<std::int32_t, std::uint64_t>>& groupB) {
        for (std::size_t i = 0; i < groupA.size(); ++i) {
            if ((i & 255) == 255 && halt()) return;
            auto [a, na] = groupA[i];
            auto row = rowOf(a);
            for (auto [b, nb] : groupB) addTo(row, b, na * nb);
        }
    }

    struct Key {
        std::uint64_t cx;
        std::uint64_t cy;
        std::size_t record;
    };

    /// Two record sets every pair of which passes: [a0, a1) and [b0, b1).
    struct SetPair {
        std::uint32_t a0, a1, b0, b1;
    };

    std::atomic<std::size_t>& mDone;
    const StopSignal& mStop;
    bool mHalted = false;
    std::size_t mReported = 0;
    std::uint64_t mVisits = 0;
    PassTest mPass;
    std::vector<std::uint32_t> mTimeOrder;
    std::vector<Fix> mFixSorted;
    std::vector<std::int64_t> mTimeSorted;
    Counts& mCounts;
    Scratch<Key> mOrder;
    Scratch<std::uint64_t> mPacked, mSpare;
    Scratch<std::uint32_t> mCellOf, mSlot;
    std::vector<std::uint32_t> mBucket;
    Scratch<std::int32_t> mX, mY, mPosition, mHits;
    std::vector<std::uint32_t> mCellStart;
    std::vector<std::uint64_t> mCellX, mCellY;
    std::vector<Box> mBox;
    std::vector<std::int32_t> mCellRoot;
    std::vector<Node> mNodes;
    std::vector<SetPair> mAllPass;
    std::vector<std::uint64_t> mTally;
    std::vector<std::pair<std::int32_t, std::uint64_t>> mGroupA, mGroupB;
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
