#include "network/interaction_indices.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <vector>

#include "analysis/pass_test.h"
#include "base/error.h"

namespace kelvo::network {

namespace {

/// The fixes of one date, each individual's in time order.
class DateTracks {
public:
    explicit DateTracks(std::size_t individuals) : mLocal(individuals + 1, -1) {}

    /// Takes the records `date[0 .. n)`, in time order.
    void take(const analysis::RecordTable& table, const std::uint32_t* date, std::size_t n) {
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
        mFixes.resize(n);
        std::vector<std::size_t> next(mStart.begin(), mStart.end() - 1);
        for (std::size_t k = 0; k < n; ++k) {
            const auto local = static_cast<std::size_t>(mLocal[static_cast<std::size_t>(table.position[date[k]])]);
            mFixes[next[local]++] = date[k];
        }
    }

    std::size_t present() const { return mPresent.size(); }
    std::int32_t individual(std::size_t local) const { return mPresent[local]; }
    const std::uint32_t* fixes(std::size_t local) const { return mFixes.data() + mStart[local]; }
    std::size_t fixCount(std::size_t local) const { return mStart[local + 1] - mStart[local]; }

private:
    std::vector<std::int32_t> mLocal;  // per individual: its place among those present, or -1
    std::vector<std::int32_t> mPresent;
    std::vector<std::size_t> mStart;
    std::vector<std::uint32_t> mFixes;
};

/// Counts, for the fixes of one individual's track, those with a fix of another track
/// within the window (m) and those with such a fix also within the threshold (p). Both
/// tracks are in time order, so the first fix of the other not before the window's start
/// only moves forward.
void countTrackAgainst(const analysis::RecordTable& table, const analysis::PassTest& pass, std::int64_t window,
                       const std::uint32_t* own, std::size_t ownCount, const std::uint32_t* other,
                       std::size_t otherCount, std::int64_t& simultaneous, std::int64_t& close) {
    std::size_t from = 0;
    for (std::size_t k = 0; k < ownCount; ++k) {
        const std::uint32_t i = own[k];
        const std::int64_t t = table.time[i];
        while (from < otherCount && table.time[other[from]] < t - window) ++from;
        if (from == otherCount) return;  // the other's fixes all lie before this one's window
        if (table.time[other[from]] > t + window) continue;
        ++simultaneous;
        if (!pass.anyPasses()) continue;
        for (std::size_t j = from; j < otherCount && table.time[other[j]] <= t + window; ++j) {
            const std::uint32_t r = other[j];
            if (pass.passes(std::int64_t{table.x[i]} - table.x[r], std::int64_t{table.y[i]} - table.y[r])) {
                ++close;
                break;
            }
        }
    }
}

}  // namespace

InteractionCounts interactionCounts(const analysis::RecordTable& table, std::int32_t spatialThreshold,
                                    const analysis::PairingRule& rule, const base::StopRequested& stop) {
    if (!rule.timed() || !table.timed) {
        base::fail(base::Cause::Internal, "interaction indices were asked for without a time window or instants");
    }
    const std::size_t u = table.individualCount();
    InteractionCounts counts{analysis::Matrix<std::int64_t>(u), analysis::Matrix<std::int64_t>(u)};
    const analysis::PassTest pass(spatialThreshold);
    std::vector<std::uint32_t> order(table.recordCount());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) {
        return std::tuple(table.date[i], table.time[i], i) < std::tuple(table.date[j], table.time[j], j);
    });
    DateTracks tracks(u);
    for (std::size_t begin = 0; begin < order.size();) {
        std::size_t end = begin + 1;
        while (end < order.size() && table.date[order[end]] == table.date[order[begin]]) ++end;
        tracks.take(table, order.data() + begin, end - begin);
        for (std::size_t a = 0; a < tracks.present(); ++a) {
            if (base::stopAsked(stop)) base::failStopped();
            for (std::size_t b = 0; b < tracks.present(); ++b) {
                if (a == b) continue;
                const auto first = static_cast<std::size_t>(std::min(tracks.individual(a), tracks.individual(b)));
                const auto second = static_cast<std::size_t>(std::max(tracks.individual(a), tracks.individual(b)));
                countTrackAgainst(table, pass, rule.windowMs, tracks.fixes(a), tracks.fixCount(a), tracks.fixes(b),
                                  tracks.fixCount(b), counts.simultaneous(first, second), counts.close(first, second));
            }
        }
        begin = end;
    }
    for (std::size_t a = 1; a <= u; ++a) {
        for (std::size_t b = a + 1; b <= u; ++b) {
            counts.simultaneous(b, a) = counts.simultaneous(a, b);
            counts.close(b, a) = counts.close(a, b);
        }
    }
    return counts;
}

}  // namespace kelvo::network
