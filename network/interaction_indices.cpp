#include "network/interaction_indices.h"

#include <algorithm>
#include <vector>

#include "analysis/pass_test.h"
#include "base/error.h"
#include "network/simultaneous_fixes.h"

namespace kelvo::network {

InteractionCounts interactionCounts(const analysis::RecordTable& table, std::int32_t spatialThreshold,
                                    const analysis::PairingRule& rule, const base::StopRequested& stop) {
    if (!rule.timed() || !table.timed) {
        base::fail(base::Cause::Internal, "interaction indices were asked for without a time window or instants");
    }
    const std::size_t u = table.individualCount();
    InteractionCounts counts{analysis::Matrix<std::int64_t>(u), analysis::Matrix<std::int64_t>(u)};
    const analysis::PassTest pass(spatialThreshold);
    std::vector<SimultaneousFix> pairs;
    forEachDateTracks(table, recordsByDateAndTime(table, stop), [&](const DateTracks& tracks) {
        for (std::size_t a = 0; a < tracks.present(); ++a) {
            if (base::stopAsked(stop)) base::failStopped();
            for (std::size_t b = a + 1; b < tracks.present(); ++b) {
                pairSimultaneousFixes(tracks.times(a), tracks.fixCount(a), tracks.times(b), tracks.fixCount(b),
                                      rule.windowMs, pairs);
                std::int64_t close = 0;
                if (pass.anyPasses()) {
                    const std::int32_t* ax = tracks.xs(a);
                    const std::int32_t* ay = tracks.ys(a);
                    const std::int32_t* bx = tracks.xs(b);
                    const std::int32_t* by = tracks.ys(b);
                    for (const SimultaneousFix& f : pairs) {
                        close += pass.passes(std::int64_t{ax[f.first]} - bx[f.second],
                                             std::int64_t{ay[f.first]} - by[f.second]);
                    }
                }
                const auto first = static_cast<std::size_t>(std::min(tracks.individual(a), tracks.individual(b)));
                const auto second = static_cast<std::size_t>(std::max(tracks.individual(a), tracks.individual(b)));
                counts.simultaneous(first, second) += static_cast<std::int64_t>(pairs.size());
                counts.close(first, second) += close;
            }
        }
    });
    for (std::size_t a = 1; a <= u; ++a) {
        for (std::size_t b = a + 1; b <= u; ++b) {
            counts.simultaneous(b, a) = counts.simultaneous(a, b);
            counts.close(b, a) = counts.close(a, b);
        }
    }
    return counts;
}

}  // namespace kelvo::network
