#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/run_observer.h"
#include "base/stop.h"
#include "base/system_calls.h"
#include "network/null_files.h"
#include "network/permutation.h"

namespace kelvo::network {

/// A permutation test asked for: one block of the seeded sequence, and its three files.
struct PermutationRequest {
    PermutationSettings settings;
    NullFilePaths files;
    /// A names file (see readNamesFile) whose names the null file gives beside the IDs;
    /// none: the IDs alone.
    std::filesystem::path namesFile;
};

/// What a completed test gives: its exact tallies and the study-level test valid under
/// its null.
struct PermutationResult {
    NullAccumulators accumulators;
    StudyTest study;
};

/// Hears a test at work: `started` once its records are there, then `progress` (which
/// returns false to stop) as permuteAssociations calls it.
struct PermutationListener {
    std::function<void()> started;
    PermutationProgress progress;
};

/// The test as a part of a run: its files are named with the run's, it runs on the run's
/// records under the run's pairing rule once the tables are complete, and its files are put in place with the run's, or
/// none of them. A block too large for the study is refused before the pair scan.
class PermutationPart final : public analysis::RunObserver {
public:
    PermutationPart(PermutationRequest request, PermutationListener listener);

    void planTargets(base::FileDoor& door) override;
    analysis::ScanObserver* beforeScan(const analysis::RecordTable& records,
                                       const base::StopRequested& stopRequested) override;
    void writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                    const analysis::StagedFiles& staged, const base::StopRequested& stopRequested) override;
    void recordParameters(std::vector<analysis::RecordedParameter>& parameters) const override;

    /// Once the run has completed.
    const std::optional<PermutationResult>& result() const { return mResult; }

private:
    PermutationRequest mRequest;
    PermutationListener mListener;
    std::optional<PermutationResult> mResult;
    std::vector<std::string> mNames;
};

/// A run whose results are in a folder, as a test of it needs them.
struct FinishedRun {
    std::filesystem::path input;
    std::filesystem::path folder;
    std::vector<std::int32_t> ids;                 ///< its individuals, in the order of its results
    std::optional<std::int32_t> spatialThreshold;  ///< none when its log gives none
    std::string spatialText;                       ///< as its log gives it
    std::string decimalSeparator = ".";            ///< how the input's numbers are read
    std::string inputSha256;                       ///< the input's digest when the run recorded it
    analysis::PairingRule rule;                    ///< the run's time window, when it had one
};

/// The spatial threshold a run's log gives as it was typed; none when the text reads as
/// no threshold. A completed run's text reads the same whichever decimal separator the run
/// was given, so the run's own need not be known.
std::optional<std::int32_t> loggedSpatialThreshold(const std::string& text);

/// Tests a finished run: reads its input again (failing when its digest is no longer the
/// one the run recorded, or when it no longer holds the run's individuals in their order), runs the block and writes
/// the three files through a door that keeps them off the input and the run's folder, all three or none. Errors are
/// base::Errors; a stop gives Cause::Cancelled and writes nothing.
PermutationResult testFinishedRun(const FinishedRun& run, const PermutationRequest& request,
                                  const PermutationProgress& progress, const base::StopRequested& stopRequested,
                                  base::SystemCalls* calls = nullptr);

}  // namespace kelvo::network
