#pragma once

#include <optional>
#include <utility>

#include "analysis/run_observer.h"
#include "network/dyad_counts.h"
#include "network/dyad_scan.h"
#include "network/interaction_indices.h"
#include "network/network_files.h"

namespace kelvo::network {

/// The network files of a run: checks their paths before the run touches its folder,
/// reads the names file before the pair scan, counts the dyads in the scan and writes
/// the files once the herd file is written, to be put in place with the result files.
class NetworkFiles final : public analysis::RunObserver {
public:
    /// `names` name the individuals when the outputs give no names file.
    explicit NetworkFiles(network::NetworkOutputs outputs, network::NameTable names = {});

    const network::NetworkOutputs& outputs() const { return mOutputs; }

    /// Keeps the names and the dyad counts once the files are written, for a part of the
    /// run that follows, until releaseTables() or the next run.
    void keepTables() { mKeepTables = true; }
    const network::NameTable& names() const { return mNames; }
    const network::DyadCounts& dyads() const { return mDyads; }
    network::DyadCounts takeDyads() { return std::move(mDyads); }
    /// Under a time window, the counts of the interaction indices of the edge list.
    std::optional<InteractionCounts> takeInteractions() { return std::move(mInteractions); }
    void releaseTables();

    void planTargets(base::FileDoor& door) override;
    analysis::ScanObserver* beforeScan(const analysis::RecordTable& records,
                                       const base::StopRequested& stopRequested) override;
    void writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                    const analysis::StagedFiles& staged, const base::StopRequested& stopRequested) override;
    void recordParameters(std::vector<analysis::RecordedParameter>& parameters) const override;

private:
    network::NetworkOutputs mOutputs;
    network::NameTable mGivenNames;
    network::NameTable mNames;
    network::DyadCounts mDyads;
    std::optional<InteractionCounts> mInteractions;
    std::optional<DyadScan> mScan;
    bool mKeepTables = false;
};

}  // namespace kelvo::network
