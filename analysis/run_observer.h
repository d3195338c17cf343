#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "analysis/association_matrix.h"
#include "analysis/input_copy.h"
#include "analysis/input_reader.h"
#include "analysis/matrix.h"
#include "analysis/run_record.h"
#include "analysis/scan_observer.h"
#include "analysis/similarity_matrix.h"
#include "base/result_files.h"
#include "base/run_folder.h"
#include "base/stop.h"
#include "base/text_sink.h"

namespace kelvo::base {
class FileDoor;
}  // namespace kelvo::base

namespace kelvo::analysis {

/// The completed tables of a run, once its herd file is written.
struct RunTables {
    const std::vector<Individual>& individuals;
    const CountMatrix& counts;
    const std::vector<std::uint8_t>& qualifies;  ///< qualifyingIndividuals(counts)
    const SimilarityMatrix& similarity;
    const std::vector<std::int32_t>& frequency;  ///< associationFrequencies(similarity)
    const std::vector<std::int32_t>& templates;  ///< findTemplates(frequency)
    std::int32_t temporalThreshold;
    const RecordTable& records;
    std::int32_t spatialThreshold;
    /// Which record pairs of a date the scan compared.
    PairingRule rule = {};
    /// Worker threads the run may use; 0: one per core.
    unsigned threads = 0;
};

/// Where the files of a run stand before they are put in place: the four result files,
/// and the complete files of the observers that wrote before, by the targets they go to
/// (empty for a target not written).
struct StagedFiles {
    std::function<std::filesystem::path(base::ResultIndex)> result;
    std::function<std::filesystem::path(const std::filesystem::path&)> extra;
};

/// Opens a file the run puts in place with its result set, all or nothing, and gives
/// the sink its text goes to.
using OpenExtraFile = std::function<base::TextSink(const std::filesystem::path&)>;

/// Takes part in a run to write files of its own beside the result files. All calls
/// come from the thread that runs RunAnalysis; an error is thrown as a base::Error and
/// ends the run like any other.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    /// Before anything in the folder is touched: names the files it writes, and the inputs
    /// of its own, to the door the run writes through, which checks them all together.
    virtual void planTargets(base::FileDoor& door) = 0;
    /// Once the input is read, before the pair scan: the observer of the scan, if any.
    /// Inputs of its own that it reads now hear `stopRequested`.
    virtual ScanObserver* beforeScan(const RecordTable& records, const base::StopRequested& stopRequested) = 0;
    /// Once the herd file is written, in the order of the observers: writes the files
    /// through `openFile`, asking `stopRequested` now and then. `staged` finds the files of
    /// the run written so far, which may be read.
    virtual void writeFiles(const RunTables& tables, const OpenExtraFile& openFile, const StagedFiles& staged,
                            const base::StopRequested& stopRequested) = 0;
    /// Adds the parameters it was given, as typed and as used, to the run's record.
    virtual void recordParameters(std::vector<RecordedParameter>& /*parameters*/) const {}
};

}  // namespace kelvo::analysis
