/*
 * Runs a study's analysis stages in one fixed order and reports each one through a StageListener.
 * readRunParameters turns the user's texts into RunParameters, and recordedParameters turns those
 * back into run-record entries. For each runStages call, a private Stages object holds references
 * to the records, parameters, observers and listener. It checks the Time column, notes repeated
 * fixes, lets each observer look at the records and scans pairs into counts. It then hands over
 * the counts, percent, similarity and herd files in that order, and finally lets each observer
 * write its own files. Between steps, events() asks the listener about a stop and throws through
 * base::failStopped.
 */
#include "analysis/run_stages.h"

#include <algorithm>
#include <utility>

#include "analysis/duplicate_fixes.h"
#include "analysis/herd_grouping.h"
#include "analysis/matrix_files.h"
#include "analysis/percent_matrix.h"
#include "analysis/result_sizes.h"
#include "analysis/run.h"
#include "analysis/template_search.h"
#include "base/error.h"
#include "base/file_door.h"

namespace kelvo::analysis {

// The texts are kept as typed for the run record, beside the values parsed from them, and the
// names passed to thresholdValue say which threshold a fault concerns.
RunParameters readRunParameters(const std::string& spatialText, const std::string& temporalText,
                                const std::string& timeWindowText, std::string_view decimalSeparator,
                                unsigned threads) {
    RunParameters parameters;
    parameters.spatialText = spatialText;
    parameters.temporalText = temporalText;
    parameters.spatialThreshold = thresholdValue("spatial", spatialText, decimalSeparator);
    parameters.temporalThreshold = thresholdValue("temporal", temporalText, decimalSeparator);
    parameters.timeWindowText = timeWindowText;
    parameters.decimalSeparator = std::string(decimalSeparator);
    parameters.rule = timeWindowRule(timeWindowText);
    parameters.threads = threads;
    return parameters;
}

// Gives four entries for an untimed run and five for a timed one. Without a window, time_window
// has no typed text and a null used value, and there is no time_window_ms. With a window, its used
// value is the window as timeWindowText writes it, plus its length in milliseconds. The decimal
// separator has no typed text of its own.
std::vector<RecordedParameter> recordedParameters(const RunParameters& parameters) {
    std::vector<RecordedParameter> recorded;
    recorded.push_back({"spatial_threshold", parameters.spatialText, std::int64_t{parameters.spatialThreshold}});
    recorded.push_back({"temporal_threshold", parameters.temporalText, std::int64_t{parameters.temporalThreshold}});
    if (parameters.rule.timed()) {
        recorded.push_back({"time_window", parameters.timeWindowText, timeWindowText(parameters.rule)});
        recorded.push_back({"time_window_ms", std::nullopt, std::int64_t{parameters.rule.windowMs}});
    } else {
        recorded.push_back({"time_window", std::nullopt, std::monostate{}});
    }
    recorded.push_back({"decimal_separator", std::nullopt, parameters.decimalSeparator});
    return recorded;
}

namespace {

// Holds references only, so it must not outlive the arguments of the runStages call that builds
// it.
class Stages {
public:
    Stages(const RecordTable& records, const RunParameters& parameters,
           const std::vector<std::shared_ptr<RunObserver>>& observers, StageListener& listener)
        : mRecords(records), mParameters(parameters), mObservers(observers), mListener(listener) {}

