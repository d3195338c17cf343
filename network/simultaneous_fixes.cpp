/*
 * Builds per-date tracks of each individual from a study's records and pairs fixes of two tracks
 * as simultaneous. recordsByDate (a counting pass) or recordsByDateAndTime (a sort) groups the
 * records by increasing date code; forEachDateTracks cuts that order into dates and loads each
 * into one reused DateTracks, and pairSimultaneousFixes collects the pairs found between two
 * tracks' instants.
 */
#include "network/simultaneous_fixes.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "base/stop.h"

namespace kelvo::network {

void pairSimultaneousFixes(const std::int64_t* first, std::size_t firstCount, const std::int64_t* second,
                           std::size_t secondCount, std::int64_t window, std::vector<SimultaneousFix>& pairs) {
    // Cleared first, so a vector reused across pairs of tracks holds only this pair's result.
    pairs.clear();
    forEachSimultaneousFix(first, firstCount, second, secondCount, window, [&](std::size_t i, std::size_t j) {
        pairs.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
    });
}

void DateTracks::take(const analysis::RecordTable& table, const std::uint32_t* date, std::size_t n) {
    // Only the entries set for the previous date are reset, so each take() costs the size of the
    // last date, not of the whole individual table.
    for (const std::int32_t a : mPresent) mLocal[static_cast<std::size_t>(a)] = -1;
    mPresent.clear();
    mStart.clear();
    // A counting sort: each individual gets its track number in order of first appearance and a
    // count of its records, so individuals 5, 2, 5 give mPresent [5, 2] and counts [2, 1].
    for (std::size_t k = 0; k < n; ++k) {
        const auto a = static_cast<std::size_t>(table.position[date[k]]);
        if (mLocal[a] < 0) {
            mLocal[a] = static_cast<std::int32_t>(mPresent.size());
            mPresent.push_back(table.position[date[k]]);
            mStart.push_back(0);
        }
        ++mStart[static_cast<std::size_t>(mLocal[a])];
    }
    // The counts [2, 1] become starts [0, 2], and appending n gives [0, 2, 3], so mStart[t + 1]
    // always closes track t.
    std::exclusive_scan(mStart.begin(), mStart.end(), mStart.begin(), std::size_t{0});
    mStart.push_back(n);
    mRecords.resize(n);
    // Per-track fill cursors, so each track keeps its records in the order given.
    std::vector<std::size_t> next(mStart.begin(), mStart.end() - 1);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t r = date[k];
        mRecords[next[static_cast<std::size_t>(mLocal[static_cast<std::size_t>(table.position[r])])]++] = r;
    }
    // A track given out of time order is put in order of instant, then of record number.
    const auto earlier = [&](std::uint32_t i, std::uint32_t j) {
        return std::tie(table.time[i], i) < std::tie(table.time[j], j);
    };
    for (std::size_t t = 0; t < mPresent.size(); ++t) {
        const auto begin = mRecords.begin() + static_cast<std::ptrdiff_t>(mStart[t]);
        const auto end = mRecords.begin() + static_cast<std::ptrdiff_t>(mStart[t + 1]);
        // Records from recordsByDateAndTime already arrive in this order and skip the sort; those
        // from recordsByDate come in record order.
        if (!std::is_sorted(begin, end, earlier)) std::sort(begin, end, earlier);
    }
    mTimes.resize(n);
    mX.resize(n);
    mY.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t r = mRecords[k];
        mTimes[k] = table.time[r];
        mX[k] = table.x[r];
        mY[k] = table.y[r];
    }
    mBoxes.resize(mPresent.size());
    for (std::size_t t = 0; t < mPresent.size(); ++t) {
        // Every track has at least one fix, since a track exists only once one of its records was
        // seen.
        Box box{mX[mStart[t]], mX[mStart[t]], mY[mStart[t]], mY[mStart[t]]};
        for (std::size_t k = mStart[t]; k < mStart[t + 1]; ++k) {
            box.minX = std::min(box.minX, mX[k]);
            box.maxX = std::max(box.maxX, mX[k]);
            box.minY = std::min(box.minY, mY[k]);
            box.maxY = std::max(box.maxY, mY[k]);
        }
        mBoxes[t] = box;
    }
}

std::vector<std::uint32_t> recordsByDate(const analysis::RecordTable& table, const base::StopRequested& stop) {
    std::vector<std::int32_t> codes;
    std::unordered_map<std::int32_t, std::uint32_t> place;
    for (const std::int32_t d : table.date) {
        if (place.try_emplace(d, 0).second) codes.push_back(d);
    }
    if (base::stopAsked(stop)) base::failStopped();
    std::sort(codes.begin(), codes.end());
    // Codes map to their ranks, start[rank + 1] counts each rank's records and the scan makes
    // start[rank] its first slot: dates 7, 3, 7 give ranks 1, 0, 1, start [0, 1, 3] and order [1,
    // 0, 2].
    std::vector<std::size_t> start(codes.size() + 1, 0);
    for (std::uint32_t k = 0; k < codes.size(); ++k) place[codes[k]] = k;
    std::vector<std::uint32_t> dateOf(table.recordCount());
    for (std::size_t r = 0; r < dateOf.size(); ++r) {
        dateOf[r] = place.find(table.date[r])->second;
        ++start[dateOf[r] + 1];
    }
    std::inclusive_scan(start.begin(), start.end(), start.begin());
    std::vector<std::uint32_t> order(table.recordCount());
    // Placing records in increasing r keeps each date's records in record order.
    for (std::size_t r = 0; r < dateOf.size(); ++r) order[start[dateOf[r]]++] = static_cast<std::uint32_t>(r);
    return order;
}

std::vector<std::uint32_t> recordsByDateAndTime(const analysis::RecordTable& table, const base::StopRequested& stop) {
    // Sorted as keys side by side, not as record numbers looked up at every comparison.
    struct Key {
        std::int32_t date;
        std::uint32_t record;
        std::int64_t time;
    };
    std::vector<Key> keys(table.recordCount());
    for (std::size_t r = 0; r < keys.size(); ++r) {
        keys[r] = {table.date[r], static_cast<std::uint32_t>(r), table.time[r]};
    }
    base::sortHearingStop(
        keys.begin(), keys.end(),
        [](const Key& i, const Key& j) {
            // The record number as last key makes ties of date and instant resolve the same way
            // every time.
            return std::tie(i.date, i.time, i.record) < std::tie(j.date, j.time, j.record);
        },
        stop);
    std::vector<std::uint32_t> order(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].record;
    return order;
}

void forEachDateTracks(const analysis::RecordTable& table, const std::vector<std::uint32_t>& ordered,
                       const std::function<void(const DateTracks&)>& eachDate) {
    // One DateTracks serves every date, reusing its buffers across calls of take().
    DateTracks tracks(table.individualCount());
    for (std::size_t begin = 0; begin < ordered.size();) {
        const std::size_t end = dateEnd(table, ordered, begin);
        tracks.take(table, ordered.data() + begin, end - begin);
        eachDate(tracks);
        begin = end;
    }
}

}  // namespace kelvo::network
