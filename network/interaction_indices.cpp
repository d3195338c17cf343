/*
 * Counts, for each pair of individuals in a timed study, their simultaneous fixes under the rule's
 * time window and how many of those lie within the spatial threshold. Records are put in date
 * order and cut into dates, which worker threads claim one at a time, each filling its own
 * DateTracks. Totals go into the upper triangle by integer atomic adds, so they come out the same
 * for any thread count, and are mirrored once the workers finish.
 */
#include "network/interaction_indices.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "analysis/pass_test.h"
#include "analysis/worker_threads.h"
#include "base/error.h"
#include "network/simultaneous_fixes.h"

namespace kelvo::network {

InteractionCounts interactionCounts(const analysis::RecordTable& table, std::int32_t spatialThreshold,
                                    const analysis::PairingRule& rule, const base::StopRequested& stop,
                                    unsigned threads) {
    // Both the rule and the table must carry time; a call without them is the caller's fault
    // rather than the input's.
    if (!rule.timed() || !table.timed) {
        base::fail(base::Cause::Internal, "interaction indices were asked for without a time window or instants");
    }
    const std::size_t u = table.individualCount();
    InteractionCounts counts{analysis::Matrix<std::int64_t>(u), analysis::Matrix<std::int64_t>(u)};
    const analysis::PassTest pass(spatialThreshold);
    const bool anyPasses = pass.anyPasses();
    const std::vector<std::uint32_t> ordered = recordsByDate(table, stop);
    std::vector<std::size_t> dateStarts;  // where each date begins in `ordered`, and its end
    // dateEnd gives the index one past the date starting at k, so each step lands on the next
    // date's first record. The closing ordered.size() lets date d span dateStarts[d] to
    // dateStarts[d + 1].
    for (std::size_t k = 0; k < ordered.size(); k = dateEnd(table, ordered, k)) dateStarts.push_back(k);
    dateStarts.push_back(ordered.size());
    const std::size_t dates = dateStarts.size() - 1;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // No more threads than dates: with 3 dates and 8 threads, 3 workers run. With no dates, one
    // still runs and finds nothing to do.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(dates, 1)));

    // Workers take dates in turn; a pair's counts of two dates may be added at once, the
    // only writes they share.
    std::atomic<std::size_t> nextDate{0};
    std::atomic<bool> stopped{false};
    analysis::runWorkers(
        threads, stopped, [&] { return !base::stopAsked(stop); },
        [&](unsigned) {
            DateTracks tracks(u);
            for (std::size_t d = nextDate++; d < dates && !stopped.load(std::memory_order_relaxed); d = nextDate++) {
                tracks.take(table, ordered.data() + dateStarts[d], dateStarts[d + 1] - dateStarts[d]);
                for (std::size_t a = 0; a < tracks.present() && !stopped.load(std::memory_order_relaxed); ++a) {
                    for (std::size_t b = a + 1; b < tracks.present(); ++b) {
                        std::int64_t together = 0;
                        std::int64_t close = 0;
                        const std::int32_t* ax = tracks.xs(a);
                        const std::int32_t* ay = tracks.ys(a);
                        const std::int32_t* bx = tracks.xs(b);
                        const std::int32_t* by = tracks.ys(b);
                        // Tracks whose boxes lie beyond the threshold have no close fixes to test.
                        if (anyPasses && pass.passes(tracks.boxGapX(a, b), tracks.boxGapY(a, b))) {
                            // Only here can a fix pair be close, so each simultaneous pair is also
                            // tested against the threshold. The coordinates are widened to 64 bits
                            // before subtracting, so the differences cannot overflow.
                            forEachSimultaneousFix(
                                tracks.times(a), tracks.fixCount(a), tracks.times(b), tracks.fixCount(b), rule.windowMs,
                                [&](std::size_t i, std::size_t j) {
                                    ++together;
                                    close += pass.passes(std::int64_t{ax[i]} - bx[j], std::int64_t{ay[i]} - by[j]);
                                });
                        } else {
                            forEachSimultaneousFix(tracks.times(a), tracks.fixCount(a), tracks.times(b),
                                                   tracks.fixCount(b), rule.windowMs,
                                                   [&](std::size_t, std::size_t) { ++together; });
                        }
                        if (together == 0) continue;
                        const auto first =
                            static_cast<std::size_t>(std::min(tracks.individual(a), tracks.individual(b)));
                        const auto second =
                            static_cast<std::size_t>(std::max(tracks.individual(a), tracks.individual(b)));
                        // The lower index always comes first, so every date adds a pair's counts
                        // into the same upper cell.
                        std::atomic_ref(counts.simultaneous(first, second))
                            .fetch_add(together, std::memory_order_relaxed);
                        std::atomic_ref(counts.close(first, second)).fetch_add(close, std::memory_order_relaxed);
                    }
                }
            }
        });
    // A stop seen by the workers, or asked after them, discards the partial counts.
    if (stopped.load() || base::stopAsked(stop)) base::failStopped();
    // Mirrors the upper triangle into the lower, so either index order reads the pair's counts.
    for (std::size_t a = 1; a <= u; ++a) {
        for (std::size_t b = a + 1; b <= u; ++b) {
            counts.simultaneous(b, a) = counts.simultaneous(a, b);
            counts.close(b, a) = counts.close(a, b);
        }
    }
    return counts;
}

}  // namespace kelvo::network
