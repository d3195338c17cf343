#include "analysis/run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "analysis/association_matrix.h"
#include "analysis/duplicate_fixes.h"
#include "analysis/herd_grouping.h"
#include "analysis/input_copy.h"
#include "analysis/input_reader.h"
#include "analysis/matrix_files.h"
#include "analysis/memory_budget.h"
#include "analysis/number_text.h"
#include "analysis/percent_matrix.h"
#include "analysis/result_sizes.h"
#include "analysis/similarity_matrix.h"
#include "analysis/template_search.h"
#include "base/file_door.h"
#include "base/result_files.h"
#include "base/run_folder.h"
#include "base/timestamp.h"

namespace kelvo::analysis {

std::int32_t thresholdValue(const char* which, const std::string& text, std::string_view separator) {
    RoundedNumber n = roundDecimalText(text, separator);
    switch (n.status) {
        case NumberStatus::Ok: return n.value;
        case NumberStatus::Empty:
            base::fail(base::Cause::BadThreshold, std::string("the ") + which + " threshold is empty");
        case NumberStatus::OutOfRange:
            base::fail(base::Cause::BadThreshold, std::string("the ") + which + " threshold " + base::quoteText(text) +
                                                      " is outside the 32-bit integer range");
        case NumberStatus::NotNumber: break;
    }
    base::fail(base::Cause::BadThreshold,
               std::string("the ") + which + " threshold " + base::quoteText(text) + " is not a number");
}

void checkTableMemory(std::size_t individuals) {
    const double side = static_cast<double>(individuals) + 1;
    const double needed = side * side * (sizeof(std::int32_t) + 0.125) + side * 64;
    const double budget = memoryBudget();
    if (budget > 0 && needed > budget) {
        base::fail(base::Cause::OutOfMemory, "the input holds " + std::to_string(individuals) +
                                                 " individuals; their association tables need " + gigabytes(needed) +
                                                 " of memory, more than this machine's " + gigabytes(physicalMemory()) +
                                                 " can give");
    }
}

void checkHerdsCanForm(const std::vector<std::int32_t>& frequency, const std::vector<std::int32_t>& templates,
                       std::int32_t temporalThreshold) {
    if (frequency[static_cast<std::size_t>(templates.front())] != 0) return;
    base::fail(base::Cause::NoAssociation,
               "no herd can be formed: every association frequency is 0, so no individual reaches the temporal "
               "threshold of " +
                   std::to_string(temporalThreshold) + "% with any individual, itself included");
}

namespace {

class Run {
public:
    Run(const RunSettings& settings, RunHost& host)
        : mSettings(settings),
          mHost(host),
          mCalls(settings.systemCalls != nullptr ? *settings.systemCalls : base::systemCalls()) {}

    RunOutcome execute() {
        try {
            stages();
            mOutcome.completed = true;
        } catch (const base::Error& e) {
            failed(e.cause(), e.what());
        } catch (const std::bad_alloc&) {
            failed(base::Cause::OutOfMemory, "not enough memory for the tables of this run");
        } catch (const std::exception& e) {
            failed(base::Cause::Internal, std::string("an unexpected fault: ") + e.what());
        }
        mOutcome.messageLog = mLog;
        return mOutcome;
    }

private:
    void stages() {
        append("Processing started at " + mHost.timeText() + " on " + mHost.dateText());
        events();
        const std::int32_t spatial = thresholdValue("spatial", mSettings.spatialText, mSettings.decimalSeparator);
        const std::int32_t temporal = thresholdValue("temporal", mSettings.temporalText, mSettings.decimalSeparator);
        mRule = timeWindowRule(mSettings.timeWindowText);

        InputSource input(mSettings.inputPath);
        mInputName = input.name();
        takeFolder(input);
        mFolder->removeWorkingFile(base::kIndividualFile);
        mFolder->removeWorkingFile(base::kInputCopyFile);
        const int copy = input.copyInto(*mFolder, base::kInputCopyFile, stopRequested());

        RecordTable table = readInput(copy, input.name());
        if (mRule.timed() && !table.timed) {
            base::fail(base::Cause::InputMalformed,
                       base::shownText(input.name()) +
                           " has no Time column: a time window compares the instants of the fixes, so the study "
                           "needs a sixth column named Time");
        }
        if (const auto duplicates = findDuplicateFixes(table, stopRequested())) {
            mOutcome.duplicateFixesNotice = duplicateFixesNotice(table, *duplicates);
        }
        // The pair scan takes one observer: the first that asks for it.
        ScanObserver* scanObserver = nullptr;
        for (const auto& observer : mSettings.observers) {
            if (ScanObserver* wanted = observer->beforeScan(table, stopRequested());
                wanted != nullptr && scanObserver == nullptr) {
                scanObserver = wanted;
            }
        }
        CountMatrix counts = scan(table, spatial, scanObserver);
        writeTables(table, counts, spatial, temporal);

        complete();
        mOutcome.positionsLookLikeDegrees = spatial >= 1 && looksLikeDegrees(table);
        if (mSettings.keepRecords) {
            mOutcome.records = std::make_shared<const RecordTable>(std::move(table));
            mOutcome.spatialThreshold = spatial;
        }
    }

