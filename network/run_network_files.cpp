#include "run_network_files.h"

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "result_files.h"

namespace network {

namespace fs = std::filesystem;
using analysis::Cause;
using analysis::fail;

NetworkFiles::NetworkFiles(analysis::NetworkOutputs outputs) : mOutputs(std::move(outputs)) {}

/// The network files go where they are asked for, but never onto the input, onto a
/// file the run writes in its folder, or two onto one path.
void NetworkFiles::checkTargets(const analysis::InputSource& input, const analysis::RunFolder& runFolder) {
    const analysis::NetworkOutputs& network = mOutputs;
    std::vector<std::pair<const char*, fs::path>> targets;
    if (!network.edges.empty()) targets.emplace_back("edge file", network.edges);
    if (!network.nodes.empty()) targets.emplace_back("node file", network.nodes);
    if (!network.graphml.empty()) targets.emplace_back("GraphML file", network.graphml);
    struct stat folder {};
    const bool folderKnown = ::fstat(runFolder.fd(), &folder) == 0;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const auto& [what, path] = targets[k];
        const std::string shown = "the " + std::string(what) + " \"" + analysis::shownText(path.string()) + "\"";
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && input.isSameFile(info)) {
            fail(Cause::InputWouldBeLost, shown + " is the input; choose another name for it");
        }
        struct stat parent {};
        const fs::path parentPath = path.has_parent_path() ? path.parent_path() : fs::path(".");
        if (folderKnown && ::stat(parentPath.c_str(), &parent) == 0 && parent.st_dev == folder.st_dev &&
            parent.st_ino == folder.st_ino) {
            for (std::string_view runName : analysis::kRunFileNames) {
                if (analysis::equalIgnoringCase(path.filename().string(), runName)) {
                    fail(Cause::InputWouldBeLost,
                         shown + " would replace \"" + std::string(runName) + "\" of the run; choose another name");
                }
            }
        }
        for (std::size_t j = 0; j < k; ++j) {
            if (fs::weakly_canonical(targets[j].second) == fs::weakly_canonical(path)) {
                fail(Cause::InputWouldBeLost, shown + " is also the " + targets[j].first + "; choose two names");
            }
        }
        if (!network.names.empty() && ::stat(network.names.c_str(), &parent) == 0 && ::stat(path.c_str(), &info) == 0 &&
            parent.st_dev == info.st_dev && parent.st_ino == info.st_ino) {
            fail(Cause::InputWouldBeLost, shown + " is the names file; choose another name for it");
        }
    }
}

analysis::ScanObserver* NetworkFiles::beforeScan() {
    mNames = mOutputs.names.empty() ? analysis::NameTable() : analysis::readNamesFile(mOutputs.names);
    mDyads = analysis::DyadCounts();
    mScan.reset();
    if (!mOutputs.any()) return nullptr;
    return &mScan.emplace(mDyads);
}

void NetworkFiles::writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                              const analysis::StopRequested& stopRequested) {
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
