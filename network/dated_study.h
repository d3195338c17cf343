#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/group_scanner.h"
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
/// within the spatial threshold, sqrt(dx^2 + dy^2) <= threshold, and, under a time window,
/// whose instants differ by at most the window. The pair scan of the run does the work,
/// marking pairs instead of counting them, so both find the same pairs to the last one;
/// each pair of individuals is reported once per date.
class TogetherScanner {
public:
    /// `stop` is looked at every few thousand fix pairs; once set, a scan ends early.
    TogetherScanner(std::size_t individuals, std::int32_t threshold, const analysis::PairingRule& rule,
                    std::atomic<bool>& stop);
    TogetherScanner(const TogetherScanner&) = delete;
    TogetherScanner& operator=(const TogetherScanner&) = delete;

    /// Calls meet(pairIndex, a, b), a < b, once for each pair met among fixes[0 .. n), whose
    /// instants are times[0 .. n) under a time window (unread otherwise). Returns false when
    /// the scan was stopped.
    template <typename Meet>
    bool scan(const analysis::Fix* fixes, const std::int64_t* times, std::size_t n, Meet&& meet) {
        if (mThreshold < 0 || n < 2) return true;
        nextDate();
        mMetToday.clear();
        const bool whole =
            mRule.timed() ? mScanner.scanWithin(fixes, times, n, mRule.windowMs) : mScanner.scan(fixes, n);
        for (const Met& met : mMetToday) meet(met.pair, met.a, met.b);
        return whole;
    }

    /// The pair scan's counts: a record pair of two individuals marks their pair met.
    struct Meetings {
        TogetherScanner* scanner;
        struct Row {
            TogetherScanner* scanner;
            std::int32_t a;
        };
        Row row(std::size_t a) const { return {scanner, static_cast<std::int32_t>(a)}; }
    };

    void meet(std::int32_t a, std::int32_t b) {
        if (a == b) return;
        const auto low = static_cast<std::size_t>(std::min(a, b));
        const auto high = static_cast<std::size_t>(std::max(a, b));
        const auto p = static_cast<std::size_t>(mRowBase[low] + static_cast<std::int64_t>(high));
        if (mStamp[p] == mDate) return;
        mStamp[p] = mDate;
        mMetToday.push_back({p, low, high});
    }

private:
    void nextDate();

    struct Met {
        std::size_t pair;
        std::size_t a;
        std::size_t b;
    };
    std::int32_t mThreshold;
    analysis::PairingRule mRule;
    std::vector<std::int64_t> mRowBase;  // packed index of (a, b) = mRowBase[a] + b
    std::vector<std::uint32_t> mStamp;   // per pair: the last date it was met on
    std::uint32_t mDate = 0;
    std::vector<Met> mMetToday;
    Meetings mMeetings{this};
    std::atomic<std::size_t> mDone{0};
    base::StopRequested mNoQuestion;
    analysis::StopSignal mSignal;
    analysis::GroupScanner<Meetings> mScanner;
};

inline void addTo(const TogetherScanner::Meetings::Row& row, std::int32_t b, std::uint64_t = 1) {
    row.scanner->meet(row.a, b);
}

}  // namespace kelvo::network
