/*
 * Runs one analysis from start to end: the thresholds are read, the working folder is locked and
 * its leftovers recovered, the input is copied and digested on a second thread, and the stages
 * write every file through a FileDoor, which holds them back until complete() commits them with
 * the run log record in one step. Run is the StageListener the stages call back into: it keeps the
 * message log, shows progress, checks free space and hashes every file it writes for the run
 * record. Any thrown error ends in failed(), which stops the digest thread and drops the door so
 * the earlier result set stays as it was.
 */
#include "analysis/run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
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
#include "analysis/run_record.h"
#include "analysis/run_stages.h"
#include "analysis/similarity_matrix.h"
#include "analysis/template_search.h"
#include "base/file_door.h"
#include "base/result_files.h"
#include "base/run_folder.h"
#include "base/sha256.h"
#include "base/timestamp.h"
#include "base/version.h"

namespace kelvo::analysis {

// Rounds the typed text and turns each failing status into a BadThreshold error that names `which`
// and quotes the text; only NumberStatus::Ok gives a value.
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

// Tables are indexed 1..individuals, so each side has one more slot; each cell takes a 32-bit
// count plus one bit, and each row 64 bytes more. For 10,000 individuals: 10,001² × 4.125 + 10,001
// × 64 ≈ 413 MB. A budget of 0 or less skips the check.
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
    // Only the first template's frequency is read; when it is not 0, herds can form.
    if (frequency[static_cast<std::size_t>(templates.front())] != 0) return;
    base::fail(base::Cause::NoAssociation,
               "no herd can be formed: every association frequency is 0, so no individual reaches the temporal "
               "threshold of " +
                   std::to_string(temporalThreshold) + "% with any individual, itself included");
}

namespace {

// Holds the whole state of one run; it lives only for the RunAnalysis call, and the stages reach
// it through the StageListener methods below.
class Run final : public StageListener {
public:
    Run(const RunSettings& settings, RunHost& host)
        : mSettings(settings),
          mHost(host),
          mCalls(settings.systemCalls != nullptr ? *settings.systemCalls : base::systemCalls()) {}

    // Every failure, whether a run error, a failed allocation or any other std::exception, becomes
    // an outcome; the message log is handed back in both cases.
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

    bool verbose() override { return mHost.verbose(); }

    void message(const std::string& line) override { append(line); }

    void scanProgress(std::size_t done, std::size_t total) override {
        // The first call saves where the log ends, so every later progress line replaces the one
        // before instead of piling up.
        if (!mScanShown) {
            mScanShown = true;
            mSavedLength = mLog.size();
        }
        const double step = 100.0 / static_cast<double>(total);
        if (done < total) {
            showProgress(static_cast<double>(done) * step);
            return;
        }
        // The percentage the scan ends on is the sum of one step per record.
        double percentage = 0.0;
        for (std::size_t i = 0; i < total; ++i) percentage += step;
        showProgress(percentage);
    }

    bool stopRequested() override { return mHost.stopRequested(); }

    bool checksRoom() override { return true; }

