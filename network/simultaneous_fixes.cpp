#include "network/simultaneous_fixes.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <tuple>

#include "base/stop.h"

namespace kelvo::network {

void pairSimultaneousFixes(const std::int64_t* first, std::size_t firstCount, const std::int64_t* second,
                           std::size_t secondCount, std::int64_t window, std::vector<SimultaneousFix>& pairs) {
    pairs.clear();
    constexpr std::size_t kNone = SIZE_MAX;
    // The fix passed over last, of either track, while no pair has been made since.
    std::size_t passedFirst = kNone;
    std::size_t passedSecond = kNone;
    auto pair = [&](std::size_t i, std::size_t j) {
        pairs.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
        passedFirst = passedSecond = kNone;
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < firstCount && j < secondCount) {
        if (first[i] <= second[j]) {
            const std::int64_t gap = second[j] - first[i];
            if (gap <= window && !(i + 1 < firstCount && std::abs(first[i + 1] - second[j]) < gap)) {
                pair(i++, j++);
                continue;
            }
            if (passedSecond != kNone && first[i] - second[passedSecond] <= window) {
                pair(i++, passedSecond);
                continue;
            }
            passedFirst = i++;
        } else {
            const std::int64_t gap = first[i] - second[j];
            if (gap <= window && !(j + 1 < secondCount && std::abs(second[j + 1] - first[i]) < gap)) {
                pair(i++, j++);
                continue;
            }
            if (passedFirst != kNone && second[j] - first[passedFirst] <= window) {
                pair(passedFirst, j++);
                continue;
            }
            passedSecond = j++;
        }
    }
}

void DateTracks::take(const analysis::RecordTable& table, const std::uint32_t* date, std::size_t n) {
    for (const std::int32_t a : mPresent) mLocal[static_cast<std::size_t>(a)] = -1;
    mPresent.clear();
    mStart.clear();
    for (std::size_t k = 0; k < n; ++k) {
        const auto a = static_cast<std::size_t>(table.position[date[k]]);
        if (mLocal[a] < 0) {
            mLocal[a] = static_cast<std::int32_t>(mPresent.size());
            mPresent.push_back(table.position[date[k]]);
            mStart.push_back(0);
        }
        ++mStart[static_cast<std::size_t>(mLocal[a])];
    }
    std::exclusive_scan(mStart.begin(), mStart.end(), mStart.begin(), std::size_t{0});
    mStart.push_back(n);
    mRecords.resize(n);
    mTimes.resize(n);
    mX.resize(n);
    mY.resize(n);
    std::vector<std::size_t> next(mStart.begin(), mStart.end() - 1);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t r = date[k];
        const std::size_t place = next[static_cast<std::size_t>(mLocal[static_cast<std::size_t>(table.position[r])])]++;
        mRecords[place] = r;
        mTimes[place] = table.time[r];
        mX[place] = table.x[r];
        mY[place] = table.y[r];
    }
}

std::vector<std::uint32_t> recordsByDateAndTime(const analysis::RecordTable& table, const base::StopRequested& stop) {
    std::vector<std::uint32_t> order(table.recordCount());
    std::iota(order.begin(), order.end(), 0u);
    base::sortHearingStop(
        order.begin(), order.end(),
        [&](std::uint32_t i, std::uint32_t j) {
            return std::tuple(table.date[i], table.time[i], i) < std::tuple(table.date[j], table.time[j], j);
        },
        stop);
    return order;
}

void forEachDateTracks(const analysis::RecordTable& table, const std::vector<std::uint32_t>& ordered,
                       const std::function<void(const DateTracks&)>& eachDate) {
    DateTracks tracks(table.individualCount());
    for (std::size_t begin = 0; begin < ordered.size();) {
        std::size_t end = begin + 1;
        while (end < ordered.size() && table.date[ordered[end]] == table.date[ordered[begin]]) ++end;
        tracks.take(table, ordered.data() + begin, end - begin);
        eachDate(tracks);
        begin = end;
    }
}

}  // namespace kelvo::network
