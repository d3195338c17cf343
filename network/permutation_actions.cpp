/*
 * Runs the permutation test in two ways: as a part of a run through PermutationPart, or against
 * the folder of a finished run through testFinishedRun. Both go through permute, which turns the
 * tallies of permuteAssociations into a study-level test. PermutationPart reads the names in
 * beforeScan and keeps them for writeFiles, which writes the null texts through the run's own file
 * opener and only then stores the result. testFinishedRun reads the input again, checks it against
 * the run record, runs the test, and writes its files through a door it builds and checks itself.
 */
#include "network/permutation_actions.h"

#include <new>

#include "analysis/number_text.h"
#include "analysis/run_record.h"
#include "base/error.h"
#include "base/file_door.h"
#include "base/sha256.h"
#include "base/text_items.h"
#include "network/network_files.h"

namespace kelvo::network {

namespace {

// Only std::bad_alloc is turned into an OutOfMemory failure; any other exception, a stop included,
// passes through unchanged.
PermutationResult permute(const analysis::RecordTable& records, std::int32_t spatialThreshold,
                          const PermutationSettings& settings, const PermutationProgress& progress,
                          const base::StopRequested& stopRequested) {
    try {
        NullAccumulators accumulators =
            permuteAssociations(records, spatialThreshold, settings, progress, stopRequested);
        // The study test is taken from the accumulators while they are still here; they are moved
        // into the result only on the next line.
        const StudyTest study = studyTest(accumulators);
        return {std::move(accumulators), study};
    } catch (const std::bad_alloc&) {
        base::fail(base::Cause::OutOfMemory, "not enough memory for the tallies of the permutation test");
    }
}

/// The records of the run's input, read again; fails when they are not the run's.
analysis::RecordTable readRunRecords(const FinishedRun& run, const base::StopRequested& stopRequested) {
    // An empty input path fails at once, before any file is touched.
    if (run.input.empty()) base::fail(base::Cause::InputMissing, "the run log of these results names no input file");
    // The digest is compared only when the run recorded one and the input is not named "-";
    // otherwise the ID check below is the only guard against a changed file.
    if (!run.inputSha256.empty() && run.input != "-") {
        const base::FileDigest digest = base::digestOfFile(run.input.string(), stopRequested);
        if (digest.sha256 != run.inputSha256) {
            base::fail(base::Cause::InputMalformed, "the input file \"" + base::shownText(run.input.string()) +
                                                        "\" has changed since the run: its SHA-256 is no longer the "
                                                        "one the run record gives; run it again first");
        }
    }
    // The run's decimal separator is used, so the numbers read as they did in the run.
    analysis::InputRead read = analysis::readInputFile(run.input, run.decimalSeparator, stopRequested);
    // A failure of the first pass is raised before one of the second, so the earlier fault is the
    // one reported.
    if (read.firstPassError) throw *read.firstPassError;
    if (read.secondPassError) throw *read.secondPassError;
    std::vector<std::int32_t> ids;
    for (const analysis::Individual& individual : read.table.individuals) ids.push_back(individual.id);
    // IDs are compared in order. For example, a run with IDs {3, 7} and a file now holding {7, 3}
    // fails here even though the counts match.
    if (ids != run.ids) {
        base::fail(base::Cause::InputMalformed, "the input file \"" + base::shownText(run.input.string()) +
                                                    "\" has changed since the run: it holds " +
                                                    std::to_string(ids.size()) + " individuals, the results " +
                                                    std::to_string(run.ids.size()) +
                                                    ", or in another order; run it again first");
    }
    return std::move(read.table);
}

/// The individuals' names from a names file, by position; none without one.
std::vector<std::string> namesOf(const analysis::RecordTable& records, const std::filesystem::path& namesFile,
                                 const base::StopRequested& stopRequested) {
    // No names file gives an empty list.
    if (namesFile.empty()) return {};
    return individualNames(records.individuals, readNamesFile(namesFile, stopRequested));
}

}  // namespace

PermutationPart::PermutationPart(PermutationRequest request, PermutationListener listener)
    : mRequest(std::move(request)), mListener(std::move(listener)) {}

void PermutationPart::planTargets(base::FileDoor& door) {
    // The names file is protected so that no planned output lands on it.
    door.protectInput(mRequest.namesFile, "names file");
    planNullFiles(door, mRequest.files);
}

analysis::ScanObserver* PermutationPart::beforeScan(const analysis::RecordTable& records,
                                                    const base::StopRequested& stopRequested) {
    // The block is checked against the number of distinct dates in the records, so a block that is
    // too large fails before any scanning work.
    checkPermutationBlock(mRequest.settings.iterations, analysis::distinctDateCount(records));
    // Kept for writeFiles, which passes these names to writeNullTexts.
    mNames = namesOf(records, mRequest.namesFile, stopRequested);
    // No scan observer is needed: the test works from the finished tables.
    return nullptr;
}

void PermutationPart::writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                                 const analysis::StagedFiles&, const base::StopRequested& stopRequested) {
    if (mListener.started) mListener.started();
    // The callback stops the test when the listener returns false or a stop is requested. With no
    // listener progress, only the stop flag counts. It captures by reference and lives only during
    // this call.
    PermutationProgress progress = [&](std::uint64_t done, std::uint64_t total) {
        if (mListener.progress && !mListener.progress(done, total)) return false;
        return !stopRequested();
    };
    PermutationSettings settings = mRequest.settings;
    // The pairing rule comes from the run's tables, not from the request.
    settings.rule = tables.rule;
    PermutationResult result = permute(tables.records, tables.spatialThreshold, settings, progress, stopRequested);
    writeNullTexts(result.accumulators, mRequest.files, openFile, stopRequested, mNames);
    // The result is stored only after the files are written, so a failure in either step leaves
    // result() as it was.
    mResult = std::move(result);
}

