#include "run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>

#include "association_matrix.h"
#include "herd_grouping.h"
#include "input_reader.h"
#include "long_sorts.h"
#include "memory_budget.h"
#include "matrix_files.h"
#include "number_text.h"
#include "percent_matrix.h"
#include "similarity_matrix.h"
#include "template_search.h"
#include "working_files.h"

namespace analysis {

namespace {

constexpr std::string_view kUniqueFile = "UNIQUE.TMP";
constexpr std::string_view kInputCopy = "DUP.tmp";
constexpr std::string_view kLogFile = "Kelvo1.log";

/// The result files, in the order they are written, and the names they are written
/// under until the run completes.
struct ResultFile {
    std::string_view name;
    std::string_view partName;
};
constexpr std::array<ResultFile, 4> kResultFiles = {{
    {"Kelvo1.csv", ".Kelvo1.csv.part"},
    {"PERCENT.csv", ".PERCENT.csv.part"},
    {"SIMILAR.csv", ".SIMILAR.csv.part"},
    {"HERDS.csv", ".HERDS.csv.part"},
}};
enum ResultIndex { kCounts, kPercent, kSimilar, kHerds };

std::int32_t convertThreshold(const char* which, const std::string& text, std::string_view separator) {
    RoundedNumber n = roundDecimalText(text, separator);
    switch (n.status) {
        case NumberStatus::Ok: return n.value;
        case NumberStatus::Empty: fail(Cause::BadThreshold, std::string("the ") + which + " threshold is empty");
        case NumberStatus::OutOfRange:
            fail(Cause::BadThreshold,
                 std::string("the ") + which + " threshold " + quoteText(text) + " is outside the 32-bit integer range");
        case NumberStatus::NotNumber: break;
    }
    fail(Cause::BadThreshold, std::string("the ") + which + " threshold " + quoteText(text) + " is not a number");
}

class Run {
public:
    Run(const RunSettings& settings, RunHost& host) : mSettings(settings), mHost(host), mFolder(settings.workingFolder) {}

    RunOutcome execute() {
        try {
            stages();
            mOutcome.completed = true;
        } catch (const RunError& e) {
            failed(e.cause(), e.what());
        } catch (const std::bad_alloc&) {
            failed(Cause::OutOfMemory, "not enough memory for the tables of this run");
        } catch (const std::exception& e) {
            failed(Cause::FileIo, e.what());
        }
        mOutcome.messageLog = mLog;
        return mOutcome;
    }

private:
    void stages() {
        append("Processing started at " + mHost.timeText() + " on " + mHost.dateText());
        events();
        const std::int32_t spatial = convertThreshold("spatial", mSettings.spatialText, mSettings.decimalSeparator);
        const std::int32_t temporal = convertThreshold("temporal", mSettings.temporalText, mSettings.decimalSeparator);

        removeWorkingFile(mFolder, kUniqueFile);
        removeWorkingFile(mFolder, "DUP.TMP");
        copyInputFile(mSettings.inputPath, mFolder, kInputCopy);

        RecordTable table = readInput();
        CountMatrix counts = scan(table, spatial);

        if (verbose()) append("Writing output file... ");
        events();
        writeResult(kCounts, [&](const TextSink& sink) { writeCountFile(sink, table.individuals, counts); });

        if (verbose()) append("Calculating percent... ");
        events();
        auto qualifies = qualifyingIndividuals(counts);
        writeResult(kPercent,
                    [&](const TextSink& sink) { writePercentFile(sink, table.individuals, counts, qualifies); });

        std::vector<std::int32_t> frequency = similarity(table, counts, qualifies, temporal);
        std::vector<std::int32_t> templates = searchTemplates(frequency);

        append("Grouping...");
        if (verbose()) append("Writing herd results... ");
        if (frequency[static_cast<std::size_t>(templates.front())] == 0) {
            fail(Cause::NoAssociation,
                 "no herd can be formed: every association frequency is 0, so no individual reaches the temporal "
                 "threshold of " +
                     std::to_string(temporal) + "% with any individual, itself included");
        }
        writeResult(kHerds, [&](const TextSink& sink) {
            writeHerdFile(sink, table.individuals, mSimilarity, frequency, templates, temporal);
        });
        mSimilarity = SimilarityMatrix();

        complete();
    }