    StageTables run(std::string_view studyName) {
        StageTables tables;
        // This check comes before the memory check and the scan, so a window asked of an untimed
        // study fails before any work is done.
        if (mParameters.rule.timed() && !mRecords.timed) {
            base::fail(base::Cause::InputMalformed,
                       std::string(studyName) +
                           " has no Time column: a time window compares the instants of the fixes, so the study "
                           "needs a sixth column named Time");
        }
        checkTableMemory(mRecords.individualCount());
        // Repeated fixes do not stop the run; they only fill the notice a front end shows.
        if (const auto duplicates = findDuplicateFixes(mRecords, stopRequested())) {
            tables.duplicateFixesNotice = duplicateFixesNotice(mRecords, *duplicates);
        }
        // The pair scan takes one observer: the first that asks for it.
        ScanObserver* scanObserver = nullptr;
        // Every observer's beforeScan runs, even after one has claimed the scan, so each can read
        // its own inputs; the scan observer of any later observer is dropped.
        for (const auto& observer : mObservers) {
            if (ScanObserver* wanted = observer->beforeScan(mRecords, stopRequested());
                wanted != nullptr && scanObserver == nullptr) {
                scanObserver = wanted;
            }
        }
        tables.counts = scan(scanObserver);
        makeTables(tables);
        writePartFiles(tables);
        return tables;
    }

private:
    // The progress callback passes on only counts strictly between 0 and the total, and returns
    // false once the listener asks for a stop. The final report, with done equal to total, is made
    // once here after the scan returns. events() then turns a stop heard during the scan into
    // base::failStopped.
    CountMatrix scan(ScanObserver* observer) {
        const std::size_t records = mRecords.recordCount();
        const ScanProgress progress = [&](std::size_t done) {
            if (done > 0 && done < records) mListener.scanProgress(done, records);
            return !mListener.stopRequested();
        };
        CountMatrix counts = scanAssociations(mRecords, mParameters.spatialThreshold, mParameters.threads, progress,
                                              mListener.workerStop(), observer, mParameters.rule);
        mListener.scanProgress(records, records);
        events();
        return counts;
    }

    /// The percentages, similarity patterns, templates and herds from the counts, each
    /// result file handed to the listener once its table is complete.
    void makeTables(StageTables& tables) {
        if (verbose()) append("Writing output file... ");
        events();
        const CountMatrix& counts = tables.counts;
        tables.qualifies = qualifyingIndividuals(counts);
        const auto& qualifies = tables.qualifies;
        const auto& individuals = mRecords.individuals;
        const bool checksRoom = mListener.checksRoom();
        std::uint64_t percentSize = 0;
        std::uint64_t similarSize = 0;
        std::uint64_t smallestHerds = 0;
        // Each checkRoom gets the bytes of every result file still to write, with the herd file at
        // its bound with no templates, since the templates are not known yet. With counts 10,
        // percent 8, similarity 6 and herds 2, the counts check gets 26 and the percent check gets
        // 16. The size walks call events() on each row, so a stop can cut them short.
        if (checksRoom) {
            similarSize = similarityFileSize(individuals);
            smallestHerds = herdFileBound(individuals, {});
            const auto eachRow = [this] { events(); };
            percentSize = percentFileBound(individuals, counts, qualifies, eachRow);
            mListener.checkRoom(base::kCountsFile, countFileSize(individuals, counts, eachRow) + percentSize +
                                                       similarSize + smallestHerds);
        }
        mListener.writeResult(base::kCountsFile,
                              [&](const base::TextSink& sink) { writeCountFile(sink, individuals, counts); });

        if (verbose()) append("Calculating percent... ");
        events();
        if (checksRoom) mListener.checkRoom(base::kPercentFile, percentSize + similarSize + smallestHerds);
        mListener.writeResult(base::kPercentFile, [&](const base::TextSink& sink) {
            writePercentFile(sink, individuals, counts, qualifies);
        });

        // Each table needs the one before it: similarity comes from the counts and the qualifying
        // individuals, frequency from similarity, and templates from frequency. The similarity
        // file is handed over inside similarityPatterns.
        tables.similarity = similarityPatterns(tables);
        tables.frequency = associationFrequencies(tables.similarity, stopRequested());
        tables.templates = searchTemplates(tables.frequency);

        append("Grouping...");
        if (verbose()) append("Writing herd results... ");
        // checkHerdsCanForm runs before the herd file's room check and its writing, and only here
        // is the herd bound computed with the real templates.
        checkHerdsCanForm(tables.frequency, tables.templates, mParameters.temporalThreshold);
        if (checksRoom) mListener.checkRoom(base::kHerdsFile, herdFileBound(individuals, tables.templates));
        mListener.writeResult(base::kHerdsFile, [&](const base::TextSink& sink) {
            writeHerdFile(sink, individuals, tables.similarity, tables.frequency, tables.templates,
                          mParameters.temporalThreshold, stopRequested());
        });
    }