    /// Takes the working folder and names every file of the run to the door. Nothing in
    /// the folder is touched before the folder is ours and the input is known not to be
    /// one of the files the run replaces.
    void takeFolder(const InputSource& input) {
        mFolder = std::make_unique<base::RunFolder>(mSettings.workingFolder, mCalls);
        mFolder->lockForRun();
        input.checkUsable(*mFolder);
        mResults = std::make_unique<base::FileDoor>(mCalls, stopRequested());
        mResults->takeRunFolder(*mFolder);
        mResults->protectInput(mSettings.inputPath, "input");
        for (const auto& observer : mSettings.observers) observer->planTargets(*mResults);
        mResults->check();
        base::recoverFolder(*mFolder, [&](const struct stat& info) { return input.isSameFile(info); });
        mResults->checkNamesFree();
    }

    /// Writes the four result files from the counts, then the files of the run's parts.
    void writeTables(const RecordTable& table, const CountMatrix& counts, std::int32_t spatial, std::int32_t temporal) {
        if (verbose()) append("Writing output file... ");
        events();
        const auto qualifies = qualifyingIndividuals(counts);
        const auto& individuals = table.individuals;
        const std::uint64_t similarSize = similarityFileSize(individuals);
        const std::uint64_t smallestHerds = herdFileBound(individuals, {});
        const auto eachRow = [this] { events(); };
        const std::uint64_t percentSize = percentFileBound(individuals, counts, qualifies, eachRow);
        checkRoom(base::kCountsFile,
                  countFileSize(individuals, counts, eachRow) + percentSize + similarSize + smallestHerds);
        writeResult(base::kCountsFile, [&](const base::TextSink& sink) { writeCountFile(sink, individuals, counts); });

        if (verbose()) append("Calculating percent... ");
        events();
        checkRoom(base::kPercentFile, percentSize + similarSize + smallestHerds);
        writeResult(base::kPercentFile,
                    [&](const base::TextSink& sink) { writePercentFile(sink, individuals, counts, qualifies); });

        const SimilarityMatrix similarity = writeSimilarityPatterns(table, counts, qualifies, temporal);
        const std::vector<std::int32_t> frequency = associationFrequencies(similarity, stopRequested());
        std::vector<std::int32_t> templates = searchTemplates(frequency);

        append("Grouping...");
        if (verbose()) append("Writing herd results... ");
        checkHerdsCanForm(frequency, templates, temporal);
        checkRoom(base::kHerdsFile, herdFileBound(individuals, templates));
        writeResult(base::kHerdsFile, [&](const base::TextSink& sink) {
            writeHerdFile(sink, individuals, similarity, frequency, templates, temporal, stopRequested());
        });

        writePartFiles(RunTables{individuals, counts, qualifies, similarity, frequency, templates, temporal, table,
                                 spatial, mRule, mSettings.threads});
    }