    /// Fails before a result file is written when the files still to write and the run
    /// log record cannot fit into the free space of the folder's device.
    void checkRoom(base::ResultIndex which, std::uint64_t filesStillToWrite) override {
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

    // Each piece is checked for a stop request, written and hashed in turn, so the digest covers
    // exactly what reached the file; it is recorded only after the file closes.
    void writeResult(base::ResultIndex which, const std::function<void(const base::TextSink&)>& write) override {
        base::OutputFile file(*mFolder, mResults->createPart(which));
        base::Sha256 digest;
        write([&](std::string_view text) {
            events();
            file.write(text);
            digest.update(text);
        });
        file.close();
        recordWritten(std::string(base::kResultFiles[which].name), digest);
    }

    base::TextSink openPartFile(const fs::path& target) override {
        mHost.stageShown("Writing " + base::shownPath(target) + "...");
        base::FileDoor::Part extra = mResults->create(target);
        // Each PartFile is held by unique_ptr so the pointer the sink captures stays valid when
        // the vector grows.
        mPartFiles.push_back(std::make_unique<PartFile>(target, extra));
        PartFile* part = mPartFiles.back().get();
        return base::TextSink([this, part](std::string_view piece) {
            events();
            part->file.write(piece);
            part->digest.update(piece);
        });
    }

    // Closes the observers' files in the order they were opened and records each under its
    // recorded path.
    void partFilesDone() override {
        for (const auto& part : mPartFiles) {
            part->file.close();
            recordWritten(recordedPath(part->target), part->digest);
        }
        mPartFiles.clear();
    }

    StagedFiles stagedFiles() override {
        return StagedFiles{[this](base::ResultIndex which) { return mResults->stagedPath(which); },
                           [this](const fs::path& target) { return mResults->stagedPath(target); }};
    }

private:
    /// A file of an observer being written, and the digest of what it holds so far.
    struct PartFile {
        // Takes over the part's file; `part` is left without it.
        PartFile(fs::path path, base::FileDoor::Part& part)
            : target(std::move(path)), file(part.folder, std::move(part.file)) {}
        fs::path target;
        base::OutputFile file;
        base::Sha256 digest;
    };

    // The order matters: the input is copied before it is read, the copy's digest runs beside the
    // reading, and the records are handed back only after complete(), since complete() still reads
    // the table.
    void stages() {
        mStarted = utcNowText();
        append("Processing started at " + mHost.timeText() + " on " + mHost.dateText());
        events();
        mParameters = readRunParameters(mSettings.spatialText, mSettings.temporalText, mSettings.timeWindowText,
                                        mSettings.decimalSeparator, mSettings.threads);

        InputSource input(mSettings.inputPath);
        mInputName = input.name();
        takeFolder(input);
        // Old working files go first, so the copy and the individual list are always this run's
        // own.
        mFolder->removeWorkingFile(base::kIndividualFile);
        mFolder->removeWorkingFile(base::kInputCopyFile);
        const int copy = input.copyInto(*mFolder, base::kInputCopyFile, stopRequestedQuestion());
        digestInputCopy(copy);

        RecordTable table = readInput(copy, input.name());
        StageTables tables = runStages(table, mParameters, base::shownText(input.name()), mSettings.observers, *this);
        mOutcome.duplicateFixesNotice = std::move(tables.duplicateFixesNotice);

        complete(table, tables);
        // Only thresholds of 1 or more are tested, where degrees would make the threshold span
        // whole degrees.
        mOutcome.positionsLookLikeDegrees = mParameters.spatialThreshold >= 1 && looksLikeDegrees(table);
        if (mSettings.keepRecords) {
            mOutcome.records = std::make_shared<const RecordTable>(std::move(table));
            mOutcome.spatialThreshold = mParameters.spatialThreshold;
        }
    }

    /// Takes the working folder and names every file of the run to the door. Nothing in
    /// the folder is touched before the folder is ours and the input is known not to be
    /// one of the files the run replaces.
    void takeFolder(const InputSource& input) {
        // The lock comes before anything else in the folder, and recovery only after every target
        // is planned and checked, so that a temporary that is the input itself is spared rather
        // than removed.
        mFolder = std::make_unique<base::RunFolder>(mSettings.workingFolder, mCalls);
        mFolder->lockForRun();
        input.checkUsable(*mFolder);
        mResults = std::make_unique<base::FileDoor>(mCalls, stopRequestedQuestion());
        mResults->takeRunFolder(*mFolder);
        mResults->protectInput(mSettings.inputPath, "input");
        mRecordTarget = mSettings.workingFolder / kRunRecordFile;
        mResults->plan(mRecordTarget, "the run record");
        for (const auto& observer : mSettings.observers) observer->planTargets(*mResults);
        mResults->check();
        base::recoverFolder(*mFolder, [&](const struct stat& info) { return input.isSameFile(info); });
        mResults->checkNamesFree();
    }

    void showProgress(double percentage) {
        if (!verbose()) return;
        std::string line = "    " + formatProgress(percentage) + "% done";
        // Cuts the log back to where the scan started before adding the line; only the latest
        // progress line stays in the log.
        mLog.resize(mSavedLength);
        mLog += "\r\n";
        mLog += line;
        mHost.progressShown(line);
    }

    RecordTable readInput(int copy, const std::string& inputName) {
        // Closes the copy's descriptor on every way out, errors included; the digest thread reads
        // its own duplicate.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{copy};
        InputRead read = readInputDescriptor(copy, inputName, mSettings.decimalSeparator, stopRequestedQuestion(),
                                             mSettings.threads);
        RecordTable& table = read.table;
        mIndividualCount = table.individualCount();
        // The individual list is written before a first-pass error is thrown, so it stays for the
        // user to check.
        if (!table.individuals.empty()) writeIndividualFile(table.individuals);
        if (read.firstPassError) throw *read.firstPassError;

        if (verbose()) {
            append(std::to_string(table.individualCount()) + " individuals found ");
            append(std::to_string(table.recordCount()) + " records read from input data set ");
        }
        events();
        // The memory check follows the individual count and comes before a second-pass error is
        // raised.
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
        // Removed first because createNew makes a new file; for ID 17 with ID-2 3 the line is
        // "17,3" and CR LF.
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

    /// The run log record holds the message log, which grows by a line per individual at most.
    std::uint64_t recordSizeBound() const {
        // For a log of 2,000 bytes, a 20-byte input name and 500 individuals: 2,000 + 20 + 1,024 +
        // 32,000 = 35,044 bytes.
        return mLog.size() + mInputName.size() + 1024 + 64 * static_cast<std::uint64_t>(mIndividualCount);
    }

    /// The input's size and SHA-256 are taken from its copy beside the work of the run.
    void digestInputCopy(int copy) {
        // The task gets its own duplicate descriptor, so it can read the copy while readInput uses
        // and then closes the original.
        const int fd = ::dup(copy);
        if (fd < 0) mFolder->failFile("read", std::string(base::kInputCopyFile), errno);
        mInputDigest = std::async(std::launch::async, [this, fd] {
            struct Closer {
                int fd;
                ~Closer() { ::close(fd); }
            } closer{fd};
            // mDigestStop lets failed() end the reading early.
            return base::digestOfDescriptor(fd, mFolder->describe(base::kInputCopyFile),
                                            [this] { return mDigestStop.load(); });
        });
    }

    /// A file written whole, for the run's record.
    void recordWritten(std::string path, base::Sha256& digest) {
        // The byte count comes from the digest, which has seen every byte written.
        const std::uint64_t bytes = digest.size();
        mWrittenFiles.push_back(RecordedFile{std::move(path), bytes, digest.hexDigest()});
    }

    /// Where the record says a file went: its name alone in the working folder.
    std::string recordedPath(const fs::path& target) const {
        // A bare name has no parent and counts as in ".", so with the default working folder
        // "x.csv" stays "x.csv"; "out/a.csv" with working folder "out" becomes "a.csv", and any
        // other folder keeps the whole path.
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        if (folder.lexically_normal() == mSettings.workingFolder.lexically_normal()) {
            return target.filename().string();
        }
        return target.string();
    }

    /// The run's record, written through the door to go into place with the result files.
    void writeRunRecord(const RecordTable& table, const StageTables& tables, const std::string& endedText) {
        // Waits for the digest thread; a read error there is rethrown here by the future.
        const base::FileDigest input = mInputDigest.get();
        RunRecord record;
        record.version = std::string(base::kProgramVersion);
        record.inputPath = mInputName;
        record.inputBytes = input.bytes;
        record.inputSha256 = input.sha256;
        record.parameters = recordedParameters(mParameters);
        for (const auto& observer : mSettings.observers) observer->recordParameters(record.parameters);
        record.fixes = table.recordCount();
        record.individuals = table.individualCount();
        record.dates = distinctDateCount(table);
        // Unordered pairs, n(n−1)/2: 4 individuals give 6 pairs, none give 0.
        record.pairs = record.individuals * (record.individuals - (record.individuals > 0 ? 1 : 0)) / 2;
        record.pairsTogether = pairsTogether(tables.counts);
        record.templates = tables.templates.size();
        record.started = mStarted;
        record.ended = utcNowText();
        record.endedText = endedText;
        record.files = mWrittenFiles;
        base::FileDoor::Part part = mResults->create(mRecordTarget);
        base::OutputFile file(part.folder, std::move(part.file));
        file.write(runRecordText(record));
        file.close();
    }

    /// The result files, the run's record and the run log record go into place together.
    void complete(const RecordTable& table, const StageTables& tables) {
        events();
        append("Completed at " + mHost.timeText() + " on " + mHost.dateText());
        const std::string ended = mHost.timeText() + " on " + mHost.dateText();
        // The record must be written before commit so that it goes into place with the result
        // files; the input copy is no longer needed once its digest is taken.
        writeRunRecord(table, tables, ended);
        mFolder->deleteFile(base::kInputCopyFile);
        std::string record = "Association routines completed at " + ended + " using " + mInputName + "\r\n";
        record += "Parameters: \r\n";
        record += "     Temporal threshold = " + base::shownText(mSettings.temporalText) + "\r\n";
        record += "     Spatial threshold = " + base::shownText(mSettings.spatialText) + "\r\n";
        if (mParameters.rule.timed()) record += "     Time window = " + timeWindowText(mParameters.rule) + "\r\n";
        record += mLog + "\r\n";
        record += std::string(60, '=') + "\r\n";
        // Puts the result files, the run record and this log record into place as one step.
        mResults->commit(record);
    }

    void failed(base::Cause cause, std::string detail) {
        mOutcome.completed = false;
        mOutcome.cause = cause;
        mOutcome.detail = std::move(detail);
        // Part files are closed before the door is dropped, and the digest thread is stopped and
        // awaited because it still uses this Run and mFolder.
        mPartFiles.clear();
        mDigestStop = true;
        if (mInputDigest.valid()) mInputDigest.wait();
        mResults.reset();  // takes back what this run made of a new result set
    }

    /// For the stages' long loops: whether the run's caller wants it to stop.
    base::StopRequested stopRequestedQuestion() {
        return [this] { return mHost.stopRequested(); };
    }

    void append(const std::string& line) {
        mLog += "\r\n";
        mLog += line;
        mHost.messageAppended(line);
    }

    void events() {
        // Throws, so every stage that calls this can be cut off between steps.
        if (mHost.stopRequested()) base::failStopped();
    }

    const RunSettings& mSettings;
    RunHost& mHost;
    base::SystemCalls& mCalls;
    std::unique_ptr<base::RunFolder> mFolder;
    std::unique_ptr<base::FileDoor> mResults;
    std::string mInputName;
    RunParameters mParameters;
    std::size_t mIndividualCount = 0;
    std::string mLog;
    // Where the log ended before the scan's first progress line; only meaningful once mScanShown
    // is set.
    std::size_t mSavedLength = 0;
    bool mScanShown = false;
    std::vector<std::unique_ptr<PartFile>> mPartFiles;
    std::string mStarted;
    fs::path mRecordTarget;
    // Read by the digest thread; set once on failure.
    std::atomic<bool> mDigestStop{false};
    std::future<base::FileDigest> mInputDigest;
    std::vector<RecordedFile> mWrittenFiles;
    RunOutcome mOutcome;
};

}  // namespace

// The Run is a temporary, so each call starts from empty state.
RunOutcome RunAnalysis(const RunSettings& settings, RunHost& host) { return Run(settings, host).execute(); }

bool looksLikeDegrees(const RecordTable& records) {
    // Without records there are no positions to judge, so the answer is false.
    if (records.recordCount() == 0) return false;
    const auto [xLow, xHigh] = std::minmax_element(records.x.begin(), records.x.end());
    const auto [yLow, yHigh] = std::minmax_element(records.y.begin(), records.y.end());
    return *xLow >= -180 && *xHigh <= 180 && *yLow >= -90 && *yHigh <= 90;
}

}  // namespace kelvo::analysis
