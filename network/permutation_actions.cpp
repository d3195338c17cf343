#include "network/permutation_actions.h"

#include <algorithm>
#include <new>

#include "analysis/error.h"
#include "analysis/file_door.h"
#include "analysis/number_text.h"
#include "analysis/text_items.h"

namespace analysis {

namespace {

std::size_t distinctDates(const RecordTable& records) {
    std::vector<std::int32_t> dates(records.date.begin(), records.date.end());
    std::sort(dates.begin(), dates.end());
    return static_cast<std::size_t>(std::unique(dates.begin(), dates.end()) - dates.begin());
}

PermutationResult permute(const RecordTable& records, std::int32_t spatialThreshold,
                          const PermutationSettings& settings, const PermutationProgress& progress,
                          const std::function<bool()>& stopRequested) {
    try {
        NullAccumulators accumulators =
            permuteAssociations(records, spatialThreshold, settings, progress, stopRequested);
        const StudyTest study = studyTest(accumulators);
        return {std::move(accumulators), study};
    } catch (const std::bad_alloc&) {
        fail(Cause::OutOfMemory, "not enough memory for the tallies of the permutation test");
    }
}

/// The records of the run's input, read again; fails when they are not the run's.
RecordTable readRunRecords(const FinishedRun& run, const std::function<bool()>& stopRequested) {
    if (run.input.empty()) fail(Cause::InputMissing, "the run log of these results names no input file");
    InputRead read = readInputFile(run.input, run.decimalSeparator, stopRequested);
    if (read.firstPassError) throw *read.firstPassError;
    if (read.secondPassError) throw *read.secondPassError;
    std::vector<std::int32_t> ids;
    for (const Individual& individual : read.table.individuals) ids.push_back(individual.id);
    if (ids != run.ids) {
        fail(Cause::InputMalformed, "the input file \"" + shownText(run.input.string()) +
                                        "\" has changed since the run: it holds " + std::to_string(ids.size()) +
                                        " individuals, the results " + std::to_string(run.ids.size()) +
                                        ", or in another order; run it again first");
    }
    return std::move(read.table);
}

}  // namespace

PermutationPart::PermutationPart(PermutationRequest request, PermutationListener listener)
    : mRequest(std::move(request)), mListener(std::move(listener)) {}

void PermutationPart::planTargets(FileDoor& door) { planNullFiles(door, mRequest.files); }

ScanObserver* PermutationPart::beforeScan(const RecordTable& records) {
    checkPermutationBlock(mRequest.settings.iterations, distinctDates(records));
    return nullptr;
}

void PermutationPart::writeFiles(const RunTables& tables, const OpenExtraFile& openFile, const StagedFiles&,
                                 const StopRequested& stopRequested) {
    if (mListener.started) mListener.started();
    PermutationProgress progress = [&](std::uint64_t done, std::uint64_t total) {
        if (mListener.progress && !mListener.progress(done, total)) return false;
        return !stopRequested();
    };
    PermutationResult result =
        permute(tables.records, tables.spatialThreshold, mRequest.settings, progress, stopRequested);
    writeNullTexts(result.accumulators, mRequest.files, openFile, stopRequested);
    mResult = std::move(result);
}

std::optional<std::int32_t> loggedSpatialThreshold(const std::string& text) {
    for (const std::string_view separator : {".", ","}) {
        const RoundedNumber threshold = roundDecimalText(text, separator);
        if (threshold.status == NumberStatus::Ok) return threshold.value;
    }
    return std::nullopt;
}

PermutationResult testFinishedRun(const FinishedRun& run, const PermutationRequest& request,
                                  const PermutationProgress& progress, const std::function<bool()>& stopRequested,
                                  SystemCalls* calls) {
    const RecordTable records = readRunRecords(run, stopRequested);
    if (!run.spatialThreshold) {
        fail(Cause::BadThreshold,
             "the run log of these results gives no spatial threshold (\"" + shownText(run.spatialText) + "\")");
    }
    PermutationResult result = permute(records, *run.spatialThreshold, request.settings, progress, stopRequested);
    FileDoor door(calls != nullptr ? *calls : systemCalls(), stopRequested);
    door.protectInput(run.input, "input");
    door.protectRunFolder(run.folder);
    planNullFiles(door, request.files);
    door.check();
    writeNullFiles(result.accumulators, door, request.files, stopRequested);
    return result;
}

}  // namespace analysis
