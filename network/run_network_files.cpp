/*
 * Writes a run's network files as a run observer. beforeScan picks the names and, when any network
 * output is asked for, gives the pair scan an observer that fills mDyads. writeFiles then builds
 * NetworkInputs from the run's tables, those dyad counts, the names and, under a timed rule,
 * interaction counts, and writes the files through the run's opener. When no output is asked for,
 * no observer is given and nothing is written or recorded. After writing, the counts, names and
 * interactions are dropped unless mKeepTables is set.
 */
#include "network/run_network_files.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_door.h"
#include "base/result_files.h"

namespace kelvo::network {

namespace fs = std::filesystem;
using base::Cause;
using base::fail;

NetworkFiles::NetworkFiles(network::NetworkOutputs outputs, network::NameTable names)
    : mOutputs(std::move(outputs)), mGivenNames(std::move(names)) {}

/// The network files go where they are asked for; the door refuses the input, the
/// names file, a file the run writes in its folder, and two files on one path.
void NetworkFiles::planTargets(base::FileDoor& door) { planNetworkTargets(door, mOutputs); }

analysis::ScanObserver* NetworkFiles::beforeScan(const analysis::RecordTable& /*records*/,
                                                 const base::StopRequested& stopRequested) {
    // A names file among the outputs takes precedence over the names given at construction.
    mNames = mOutputs.names.empty() ? mGivenNames : network::readNamesFile(mOutputs.names, stopRequested);
    // Counts and any earlier observer are cleared so that a repeated run starts from empty counts.
    mDyads = network::DyadCounts();
    mScan.reset();
    if (!mOutputs.any()) return nullptr;
    // The observer is built in place, bound to mDyads; the pointer stays valid until mScan is
    // reset.
    return &mScan.emplace(mDyads);
}

void NetworkFiles::writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                              const analysis::StagedFiles& /*staged*/, const base::StopRequested& stopRequested) {
    if (!mOutputs.any()) return;
    mInteractions.reset();
    // Interaction counts are computed only under a timed rule, and only when the edge file or the
    // GraphML file is asked for.
    if (tables.rule.timed() && (!mOutputs.edges.empty() || !mOutputs.graphml.empty())) {
        mInteractions =
            interactionCounts(tables.records, tables.spatialThreshold, tables.rule, stopRequested, tables.threads);
    }
    const network::NetworkInputs inputs{tables.individuals,
                                        tables.counts,
                                        tables.qualifies,
                                        mDyads,
                                        tables.similarity,
                                        tables.frequency,
                                        tables.templates,
                                        tables.temporalThreshold,
                                        mNames,
                                        mInteractions ? &*mInteractions : nullptr};
    network::writeNetworkFiles(mOutputs, inputs, openFile, stopRequested);
    // The scan observer is dropped once the files are written.
    mScan.reset();
    if (!mKeepTables) releaseTables();
}

void NetworkFiles::recordParameters(std::vector<analysis::RecordedParameter>& parameters) const {
    if (!mOutputs.any()) return;
    // An empty names path is recorded as an empty value.
    parameters.push_back(
        {"names_file", std::nullopt, mOutputs.names.empty() ? analysis::RecordedValue{} : mOutputs.names.string()});
    parameters.push_back({"all_pairs", std::nullopt, mOutputs.allPairs});
}

void NetworkFiles::releaseTables() {
    mDyads = network::DyadCounts();
    mNames.clear();
    mInteractions.reset();
}

}  // namespace kelvo::network
