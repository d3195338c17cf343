/*
 * Cuts the record table into day tracks, one individual's fixes on one date, stored as offset
 * arrays closed by sentinels. It then derives each date's median instant and an index of tracks by
 * owner. datesEitherPresent and dayShiftMs read the finished study. TogetherScanner precomputes a
 * packed pair index in the same order as datesEitherPresent, and uses a date stamp so that meet
 * reports a pair once per date.
 */
#include "network/dated_study.h"

#include <bit>
#include <numeric>

namespace kelvo::network {

DatedStudy datedStudy(const analysis::RecordTable& table) {
    DatedStudy study;
    study.individuals = table.individualCount();
    const std::size_t n = table.recordCount();
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // Stable, so the fixes of one track keep their input order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) {
        return std::pair(table.date[i], table.position[i]) < std::pair(table.date[j], table.position[j]);
    });
    study.fixes.reserve(n);
    study.timed = table.timed;
    if (table.timed) study.times.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t r = order[k];
        // A new date always opens a new track, even when the same position is on both sides of the
        // date boundary.
        const bool newDate = k == 0 || table.date[r] != table.date[order[k - 1]];
        if (newDate) {
            study.dateTracks.push_back(study.trackOwner.size());
            study.dateCodes.push_back(table.date[r]);
        }
        if (newDate || table.position[r] != table.position[order[k - 1]]) {
            study.trackFixes.push_back(k);
            study.trackOwner.push_back(table.position[r]);
            study.trackDate.push_back(static_cast<std::uint32_t>(study.dateCodes.size() - 1));
        }
        study.fixes.push_back({table.x[r], table.y[r], table.position[r]});
        if (table.timed) study.times.push_back(table.time[r]);
    }
    study.dateTracks.push_back(study.trackOwner.size());
    // Sentinels close the last date and track ranges. With no records, each array holds a single 0
    // and there are no dates.
    study.trackFixes.push_back(n);

    if (table.timed) {
        std::vector<std::int64_t> instants;
        for (std::size_t e = 0; e < study.dateCount(); ++e) {
            const auto first = study.times.begin() + static_cast<std::ptrdiff_t>(study.trackFixes[study.dateTracks[e]]);
            const auto last =
                study.times.begin() + static_cast<std::ptrdiff_t>(study.trackFixes[study.dateTracks[e + 1]]);
            instants.assign(first, last);
            // The instants are copied because nth_element reorders its range. An even count takes
            // the upper middle, so 4 instants give the third smallest.
            const auto middle = instants.begin() + static_cast<std::ptrdiff_t>(instants.size() / 2);
            std::nth_element(instants.begin(), middle, instants.end());
            study.dateMiddle.push_back(*middle);
        }
    }

    // Counting sort by owner: counts land one slot past the owner, so after the prefix sum
    // ownTracksStart[a] is a's first slot. Tracks are visited in increasing t, which is date
    // order, so each individual's list comes out in date order.
    study.ownTracksStart.assign(study.individuals + 2, 0);
    for (std::int32_t owner : study.trackOwner) ++study.ownTracksStart[static_cast<std::size_t>(owner) + 1];
    std::partial_sum(study.ownTracksStart.begin(), study.ownTracksStart.end(), study.ownTracksStart.begin());
    study.ownTracks.resize(study.trackCount());
    std::vector<std::size_t> next(study.ownTracksStart.begin(), study.ownTracksStart.end() - 1);
    for (std::size_t t = 0; t < study.trackCount(); ++t) {
        study.ownTracks[next[static_cast<std::size_t>(study.trackOwner[t])]++] = static_cast<std::uint32_t>(t);
    }
    return study;
}

std::vector<std::int32_t> datesEitherPresent(const DatedStudy& study) {
    const std::size_t u = study.individuals;
    const std::size_t words = (study.dateCount() + 63) / 64;
    std::vector<std::uint64_t> present((u + 1) * words, 0);
    std::vector<std::int32_t> own(u + 1, 0);
    for (std::size_t t = 0; t < study.trackCount(); ++t) {
        const auto a = static_cast<std::size_t>(study.trackOwner[t]);
        const std::uint32_t e = study.trackDate[t];
        present[a * words + e / 64] |= std::uint64_t{1} << (e % 64);
        ++own[a];
    }
    std::vector<std::int32_t> either(study.pairCount());
    std::size_t p = 0;
    for (std::size_t a = 1; a <= u; ++a) {
        const std::uint64_t* pa = present.data() + a * words;
        for (std::size_t b = a + 1; b <= u; ++b, ++p) {
            const std::uint64_t* pb = present.data() + b * words;
            std::int32_t both = 0;
            for (std::size_t w = 0; w < words; ++w) both += std::popcount(pa[w] & pb[w]);
            // own counts tracks, and an individual has one track per date present. So a on 3 dates
            // and b on 2, sharing 1, gives 3 + 2 - 1 = 4.
            either[p] = own[a] + own[b] - both;
        }
    }
    return either;
}

std::int64_t dayShiftMs(const DatedStudy& study, std::size_t from, std::size_t to) {
    constexpr std::int64_t kDay = 86'400'000;
    const std::int64_t apart = study.dateMiddle[to] - study.dateMiddle[from];
    // Rounded to the nearest whole day, halves away from zero.
    const std::int64_t days = apart >= 0 ? (apart + kDay / 2) / kDay : -((-apart + kDay / 2) / kDay);
    // Middles 1.5 days apart give (129,600,000 + 43,200,000) / 86,400,000 = 2 days; -1.5 days
    // gives -2.
    return days * kDay;
}

TogetherScanner::TogetherScanner(std::size_t individuals, std::int32_t threshold, const analysis::PairingRule& rule,
                                 std::atomic<bool>& stop)
    : mThreshold(threshold),
      mRule(rule),
      mRowBase(individuals + 1, 0),
      mStamp(threshold < 0 ? 0 : individuals * (individuals - std::min<std::size_t>(individuals, 1)) / 2, 0),
      mSignal{stop, mNoQuestion},
      mScanner(individuals, threshold, mMeetings, mDone, mSignal) {
    const auto u = static_cast<std::int64_t>(individuals);
    // For u = 4: a = 1 gives -2, so (1,2) is 0; a = 2 gives 0, so (2,3) is 3, right after row 1's
    // three pairs.
    for (std::int64_t a = 1; a <= u; ++a) mRowBase[static_cast<std::size_t>(a)] = (a - 1) * u - (a - 1) * a / 2 - a - 1;
}

void TogetherScanner::nextDate() {
    // Stamps start at 0, so 0 must never be a live date. On wraparound every stamp is cleared and
    // dating resumes at 1, so stamps left from earlier dates cannot match the new counter and hide
    // a meeting.
    if (++mDate == 0) {
        std::fill(mStamp.begin(), mStamp.end(), 0u);
        mDate = 1;
    }
}

}  // namespace kelvo::network