    /// Each part of the run writes its files from the completed tables, one part after
    /// the other.
    void writePartFiles(const RunTables& tables) {
        if (mSettings.observers.empty()) return;
        const StagedFiles staged{[&](base::ResultIndex which) { return mResults->stagedPath(which); },
                                 [&](const fs::path& target) { return mResults->stagedPath(target); }};
        for (const auto& observer : mSettings.observers) {
            std::vector<std::unique_ptr<base::OutputFile>> files;
            observer->writeFiles(
                tables,
                [&](const fs::path& target) {
                    mHost.stageShown("Writing " + base::shownPath(target) + "...");
                    base::FileDoor::Part extra = mResults->create(target);
                    files.push_back(std::make_unique<base::OutputFile>(extra.folder, std::move(extra.file)));
                    base::OutputFile* file = files.back().get();
                    return base::TextSink([this, file](std::string_view piece) {
                        events();
                        file->write(piece);
                    });
                },
                staged, stopRequested());
            // Complete before the next observer, which may read them.
            for (const auto& file : files) file->close();
        }
    }

    RecordTable readInput(int copy, const std::string& inputName) {
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{copy};
        InputRead read =
            readInputDescriptor(copy, inputName, mSettings.decimalSeparator, stopRequested(), mSettings.threads);
        RecordTable& table = read.table;
        mIndividualCount = table.individualCount();
        if (!table.individuals.empty()) writeIndividualFile(table.individuals);
        if (read.firstPassError) throw *read.firstPassError;

        if (verbose()) {
            append(std::to_string(table.individualCount()) + " individuals found ");
            append(std::to_string(table.recordCount()) + " records read from input data set ");
        }
        events();
        checkTableMemory(table.individualCount());
        if (verbose()) append("Filling the array... ");
        events();
        if (read.secondPassError) throw *read.secondPassError;
        if (verbose()) {
            append("Input data set read into array... ");
            append("Calculating associations... ");
        }
        events();
        return std::move(read.table);
    }

    /// The individual list has one line per individual: its ID and its ID-2.
    void writeIndividualFile(const std::vector<Individual>& individuals) {
        mFolder->removeWorkingFile(base::kIndividualFile);
        base::OutputFile file(*mFolder, mFolder->createNew(base::kIndividualFile));
        std::string text;
        for (const Individual& individual : individuals) {
            text += std::to_string(individual.id);
            text += ',';
            text += std::to_string(individual.id2);
            text += "\r\n";
        }
        file.write(text);
        file.close();
    }

    CountMatrix scan(const RecordTable& table, std::int32_t spatial, ScanObserver* observer) {
        const std::size_t records = table.recordCount();
        const double step = 100.0 / static_cast<double>(records);
        mSavedLength = mLog.size();
        auto showProgress = [&](double percentage) {
            if (!verbose()) return;
            std::string line = "    " + formatProgress(percentage) + "% done";
            mLog.resize(mSavedLength);
            mLog += "\r\n";
            mLog += line;
            mHost.progressShown(line);
        };
        const ScanProgress progress = [&](std::size_t done) {
            if (done > 0 && done < records) showProgress(static_cast<double>(done) * step);
            return !mHost.stopRequested();
        };
        CountMatrix counts = scanAssociations(table, spatial, mSettings.threads, progress, {}, observer, mRule);
        // The percentage the scan ends on is the sum of one step per record.
        double percentage = 0.0;
        for (std::size_t i = 0; i < records; ++i) percentage += step;
        showProgress(percentage);
        events();
        return counts;
    }

    /// Works out the similarity patterns, writes them to "SIMILAR.csv" and returns them.
    SimilarityMatrix writeSimilarityPatterns(const RecordTable& table, const CountMatrix& counts,
                                             const std::vector<std::uint8_t>& qualifies, std::int32_t temporal) {
        if (verbose()) append("Similarity indices... ");
        events();
        for (std::size_t k = 1; k <= table.individualCount(); ++k) {
            if (verbose()) append("Assessing patterns of individual " + std::to_string(k));
            events();
        }
        SimilarityMatrix similarity = similarityMatrix(counts, qualifies, temporal, stopRequested());
        events();
        if (verbose()) append("Writing results...");
        events();
        checkRoom(base::kSimilarFile, similarityFileSize(table.individuals) + herdFileBound(table.individuals, {}));
        writeResult(base::kSimilarFile,
                    [&](const base::TextSink& sink) { writeSimilarityFile(sink, table.individuals, similarity); });
        if (verbose()) append("Assessing similarity...");
        events();
        return similarity;
    }

