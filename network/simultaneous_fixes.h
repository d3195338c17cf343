#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "analysis/input_reader.h"
#include "base/stop.h"

namespace kelvo::network {

/// Two fixes of two individuals taken as one moment: their places in the individuals'
/// tracks of a date.
struct SimultaneousFix {
    std::uint32_t first;
    std::uint32_t second;
};

/// Pairs the fixes of two individuals' tracks of one date one to one as simultaneous,
/// each with the fix of the other nearest in time within `window`. The tracks are walked in
/// time order: the earlier of the two fixes at hand (of equal instants, the first track's)
/// pairs with the other's fix at hand when they are at most the window apart and that fix
/// is not nearer to the earlier one's successor; otherwise the earlier one is passed over,
/// pairing with the other track's fix passed over last, if that is within the window and
/// no pair was made between them. Of two fixes equally near, the earlier is taken. No fix
/// is in two pairs, pairs keep the time order of both tracks, and the rule does not
/// depend on which track is first. `first` and `second` hold each track's instants in
/// increasing order; `pairs` gets the pairs (places in the tracks) in time order.
void pairSimultaneousFixes(const std::int64_t* first, std::size_t firstCount, const std::int64_t* second,
                           std::size_t secondCount, std::int64_t window, std::vector<SimultaneousFix>& pairs);

/// Calls `pair(i, j)` for each simultaneous pair of pairSimultaneousFixes, in time order.
template <typename Pair>
inline void forEachSimultaneousFix(const std::int64_t* first, std::size_t firstCount, const std::int64_t* second,
                                   std::size_t secondCount, std::int64_t window, Pair&& pair) {
    constexpr std::size_t kNone = SIZE_MAX;
    // The fix passed over last, of either track, while no pair has been made since.
    std::size_t passedFirst = kNone;
    std::size_t passedSecond = kNone;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < firstCount && j < secondCount) {
        if (first[i] <= second[j]) {
            const std::int64_t gap = second[j] - first[i];
            if (gap <= window && !(i + 1 < firstCount && std::abs(first[i + 1] - second[j]) < gap)) {
                pair(i++, j++);
                passedFirst = passedSecond = kNone;
            } else if (passedSecond != kNone && first[i] - second[passedSecond] <= window) {
                pair(i++, passedSecond);
                passedFirst = passedSecond = kNone;
            } else {
                passedFirst = i++;
            }
        } else {
            const std::int64_t gap = first[i] - second[j];
            if (gap <= window && !(j + 1 < secondCount && std::abs(second[j + 1] - first[i]) < gap)) {
                pair(i++, j++);
                passedFirst = passedSecond = kNone;
            } else if (passedFirst != kNone && second[j] - first[passedFirst] <= window) {
                pair(passedFirst, j++);
                passedFirst = passedSecond = kNone;
            } else {
                passedSecond = j++;
            }
        }
    }
}

/// The fixes of one date of a timed study, each individual's as a track in time order,
/// with the instants and positions copied out so a pair's tracks are walked in place.
class DateTracks {
public:
    explicit DateTracks(std::size_t individuals) : mLocal(individuals + 1, -1) {}

    /// Takes the records `date[0 .. n)`, all of one date, in any order; each track is put
    /// in order of instant, then of record number.
    void take(const analysis::RecordTable& table, const std::uint32_t* date, std::size_t n);

    /// The individuals present, in order of their first record as given.
    std::size_t present() const { return mPresent.size(); }
    std::int32_t individual(std::size_t track) const { return mPresent[track]; }
    std::size_t fixCount(std::size_t track) const { return mStart[track + 1] - mStart[track]; }
    /// Per track: its fixes' record numbers, instants, X and Y, in time order.
    const std::uint32_t* records(std::size_t track) const { return mRecords.data() + mStart[track]; }
    const std::int64_t* times(std::size_t track) const { return mTimes.data() + mStart[track]; }
    const std::int32_t* xs(std::size_t track) const { return mX.data() + mStart[track]; }
    const std::int32_t* ys(std::size_t track) const { return mY.data() + mStart[track]; }
    /// How far apart the boxes around two tracks' positions are, in X and in Y (0 where
    /// they overlap): no fix of one lies closer than that to a fix of the other.
    std::int64_t boxGapX(std::size_t a, std::size_t b) const {
        return gap(mBoxes[a].minX, mBoxes[a].maxX, mBoxes[b].minX, mBoxes[b].maxX);
    }
    std::int64_t boxGapY(std::size_t a, std::size_t b) const {
        return gap(mBoxes[a].minY, mBoxes[a].maxY, mBoxes[b].minY, mBoxes[b].maxY);
    }

private:
    struct Box {
        std::int32_t minX, maxX, minY, maxY;
    };
    static std::int64_t gap(std::int32_t lowA, std::int32_t highA, std::int32_t lowB, std::int32_t highB) {
        return std::max<std::int64_t>({0, std::int64_t{lowB} - highA, std::int64_t{lowA} - highB});
    }

    std::vector<std::int32_t> mLocal;  // per individual: its track among those present, or -1
    std::vector<std::int32_t> mPresent;
    std::vector<std::size_t> mStart;
    std::vector<std::uint32_t> mRecords;
    std::vector<std::int64_t> mTimes;
    std::vector<std::int32_t> mX;
    std::vector<std::int32_t> mY;
    std::vector<Box> mBoxes;  // per track
};

/// The records of a timed study ordered by date code, then instant, then record number.
std::vector<std::uint32_t> recordsByDateAndTime(const analysis::RecordTable& table,
                                                const base::StopRequested& stop = {});

/// The records of a study grouped by date, in increasing date code, each date's in record
/// order; a pass over the records, not a sort.
std::vector<std::uint32_t> recordsByDate(const analysis::RecordTable& table, const base::StopRequested& stop = {});

/// Where the date of `ordered[begin]` ends in records grouped by date.
inline std::size_t dateEnd(const analysis::RecordTable& table, const std::vector<std::uint32_t>& ordered,
                           std::size_t begin) {
    std::size_t end = begin + 1;
    while (end < ordered.size() && table.date[ordered[end]] == table.date[ordered[begin]]) ++end;
    return end;
}

/// Hands each date's tracks on in increasing date code, from records grouped by date in
/// increasing date code (as recordsByDate or recordsByDateAndTime give them).
void forEachDateTracks(const analysis::RecordTable& table, const std::vector<std::uint32_t>& ordered,
                       const std::function<void(const DateTracks&)>& eachDate);

}  // namespace kelvo::network
