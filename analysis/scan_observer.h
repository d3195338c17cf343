#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/stop.h"

namespace kelvo::analysis {

/// One record as the pair scan keeps it: its place and its individual (1..U).
struct Fix {
    std::int32_t x;
    std::int32_t y;
    std::int32_t position;
};

/// The records of a scan grouped by date: group g is the records numbered
/// records[start[g] .. start[g + 1]) in the table whose individuals' places are `positions`.
struct DateGroupsView {
    std::span<const std::uint32_t> records;
    std::span<const std::size_t> start;
    std::span<const std::int32_t> positions;
    std::size_t count() const { return start.size() - 1; }
    /// The individual of the k-th record of the groups.
    std::int32_t position(std::size_t k) const { return positions[records[k]]; }
};

/// The pairs of individuals met on one date: a record pair of a and b within the spatial
/// threshold sets bit b of row a and bit a of row b. Row a is the `rowWords` words at
/// met + a * rowWords; only the rows of the individuals present may hold set bits.
struct MetPairs {
    const std::uint64_t* met;
    std::size_t rowWords;
    std::span<const std::size_t> present;  ///< the individuals with a record on the date
};

/// Runs `work(worker)` once on each of the scan's worker threads and returns when all
/// are done; the scan's progress and stop checks are polled meanwhile.
using RunOnWorkers = std::function<void(const std::function<void(unsigned worker)>&)>;

/// Learns, from the pair scan, which pairs were together on each date and who was
/// present. Without one the scan neither marks nor hands on anything.
class ScanObserver {
public:
    virtual ~ScanObserver() = default;
    /// Before the workers start, on the calling thread. `stopNow` tells when to give up.
    virtual void scanStarting(unsigned workers, std::size_t individuals, const DateGroupsView& groups,
                              const base::StopRequested& stopNow) = 0;
    /// At the end of each date a worker scanned, from that worker's thread. The rows are
    /// cleared once this returns.
    virtual void dateScanned(unsigned worker, const MetPairs& date) = 0;
    /// After the workers ended; before the scan's counts are totalled. A stop asked for
    /// meanwhile ends the scan as stopped once this returns.
    virtual void scanEnded(const RunOnWorkers& runOnWorkers, const base::StopRequested& stopNow) = 0;
};

}  // namespace kelvo::analysis
