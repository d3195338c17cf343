#include "network/run_network_files.h"

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "analysis/error.h"
#include "analysis/file_door.h"
#include "analysis/result_files.h"

namespace network {

namespace fs = std::filesystem;
using analysis::Cause;
using analysis::fail;

NetworkFiles::NetworkFiles(analysis::NetworkOutputs outputs) : mOutputs(std::move(outputs)) {}

/// The network files go where they are asked for; the door refuses the input, the
/// names file, a file the run writes in its folder, and two files on one path.
void NetworkFiles::planTargets(analysis::FileDoor& door) { planNetworkTargets(door, mOutputs); }

analysis::ScanObserver* NetworkFiles::beforeScan(const analysis::RecordTable& /*records*/) {
    mNames = mOutputs.names.empty() ? analysis::NameTable() : analysis::readNamesFile(mOutputs.names);
    mDyads = analysis::DyadCounts();
    mScan.reset();
    if (!mOutputs.any()) return nullptr;
    return &mScan.emplace(mDyads);
}

void NetworkFiles::writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                              const analysis::StagedFiles& /*staged*/, const analysis::StopRequested& stopRequested) {
    if (!mOutputs.any()) return;
    const analysis::NetworkInputs inputs{
        tables.individuals, tables.counts,    tables.qualifies,         mDyads, tables.similarity,
        tables.frequency,   tables.templates, tables.temporalThreshold, mNames};
    analysis::writeNetworkFiles(mOutputs, inputs, openFile, stopRequested);
    mScan.reset();
    mDyads = analysis::DyadCounts();
    mNames.clear();
}

}  // namespace network