void PermutationPart::recordParameters(std::vector<analysis::RecordedParameter>& parameters) const {
    const PermutationSettings& settings = mRequest.settings;
    // Converts the unsigned settings to the signed whole type a recorded parameter takes.
    const auto whole = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
    parameters.push_back({"null", std::nullopt, std::string(nullModelName(settings.model))});
    parameters.push_back({"iterations", std::nullopt, whole(settings.iterations)});
    parameters.push_back({"seed", std::nullopt, whole(settings.seed)});
    parameters.push_back({"block", std::nullopt, whole(settings.block)});
    parameters.push_back({"block_days", std::nullopt, whole(settings.blockDays)});
    // An empty time zone is recorded as an empty value rather than as an empty string.
    parameters.push_back(
        {"time_zone", std::nullopt, settings.timeZone.empty() ? analysis::RecordedValue{} : settings.timeZone});
    // The names file is recorded only when one was given.
    if (!mRequest.namesFile.empty()) {
        parameters.push_back({"null_names_file", std::nullopt, mRequest.namesFile.string()});
    }
}

std::optional<std::int32_t> loggedSpatialThreshold(const std::string& text) {
    // "." is tried first, then ","; the first text that reads as Ok wins. A text like "25" already
    // reads under ".", while one with a comma decimal can pass only the second try.
    for (const std::string_view separator : {".", ","}) {
        const analysis::RoundedNumber threshold = analysis::roundDecimalText(text, separator);
        if (threshold.status == analysis::NumberStatus::Ok) return threshold.value;
    }
    // Neither separator reads the text, so the log gives no threshold.
    return std::nullopt;
}

PermutationResult testFinishedRun(const FinishedRun& run, const PermutationRequest& request,
                                  const PermutationProgress& progress, const base::StopRequested& stopRequested,
                                  base::SystemCalls* calls) {
    // The records are read and checked first, so a changed input is reported before a missing
    // threshold.
    const analysis::RecordTable records = readRunRecords(run, stopRequested);
    if (!run.spatialThreshold) {
        base::fail(base::Cause::BadThreshold, "the run log of these results gives no spatial threshold (\"" +
                                                  base::shownText(run.spatialText) + "\")");
    }
    // A timed rule needs the instants of the fixes, so a file that lost its Time column is
    // refused.
    if (run.rule.timed() && !records.timed) {
        base::fail(base::Cause::InputMalformed,
                   "the input file \"" + base::shownText(run.input.string()) +
                       "\" has no Time column now, but the run compared the instants of its fixes; run it again first");
    }
    PermutationSettings settings = request.settings;
    settings.rule = run.rule;
    // The test runs before the door is planned and checked, so its files are only opened once the
    // tallies are complete.
    PermutationResult result = permute(records, *run.spatialThreshold, settings, progress, stopRequested);
    // With no calls given, the process's own system calls are used.
    base::FileDoor door(calls != nullptr ? *calls : base::systemCalls(), stopRequested);
    door.protectInput(run.input, "input");
    door.protectRunFolder(run.folder);
    door.protectInput(request.namesFile, "names file");
    planNullFiles(door, request.files);
    // Any conflict among the protected paths and the planned files fails here, before anything is
    // written.
    door.check();
    writeNullFiles(result.accumulators, door, request.files, stopRequested,
                   namesOf(records, request.namesFile, stopRequested));
    return result;
}

}  // namespace kelvo::network
