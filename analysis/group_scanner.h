#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/matrix.h"
#include "analysis/pass_test.h"
#include "analysis/scan_observer.h"
#include "base/stop.h"

namespace kelvo::analysis {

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

/// Adds n record pairs of the row's individual with individual b into a plain row of counts.
inline void addTo(std::uint64_t* row, std::int32_t b, std::uint64_t n = 1) { row[b] += n; }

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
    /// Counts that declare kEachPair are handed each passing pair of two different records,
    /// as their places in the fixes given to scan() or scanWithin(), by pair(i, j), instead
    /// of having pairs added up by individual.
    static constexpr bool kVisits = requires { Counts::kEachPair; };

public:
    GroupScanner(std::size_t individuals, std::int32_t threshold, Counts& counts, std::atomic<std::size_t>& done,
                 const StopSignal& stop)
        : mDone(done), mStop(stop), mPass(threshold), mCounts(counts), mTally(individuals + 1, 0) {}

    /// Counts one date's records; reports them as done as it goes, so that the progress
    /// moves also through a single large date. Returns false when it stopped early.
    bool scan(const Fix* fixes, std::size_t n) {
        mReported = 0;
        mHalted = false;
        mOriginal = nullptr;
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
                mOriginal = mTimeOrder.data() + begin;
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
            if constexpr (kVisits) {
                for (std::size_t j = end; j < reach; ++j) {
                    const Fix& g = mFixSorted[j];
                    if (mPass.passes(std::int64_t{g.x} - f.x, std::int64_t{g.y} - f.y)) {
                        mCounts.pair(mTimeOrder[i], mTimeOrder[j]);
                    }
                }
            } else {
                auto row = rowOf(f.position);
                for (std::size_t j = end; j < reach; ++j) {
                    const Fix& g = mFixSorted[j];
                    if (mPass.passes(std::int64_t{g.x} - f.x, std::int64_t{g.y} - f.y)) addTo(row, g.position);
                }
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
        if constexpr (kVisits) mRecord.resize(n);
        mCellStart.clear();
        mBox.clear();
        mCellKey.clear();
        // Takes the records in cell order, noting where each cell starts and its box.
        auto place = [&](std::size_t k, std::uint64_t cx, std::uint64_t cy, std::size_t record) {
            const Fix& fix = fixes[record];
            mX[k] = fix.x;
            mY[k] = fix.y;
            mPosition[k] = fix.position;
            if constexpr (kVisits) {
                mRecord[k] = mOriginal != nullptr ? mOriginal[record] : static_cast<std::uint32_t>(record);
            }
            const std::uint64_t key = cellKey(cx, cy);
            if (k == 0 || key != mCellKey.back()) {
                mCellStart.push_back(static_cast<std::uint32_t>(k));
                mCellKey.push_back(key);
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
                        place(k, mCellKey.back() >> 32, mCellKey.back() & 0xffffffffu, record);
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
        mCellRoot.assign(mCellKey.size(), -1);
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

    static std::uint64_t cellKey(std::uint64_t cx, std::uint64_t cy) { return (cx << 32) | cy; }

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
        const std::size_t cells = mCellKey.size();
        const std::uint64_t* key = mCellKey.data();
        std::size_t right = 0;  // first cell at or after (cx + 1, cy - 1)
        for (std::size_t c = 0; c < cells; ++c) {
            if ((c & 63) == 0 && halt()) return;
            const std::uint64_t cx = key[c] >> 32;
            const std::uint64_t cy = key[c] & 0xffffffffu;
            if (mCellStart[c + 1] - mCellStart[c] > 1) cellPair<kIntegerTest>(c, c);
            if (c + 1 < cells && cy != 0xffffffffu && key[c + 1] == key[c] + 1) cellPair<kIntegerTest>(c, c + 1);
            if (cx == 0xffffffffu) continue;
            // Cells of the next column, rows cy - 1 to cy + 1.
            const std::uint64_t low = cellKey(cx + 1, cy == 0 ? 0 : cy - 1);
            const std::uint64_t high = cellKey(cx + 1, cy == 0xffffffffu ? cy : cy + 1);
            while (right < cells && key[right] < low) ++right;
            for (std::size_t k = right; k < cells && key[k] <= high; ++k) cellPair<kIntegerTest>(c, k);
            if (mHalted) return;
            const std::size_t finished = mCellStart[c + 1];
            if (finished - mReported >= kReportEvery && mAllPass.empty()) {
                mDone.fetch_add(finished - mReported);
                mReported = finished;
            }
        }
        if constexpr (!kVisits) countAllPass();
    }

    /// Cell pair (a, b), a = b for the pairs within one cell.
    template <bool kIntegerTest>
    void cellPair(std::size_t a, std::size_t b) {
        const std::uint32_t a0 = mCellStart[a], a1 = mCellStart[a + 1];
        const std::uint32_t b0 = mCellStart[b], b1 = mCellStart[b + 1];
        const std::uint64_t pairs =
            a == b ? std::uint64_t{a1 - a0} * (a1 - a0 - 1) / 2 : std::uint64_t{a1 - a0} * (b1 - b0);
        if (a != b && !anyWithin<kIntegerTest>(mBox[a], mBox[b])) return;
        if constexpr (kVisits) {
            // Each pair is handed on: no set of them is counted at once.
            if (a == b) {
                testWithin<kIntegerTest>(a0, a1);
            } else {
                testBetween<kIntegerTest>(a0, a1, b0, b1);
            }
        } else {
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
            if constexpr (kVisits) {
                hits[found] = static_cast<std::int32_t>(j);
            } else {
                hits[found] = mPosition[j];
            }
            found += pass ? 1 : 0;
        }
        if constexpr (kVisits) {
            for (std::size_t k = 0; k < found; ++k)
                mCounts.pair(mRecord[i], mRecord[static_cast<std::size_t>(hits[k])]);
        } else {
            auto row = rowOf(mPosition[i]);
            for (std::size_t k = 0; k < found; ++k) addTo(row, hits[k]);
        }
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
    Scratch<std::uint32_t> mRecord;            // with kVisits: each sorted record's place in the fixes given
    const std::uint32_t* mOriginal = nullptr;  // within a time slot: the places of the slot's records
    std::vector<std::uint64_t> mCellKey;       // per cell: its column in the high 32 bits, its row in the low
    std::vector<Box> mBox;
    std::vector<std::int32_t> mCellRoot;
    std::vector<Node> mNodes;
    std::vector<SetPair> mAllPass;
    std::vector<std::uint64_t> mTally;
    std::vector<std::pair<std::int32_t, std::uint64_t>> mGroupA, mGroupB;
};

}  // namespace kelvo::analysis
