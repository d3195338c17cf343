#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/pairing_rule.h"
#include "analysis/pass_test.h"
#include "analysis/scan_observer.h"

namespace kelvo::network {

/// The records cut into day tracks: a track is the fixes of one individual on one date.
/// Dates are numbered 0..D-1 in increasing date code; a date's tracks are in increasing
/// position, and a track's fixes in input order.
struct DatedStudy {
    std::size_t individuals = 0;
    std::vector<std::int32_t> dateCodes;   ///< per date
    std::vector<std::size_t> dateTracks;   ///< date e has tracks [dateTracks[e], dateTracks[e + 1])
    std::vector<std::int32_t> trackOwner;  ///< per track: the individual's position
    std::vector<std::uint32_t> trackDate;  ///< per track: its date
    std::vector<std::size_t> trackFixes;   ///< track t has fixes [trackFixes[t], trackFixes[t + 1])
    std::vector<analysis::Fix> fixes;      ///< date after date, track after track
    bool timed = false;                    ///< whether the study has a Time column
    std::vector<std::int64_t> times;       ///< when timed: per fix, its instant
    /// Per date of a timed study: the middle (median) instant of its fixes, from which a
    /// day track moved to another date is shifted by whole days.
    std::vector<std::int64_t> dateMiddle;
    std::vector<std::size_t> ownTracksStart;  ///< individual a has ownTracks[ownTracksStart[a] .. [a + 1])
    std::vector<std::uint32_t> ownTracks;     ///< each individual's tracks in date order

    std::size_t dateCount() const { return dateCodes.size(); }
    std::size_t trackCount() const { return trackOwner.size(); }
    std::size_t pairCount() const { return individuals * (individuals - std::min<std::size_t>(individuals, 1)) / 2; }
};

DatedStudy datedStudy(const analysis::RecordTable& table);

/// Per pair (packed, a < b): the dates on which a or b or both are present.
std::vector<std::int32_t> datesEitherPresent(const DatedStudy& study);

/// The whole days by which a day track moved from date `from` to date `to` of a timed
/// study is shifted, so that it keeps its times of day: the number of days nearest to the
/// time between the two dates' middle instants.
std::int64_t dayShiftMs(const DatedStudy& study, std::size_t from, std::size_t to);

/// Finds the pairs of individuals together on one date: with at least one pair of fixes
/// within the spatial threshold, sqrt(dx^2 + dy^2) <= threshold as the count scan tests it,
/// and, under a time window, whose instants differ by at most the window.
/// Fixes are sorted into square cells one threshold wide and each pair of individuals is
/// reported once per date, at its first passing fix pair; the fix pairs of a pair already
/// met that date are not tested again.
class TogetherScanner {
public:
    TogetherScanner(std::size_t individuals, std::int32_t threshold, const analysis::PairingRule& rule = {});

    /// Calls meet(pairIndex, a, b), a < b, once for each pair met among fixes[0 .. n), whose
    /// instants are times[0 .. n) under a time window (unread otherwise). Returns false when
    /// `stop` was seen set (it is looked at every few thousand fix pairs).
    template <typename Meet>
    bool scan(const analysis::Fix* fixes, const std::int64_t* times, std::size_t n, Meet&& meet,
              const std::atomic<bool>& stop) {
        if (!mPass.anyPasses() || n < 2) return true;
        nextDate();
        sortIntoCells(fixes, mWindow > 0 ? times : nullptr, n);
        std::size_t ahead = 0;  // the first cell of the next column not below this one's row - 1
        std::uint32_t tests = 0;
        auto pairOf = [&](std::size_t i, std::size_t j) __attribute__((always_inline)) {
            if ((++tests & 0x3fff) == 0 && stop.load(std::memory_order_relaxed)) return false;
            const analysis::Fix& f = mSorted[i];
            const analysis::Fix& g = mSorted[j];
            if (f.position == g.position || !within(f, g)) return true;
            if (mWindow > 0 && std::abs(mSortedTime[i] - mSortedTime[j]) > mWindow) return true;
            const auto low = static_cast<std::size_t>(std::min(f.position, g.position));
            const auto high = static_cast<std::size_t>(std::max(f.position, g.position));
            const std::size_t p = static_cast<std::size_t>(mRowBase[low] + static_cast<std::int64_t>(high));
            if (mStamp[p] == mDate) return true;
            mStamp[p] = mDate;
            meet(p, low, high);
            return true;
        };
        const std::size_t cells = mCellKey.size();
        for (std::size_t c = 0; c < cells; ++c) {
            const std::uint64_t key = mCellKey[c];
            const std::uint32_t cx = static_cast<std::uint32_t>(key >> 32), cy = static_cast<std::uint32_t>(key);
            const std::size_t begin = mCellStart[c], end = mCellStart[c + 1];
            for (std::size_t i = begin; i < end; ++i) {
                for (std::size_t j = i + 1; j < end; ++j) {
                    if (!pairOf(i, j)) return false;
                }
            }
            if (cy != UINT32_MAX && c + 1 < cells && mCellKey[c + 1] == key + 1) {
                if (!crossCells(begin, end, mCellStart[c + 1], mCellStart[c + 2], pairOf)) return false;
            }
            if (cx == UINT32_MAX) continue;
            const std::uint64_t low = (std::uint64_t{cx + 1u} << 32) | (cy == 0 ? 0u : cy - 1);
            const std::uint64_t high = (std::uint64_t{cx + 1u} << 32) | (cy == UINT32_MAX ? cy : cy + 1);
            ahead = std::max(ahead, c + 1);
            while (ahead < cells && mCellKey[ahead] < low) ++ahead;
            for (std::size_t d = ahead; d < cells && mCellKey[d] <= high; ++d) {
                if (!crossCells(begin, end, mCellStart[d], mCellStart[d + 1], pairOf)) return false;
            }
        }
        return true;
    }

private:
    template <typename PairOf>
    __attribute__((always_inline)) static bool crossCells(std::size_t a0, std::size_t a1, std::size_t b0,
                                                          std::size_t b1, PairOf& pairOf) {
        for (std::size_t i = a0; i < a1; ++i) {
            for (std::size_t j = b0; j < b1; ++j) {
                if (!pairOf(i, j)) return false;
            }
        }
        return true;
    }

    __attribute__((always_inline)) bool within(const analysis::Fix& f, const analysis::Fix& g) const {
        return mPass.passes(std::int64_t{f.x} - g.x, std::int64_t{f.y} - g.y);
    }

    void nextDate();
    void sortIntoCells(const analysis::Fix* fixes, const std::int64_t* times, std::size_t n);

    analysis::PassTest mPass;
    std::int64_t mWindow;                   // 0: every pair of a date
    std::vector<std::int64_t> mSortedTime;  // under a window: the instants of mSorted
    std::vector<std::int64_t> mRowBase;     // packed index of (a, b) = mRowBase[a] + b
    std::vector<std::uint32_t> mStamp;      // per pair: the last date it was met on
    std::uint32_t mDate = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> mOrder;
    std::vector<std::size_t> mBucket;
    std::vector<std::uint32_t> mCellOf;
    std::vector<analysis::Fix> mSorted;
    std::vector<std::uint64_t> mCellKey;
    std::vector<std::size_t> mCellStart;
};

}  // namespace kelvo::network
