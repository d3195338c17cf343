#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/association_matrix.h"
#include "analysis/input_reader.h"
#include "analysis/pairing_rule.h"
#include "analysis/run_observer.h"
#include "analysis/run_record.h"
#include "analysis/similarity_matrix.h"
#include "base/result_files.h"
#include "base/text_sink.h"

namespace kelvo::analysis {

/// What a run is asked for, read once from the texts the user typed.
struct RunParameters {
    /// The thresholds as typed ("200") and as used.
    std::string spatialText;
    std::string temporalText;
    std::int32_t spatialThreshold = 0;
    std::int32_t temporalThreshold = 0;
    /// The time window as typed ("20m"); empty: none.
    std::string timeWindowText;
    /// The decimal separator the thresholds and the Date field were read with.
    std::string decimalSeparator = ".";
    /// Which record pairs of a date are compared: all, or those within a time window.
    PairingRule rule;
    /// Threads of the pair scan and of the stages after it; 0: one per core.
    unsigned threads = 0;
};

/// Reads the thresholds and the time window ("20m"; empty: none) as a run takes them, with
/// `decimalSeparator` as the user's locale writes it; faults are base::Errors naming the
/// text.
RunParameters readRunParameters(const std::string& spatialText, const std::string& temporalText,
                                const std::string& timeWindowText, std::string_view decimalSeparator, unsigned threads);

/// The parameters as a run's record gives them, as typed and as used.
std::vector<RecordedParameter> recordedParameters(const RunParameters& parameters);

/// How the stages of a run talk to the front end that runs them: the batch run writing
/// its result files through the door, or a package keeping its tables in memory. Every
/// call comes from the thread that runs runStages().
class StageListener {
public:
    virtual ~StageListener() = default;
    /// Whether the Verbose lines of the message log are wanted; asked anew before each group.
    virtual bool verbose() { return false; }
    /// A line of the message log.
    virtual void message(const std::string& /*line*/) {}
    /// The pair scan has compared `done` of `total` records; once more with `done` equal
    /// to `total` when it ends.
    virtual void scanProgress(std::size_t /*done*/, std::size_t /*total*/) {}
    /// Whether the run should stop as soon as it can.
    virtual bool stopRequested() { return false; }
    /// A stop question that the pair scan's workers may ask from their own threads; none:
    /// the scan hears of a stop through its progress only.
    virtual base::StopRequested workerStop() { return {}; }
    /// Whether checkRoom() wants the sizes of the result files still to write, which take a
    /// walk over the counts to know.
    virtual bool checksRoom() { return false; }
    /// Before result file `which` is written: the result files still to write, it
    /// included, take `bytesStillToWrite`.
    virtual void checkRoom(base::ResultIndex /*which*/, std::uint64_t /*bytesStillToWrite*/) {}
    /// Result file `which` is ready: `write` gives its text to the sink it is called with.
    /// A listener that keeps the tables alone need not call it.
    virtual void writeResult(base::ResultIndex /*which*/, const std::function<void(const base::TextSink&)>& /*write*/) {
    }
    /// Opens a file of an observer of the run, on the path the observer asks for.
    virtual base::TextSink openPartFile(const std::filesystem::path& target) = 0;
    /// The files an observer opened are complete: the next observer may read them.
    virtual void partFilesDone() {}
    /// Where the files written so far stand, for an observer that reads them.
    virtual StagedFiles stagedFiles() { return {}; }
};

/// The tables a run has made once its stages are done.
struct StageTables {
    CountMatrix counts;
    std::vector<std::uint8_t> qualifies;
    SimilarityMatrix similarity;
    std::vector<std::int32_t> frequency;
    std::vector<std::int32_t> templates;
    /// Fixes of a timed study repeated at one instant, as a front end tells of them; empty
    /// when there are none.
    std::string duplicateFixesNotice;
};

/// The stages of a run on records read, in the order every front end runs them: the time
/// column's check, the repeated fixes, the observers' look at the records, the pair scan,
/// the counts, percentages, similarity patterns, templates and herds, then the files of
/// the observers in their order. `studyName` is how messages name the study (a file name,
/// or "the study"). A stop ends it with base::failStopped(); faults are base::Errors.
StageTables runStages(const RecordTable& records, const RunParameters& parameters, std::string_view studyName,
                      const std::vector<std::shared_ptr<RunObserver>>& observers, StageListener& listener);

}  // namespace kelvo::analysis