    RecordTable readInput() {
        InputRead read = readInputFile(mSettings.inputPath, mSettings.decimalSeparator,
                                       [this] { return mHost.stopRequested(); }, mSettings.threads);
        RecordTable& table = read.table;
        if (!table.individuals.empty()) writeIndividualFile(table.individuals);
        if (read.firstPassError) throw *read.firstPassError;

        if (verbose()) {
            append(std::to_string(table.individualCount()) + " individuals found ");
            append(std::to_string(table.recordCount()) + " records read from input data set ");
        }
        events();
        checkMemory(table.individualCount());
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

    void writeIndividualFile(const std::vector<Individual>& individuals) {
        OutputFile file(mFolder / std::string(kUniqueFile));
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

    /// Fails at once when the run's tables could not fit into this machine's memory.
    static void checkMemory(std::size_t individuals) {
        const double side = static_cast<double>(individuals) + 1;
        const double needed = side * side * (sizeof(std::int32_t) + 0.125) + side * 64;
        const double budget = memoryBudget();
        if (budget > 0 && needed > budget) {
            fail(Cause::OutOfMemory, "the input holds " + std::to_string(individuals) +
                                         " individuals; their association tables need " + gigabytes(needed) +
                                         " of memory, more than this machine's " + gigabytes(budget / 0.8) +
                                         " can give");
        }
    }

    CountMatrix scan(const RecordTable& table, std::int32_t spatial) {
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
        CountMatrix counts = scanAssociations(table, spatial, mSettings.threads, [&](std::size_t done) {
            if (done > 0 && done < records) showProgress(static_cast<double>(done) * step);
            mHost.pendingEvents();
            return !mHost.stopRequested();
        });
        // The percentage the scan ends on is the sum of one step per record.
        double percentage = 0.0;
        for (std::size_t i = 0; i < records; ++i) percentage += step;
        showProgress(percentage);
        events();
        return counts;
    }

    std::vector<std::int32_t> similarity(const RecordTable& table, const CountMatrix& counts,
                                         const std::vector<std::uint8_t>& qualifies, std::int32_t temporal) {
        if (verbose()) append("Similarity indices... ");
        events();
        for (std::size_t k = 1; k <= table.individualCount(); ++k) {
            if (verbose()) append("Assessing patterns of individual " + std::to_string(k));
            events();
        }
        mSimilarity = similarityMatrix(counts, qualifies, temporal);
        if (verbose()) append("Writing results...");
        events();
        writeResult(kSimilar,
                    [&](const TextSink& sink) { writeSimilarityFile(sink, table.individuals, mSimilarity); });
        if (verbose()) append("Assessing similarity...");
        events();
        return associationFrequencies(mSimilarity);
    }

    std::vector<std::int32_t> searchTemplates(const std::vector<std::int32_t>& frequency) {
        if (verbose()) append("Sorting...");
        events();
        std::vector<std::int32_t> sorted = frequency;
        std::sort(sorted.begin(), sorted.end());  // the same order LongSorts gives, in n log n
        FillList(sorted, sorted);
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

    template <typename Write>
    void writeResult(ResultIndex which, Write write) {
        OutputFile file(mFolder / std::string(kResultFiles[which].partName));
        mWritten[which] = true;
        write([&](std::string_view text) {
            if (mHost.stopRequested()) fail(Cause::Cancelled, "the run was stopped");
            file.write(text);
        });
        file.close();
    }

    /// The run log record goes first and the four result files follow it into place;
    /// should a move fail, the record is taken back, so the log and the result files
    /// change together or not at all.
    void complete() {
        append("Completed at " + mHost.timeText() + " on " + mHost.dateText());
        deleteFile(mFolder, "DUP.TMP");
        checkResultNamesFree();
        std::string record = "Association routines completed at " + mHost.timeText() + " on " + mHost.dateText() +
                             " using " + mSettings.inputPath.string() + "\r\n";
        record += "Parameters: \r\n";
        record += "     Temporal threshold = " + mSettings.temporalText + "\r\n";
        record += "     Spatial threshold = " + mSettings.spatialText + "\r\n";
        record += mLog + "\r\n";
        record += std::string(60, '=') + "\r\n";
        const fs::path log = existingOrExact(mFolder, kLogFile);
        const std::int64_t logSize = appendWhole(log, record);
        try {
            moveResultsIntoPlace();
        } catch (...) {
            truncateTo(log, logSize);
            throw;
        }
    }

    /// A result name that a folder holds, in any letter case, cannot be replaced.
    void checkResultNamesFree() {
        for (const ResultFile& file : kResultFiles) {
            for (const fs::path& existing : caseVariants(mFolder, file.name)) {
                std::error_code ec;
                if (fs::is_directory(fs::symlink_status(existing, ec))) {
                    fail(Cause::FileIo, "cannot replace \"" + existing.string() + "\": it is a folder");
                }
            }
        }
    }

    /// Renames the four result files to their names, replacing every case variant.
    void moveResultsIntoPlace() {
        for (std::size_t k = 0; k < kResultFiles.size(); ++k) {
            const ResultFile& file = kResultFiles[k];
            fs::path target = mFolder / std::string(file.name);
            fs::path part = mFolder / std::string(file.partName);
            if (::rename(part.c_str(), target.c_str()) != 0) {
                fail(Cause::FileIo, "cannot move \"" + part.string() + "\" to \"" + target.string() +
                                        "\": " + systemErrorText(errno));
            }
            mWritten[k] = false;
            for (const fs::path& existing : caseVariants(mFolder, file.name)) {
                if (existing.filename() != target.filename()) ::unlink(existing.c_str());
            }
        }
    }

    void failed(Cause cause, std::string detail) {
        mOutcome.completed = false;
        mOutcome.cause = cause;
        mOutcome.detail = std::move(detail);
        for (std::size_t k = 0; k < kResultFiles.size(); ++k) {
            if (mWritten[k]) ::unlink((mFolder / std::string(kResultFiles[k].partName)).c_str());
        }
    }

    bool verbose() { return mHost.verbose(); }

    void append(const std::string& line) {
        mLog += "\r\n";
        mLog += line;
        mHost.messageAppended(line);
    }

    void events() {
        mHost.pendingEvents();
        if (mHost.stopRequested()) fail(Cause::Cancelled, "the run was stopped");
    }

    const RunSettings& mSettings;
    RunHost& mHost;
    fs::path mFolder;
    std::string mLog;
    std::size_t mSavedLength = 0;
    SimilarityMatrix mSimilarity;
    std::array<bool, kResultFiles.size()> mWritten{};
    RunOutcome mOutcome;
};

}  // namespace

RunOutcome RunAnalysis(const RunSettings& settings, RunHost& host) { return Run(settings, host).execute(); }

}  // namespace analysis