    SimilarityMatrix similarityPatterns(const StageTables& tables) {
        if (verbose()) append("Similarity indices... ");
        events();
        // This loop only emits the verbose per-individual lines and polls for a stop; the matrix
        // is built in the single call after it.
        for (std::size_t k = 1; k <= mRecords.individualCount(); ++k) {
            if (verbose()) append("Assessing patterns of individual " + std::to_string(k));
            events();
        }
        SimilarityMatrix similarity =
            similarityMatrix(tables.counts, tables.qualifies, mParameters.temporalThreshold, stopRequested());
        events();
        if (verbose()) append("Writing results...");
        events();
        // The room asked for here is the similarity file plus the herd file at its bound with no
        // templates.
        if (mListener.checksRoom()) {
            mListener.checkRoom(base::kSimilarFile,
                                similarityFileSize(mRecords.individuals) + herdFileBound(mRecords.individuals, {}));
        }
        mListener.writeResult(base::kSimilarFile, [&](const base::TextSink& sink) {
            writeSimilarityFile(sink, mRecords.individuals, similarity);
        });
        if (verbose()) append("Assessing similarity...");
        events();
        return similarity;
    }

    std::vector<std::int32_t> searchTemplates(const std::vector<std::int32_t>& frequency) {
        if (verbose()) append("Sorting...");
        events();
        // The sorted copy serves only the verbose maximum and minimum lines; templates are found
        // from the unsorted frequencies.
        std::vector<std::int32_t> sorted = frequency;
        std::sort(sorted.begin(), sorted.end());
        events();

        if (verbose()) {
            append("Maximum frequency of individual association: " + std::to_string(sorted.back()));
            append("Minimum frequency of individual association: " + std::to_string(sorted[1]));
        }
        events();
        std::vector<std::int32_t> templates = findTemplates(frequency);
        if (verbose()) {
            append("Searching for templates...");
            append("Templates found: 1");
        }
        events();
        // The per-template lines are written after findTemplates returns, counting from 2 up to
        // the total, so they report the result rather than progress.
        for (std::size_t count = 2; count <= templates.size(); ++count) {
            if (verbose()) append("Templates found: " + std::to_string(count));
        }
        append("Total Templates found: " + std::to_string(templates.size()));
        if (templates.size() == 1) append("Only 1 herd template found...");
        return templates;
    }

    /// Each observer writes its files from the completed tables, one after the other.
    void writePartFiles(const StageTables& tables) {
        if (mObservers.empty()) return;
        // RunTables holds references into `tables` and into this object, which stay valid only for
        // the observer calls in this function.
        const RunTables runTables{mRecords.individuals,
                                  tables.counts,
                                  tables.qualifies,
                                  tables.similarity,
                                  tables.frequency,
                                  tables.templates,
                                  mParameters.temporalThreshold,
                                  mRecords,
                                  mParameters.spatialThreshold,
                                  mParameters.rule,
                                  mParameters.threads};
        // The staged paths are fetched once, before the first observer, and the same object goes
        // to each observer.
        const StagedFiles staged = mListener.stagedFiles();
        for (const auto& observer : mObservers) {
            observer->writeFiles(
                runTables, [this](const std::filesystem::path& target) { return mListener.openPartFile(target); },
                staged, stopRequested());
            // Complete before the next observer, which may read them.
            mListener.partFilesDone();
        }
    }

    bool verbose() { return mListener.verbose(); }
    void append(const std::string& line) { mListener.message(line); }
    // Throws instead of returning, so every caller stops at its next check and has no return value
    // to test.
    void events() {
        if (mListener.stopRequested()) base::failStopped();
    }
    // Returns a callable rather than a snapshot, so each later call asks the listener anew.
    base::StopRequested stopRequested() {
        return [this] { return mListener.stopRequested(); };
    }

    const RecordTable& mRecords;
    const RunParameters& mParameters;
    const std::vector<std::shared_ptr<RunObserver>>& mObservers;
    StageListener& mListener;
};

}  // namespace

// A fresh Stages is built for each call and discarded once run returns its tables.
StageTables runStages(const RecordTable& records, const RunParameters& parameters, std::string_view studyName,
                      const std::vector<std::shared_ptr<RunObserver>>& observers, StageListener& listener) {
    return Stages(records, parameters, observers, listener).run(studyName);
}

}  // namespace kelvo::analysis
