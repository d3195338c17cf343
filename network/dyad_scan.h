#pragma once

#include <cstdint>
#include <vector>

#include "analysis/association_matrix.h"
#include "analysis/scan_observer.h"
#include "network/dyad_counts.h"

namespace kelvo::network {

/// Fills DyadCounts from the pair scan: per individual its fixes and dates, per pair the
/// dates both are present and the dates they are together.
class DyadScan final : public analysis::ScanObserver {
public:
    explicit DyadScan(network::DyadCounts& dyads);
    ~DyadScan() override;

    void scanStarting(unsigned workers, std::size_t individuals, const analysis::DateGroupsView& groups,
                      const base::StopRequested& stopNow) override;
    void dateScanned(unsigned worker, const analysis::MetPairs& date) override;
    void scanEnded(const analysis::RunOnWorkers& runOnWorkers, const base::StopRequested& stopNow) override;

private:
    class DateMeetings;
    network::DyadCounts& mDyads;
    std::vector<DateMeetings> mPerWorker;
    std::vector<std::uint64_t> mPresent;  ///< a bit per individual and date
    std::size_t mPresenceWords = 0;       ///< words an individual
};

/// The pair scan of analysis::scanAssociations, also filling `dyads` in the same pass.
analysis::CountMatrix scanWithDyads(const analysis::RecordTable& table, std::int32_t spatialThreshold, unsigned threads,
                                    const analysis::ScanProgress& progress, const base::StopRequested& stopNow,
                                    network::DyadCounts& dyads);

}  // namespace kelvo::network