    std::vector<std::int32_t> searchTemplates(const std::vector<std::int32_t>& frequency) {
        if (verbose()) append("Sorting...");
        events();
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
        for (std::size_t count = 2; count <= templates.size(); ++count) {
            if (verbose()) append("Templates found: " + std::to_string(count));
        }
        append("Total Templates found: " + std::to_string(templates.size()));
        if (templates.size() == 1) append("Only 1 herd template found...");
        return templates;
    }

    /// Fails before a result file is written when the files still to write and the run
    /// log record cannot fit into the free space of the folder's device.
    void checkRoom(base::ResultIndex which, std::uint64_t filesStillToWrite) {
        const std::uint64_t record = recordSizeBound();
        const std::uint64_t needed = filesStillToWrite + record;
        const auto free = mFolder->freeBytes();
        if (!free || needed <= *free) return;
        base::fail(base::Cause::FileIo,
                   "not enough space to write " + mFolder->describe(base::kResultFiles[which].name) +
                       ": the result files still to write and the run log record need " + std::to_string(needed) +
                       " bytes (" + base::sizeText(needed) + "), but the device has " + std::to_string(*free) +
                       " bytes (" + base::sizeText(*free) + ") free");
    }

    /// The run log record holds the message log, which grows by a line per individual at most.
    std::uint64_t recordSizeBound() const {
        return mLog.size() + mInputName.size() + 1024 + 64 * static_cast<std::uint64_t>(mIndividualCount);
    }

    template <typename Write>
    void writeResult(base::ResultIndex which, Write write) {
        base::OutputFile file(*mFolder, mResults->createPart(which));
        write([&](std::string_view text) {
            if (mHost.stopRequested()) base::failStopped();
            file.write(text);
        });
        file.close();
    }

    /// The result files and the run log record go into place together.
    void complete() {
        events();
        append("Completed at " + mHost.timeText() + " on " + mHost.dateText());
        mFolder->deleteFile(base::kInputCopyFile);
        std::string record = "Association routines completed at " + mHost.timeText() + " on " + mHost.dateText() +
                             " using " + mInputName + "\r\n";
        record += "Parameters: \r\n";
        record += "     Temporal threshold = " + base::shownText(mSettings.temporalText) + "\r\n";
        record += "     Spatial threshold = " + base::shownText(mSettings.spatialText) + "\r\n";
        if (mRule.timed()) record += "     Time window = " + timeWindowText(mRule) + "\r\n";
        record += mLog + "\r\n";
        record += std::string(60, '=') + "\r\n";
        mResults->commit(record);
    }

    void failed(base::Cause cause, std::string detail) {
        mOutcome.completed = false;
        mOutcome.cause = cause;
        mOutcome.detail = std::move(detail);
        mResults.reset();  // takes back what this run made of a new result set
    }

    bool verbose() { return mHost.verbose(); }

    /// For the stages' long loops: whether the run's caller wants it to stop.
    base::StopRequested stopRequested() {
        return [this] { return mHost.stopRequested(); };
    }

    void append(const std::string& line) {
        mLog += "\r\n";
        mLog += line;
        mHost.messageAppended(line);
    }

    void events() {
        if (mHost.stopRequested()) base::failStopped();
    }

    const RunSettings& mSettings;
    RunHost& mHost;
    base::SystemCalls& mCalls;
    std::unique_ptr<base::RunFolder> mFolder;
    std::unique_ptr<base::FileDoor> mResults;
    std::string mInputName;
    PairingRule mRule;
    std::size_t mIndividualCount = 0;
    std::string mLog;
    std::size_t mSavedLength = 0;
    RunOutcome mOutcome;
};

}  // namespace

RunOutcome RunAnalysis(const RunSettings& settings, RunHost& host) { return Run(settings, host).execute(); }

bool looksLikeDegrees(const RecordTable& records) {
    if (records.recordCount() == 0) return false;
    const auto [xLow, xHigh] = std::minmax_element(records.x.begin(), records.x.end());
    const auto [yLow, yHigh] = std::minmax_element(records.y.begin(), records.y.end());
    return *xLow >= -180 && *xHigh <= 180 && *yLow >= -90 && *yHigh <= 90;
}

}  // namespace kelvo::analysis
