// What a run does to the files of its folder when things go wrong: an input that the run
// would replace, links and pipes planted under the run's names, a file operation that
// fails at any step of completion, a run killed at any step, a second run at once, a
// disk too small, and texts from outside that hold control characters.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "analysis/association_matrix.h"
#include "analysis/percent_matrix.h"
#include "analysis/result_sizes.h"
#include "analysis/run.h"
#include "analysis/similarity_matrix.h"
#include "analysis/template_search.h"
#include "base/file_door.h"
#include "base/result_files.h"
#include "base/run_folder.h"
#include "tests/support/faulty_calls.h"
#include "tests/support/test_support.h"

namespace kelvo::analysis {
namespace {

using testing_support::exampleInput;
using testing_support::FaultyCalls;
using testing_support::listFolder;
using testing_support::readFile;
using testing_support::RecordingHost;
using testing_support::TempFolder;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

/// An input and two thresholds whose result sets differ, so that a mixed set shows.
class RunSafetyTest : public ::testing::Test {
protected:
    // The input sits in its own temporary folder apart from the working folder, so a run's files
    // never reach it unless a test links the two.
    RunSafetyTest() {
        inputFolder = std::make_unique<TempFolder>();
        settings.inputPath = *inputFolder / "study.csv";
        writeFile(settings.inputPath, exampleInput());
        settings.workingFolder = folder.path();
        settings.spatialText = "10";
    }

    // Installs the given system-call layer (nullptr means the real calls) for this run only, then
    // resets it so that later runs in the same test use the real calls.
    RunOutcome run(base::SystemCalls* calls = nullptr) {
        settings.systemCalls = calls;
        RunOutcome outcome = RunAnalysis(settings, host);
        settings.systemCalls = nullptr;
        return outcome;
    }

    /// The four result files and the run log as they stand.
    Lines resultSet() const {
        Lines texts;
        for (const base::ResultFileName& file : base::kResultFiles) texts.push_back(readFile(folder / file.name));
        texts.push_back(readFile(folder / base::kRunLogFile));
        return texts;
    }

    // Lists the names with base::kTemporaryPrefix left in the working folder; a clean end leaves
    // none.
    Lines temporaries() const {
        Lines found;
        for (const std::string& name : listFolder(folder.path())) {
            if (name.starts_with(base::kTemporaryPrefix)) found.push_back(name);
        }
        return found;
    }

    std::unique_ptr<TempFolder> inputFolder;
    TempFolder folder;
    RunSettings settings;
    RecordingHost host;
};

// Each case puts the input into the working folder under a name the run writes or removes, in any
// letter case, or links it to such a name. The run must refuse with InputWouldBeLost and leave the
// input and the folder listing as they were.
TEST_F(RunSafetyTest, AnInputTheRunWouldReplaceIsRefusedBeforeAnythingIsTouched) {
    struct Case {
        const char* inputName;   // the input's name in the working folder
        const char* linkedName;  // a second name of the input there ("" for none)
        bool symbolic;
    };
    const Case cases[] = {
        {"herds.csv", "", false},           {"percent.CSV", "", false},
        {"Unique.tmp", "", false},          {"dup.TMP", "", false},
        {"kelvo1.log", "", false},          {"KELVO1.CSV", "", false},
        {"mine.csv", "SIMILAR.csv", false},  // a hard link
        {"mine.csv", "Kelvo1.log", true},    // a symbolic link to the input
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.inputName) + " " + c.linkedName);
        TempFolder caseFolder;
        const fs::path input = caseFolder / c.inputName;
        writeFile(input, exampleInput());
        // An empty linkedName means the input has no second name.
        if (*c.linkedName != '\0') {
            if (c.symbolic) {
                fs::create_symlink(input, caseFolder / c.linkedName);
            } else {
                fs::create_hard_link(input, caseFolder / c.linkedName);
            }
        }
        const Lines before = listFolder(caseFolder.path());
        settings.workingFolder = caseFolder.path();
        settings.inputPath = input;
        RunOutcome outcome = run();
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.cause, base::Cause::InputWouldBeLost);
        EXPECT_NE(outcome.detail.find("rename the input or choose another folder"), std::string::npos)
            << outcome.detail;
        EXPECT_EQ(readFile(input), exampleInput());
        EXPECT_EQ(listFolder(caseFolder.path()), before);
    }
}

// The input path is a link in the input folder to HERDS.csv in the working folder, so the check
// must follow the link rather than compare paths.
TEST_F(RunSafetyTest, AnInputReachedThroughALinkElsewhereIsRecognised) {
    writeFile(folder / "HERDS.csv", exampleInput());
    fs::create_symlink(folder / "HERDS.csv", *inputFolder / "study-link.csv");
    settings.inputPath = *inputFolder / "study-link.csv";
    RunOutcome outcome = run();
    EXPECT_EQ(outcome.cause, base::Cause::InputWouldBeLost);
    EXPECT_EQ(readFile(folder / "HERDS.csv"), exampleInput());
}

// Links to a secret file are planted under every run file name except the run log. The run must
// complete, leave the secret unchanged and end with regular files, so each link is replaced rather
// than opened.
TEST_F(RunSafetyTest, PlantedLinksAreReplacedNeverWrittenThrough) {
    const fs::path secret = *inputFolder / "secret";
    writeFile(secret, "keep me");
    for (std::string_view name : base::kRunFileNames) {
        if (name != base::kRunLogFile) fs::create_symlink(secret, folder / name);
    }
    RunOutcome outcome = run();
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(readFile(secret), "keep me");
    for (const base::ResultFileName& file : base::kResultFiles) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / file.name))) << file.name;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / base::kIndividualFile)));
    EXPECT_TRUE(temporaries().empty());
}

// The run log is appended to, not replaced, so a link or a pipe at its name must fail the run with
// a message naming it. The first run's results and the secret stay as they were.
TEST_F(RunSafetyTest, ARunLogThatIsNoRegularFileFailsTheRunAndKeepsTheResults) {
    ASSERT_TRUE(run().completed);
    const Lines before = resultSet();
    const fs::path secret = *inputFolder / "secret";
    writeFile(secret, "keep me");
    for (const char* kind : {"link", "pipe"}) {
        SCOPED_TRACE(kind);
        // The real log is moved aside for the case and put back after it, so that resultSet can
        // compare it.
        fs::rename(folder / base::kRunLogFile, *inputFolder / "log");
        if (std::string(kind) == "link") {
            fs::create_symlink(secret, folder / base::kRunLogFile);
        } else {
            ASSERT_EQ(::mkfifo((folder / base::kRunLogFile).c_str(), 0600), 0);
        }
        RunOutcome outcome = run();
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.detail,
                  "cannot append to \"" + (folder / base::kRunLogFile).string() + "\": it is not a regular file");
        fs::remove(folder / base::kRunLogFile);
        fs::rename(*inputFolder / "log", folder / base::kRunLogFile);
        EXPECT_EQ(resultSet(), before);
        EXPECT_EQ(readFile(secret), "keep me");
        EXPECT_TRUE(temporaries().empty());
    }
}

// Opening a pipe can block until the other end is opened, so pipes at these working names must be
// removed. The individual file then holds "12,0", "5,0" and "31,0", each ending in CR LF.
TEST_F(RunSafetyTest, PipesPlantedUnderWorkingNamesAreRemovedNotOpened) {
    for (std::string_view name : {base::kIndividualFile, base::kInputCopyFile}) {
        ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);
    }
    RunOutcome outcome = run();
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(readFile(folder / base::kIndividualFile), "12,0\r\n5,0\r\n31,0\r\n");
}

// FaultyCalls fails the k-th call of one kind; k grows until a run completes without the fault
// having fired, so every call of that kind is failed once. A failed run must leave the earlier set
// whole.
TEST_F(RunSafetyTest, AFailureAtAnyFileOperationKeepsTheEarlierSetWhole) {
    // The earlier set comes from another threshold, so that any mix of the two shows.
    settings.spatialText = "1000000";
    ASSERT_TRUE(run().completed);
    const Lines earlier = resultSet();
    const Lines earlierNames = listFolder(folder.path());
    settings.spatialText = "10";
    Lines newer;
    {
        TempFolder other;
        RunSettings copy = settings;
        copy.workingFolder = other.path();
        ASSERT_TRUE(RunAnalysis(copy, host).completed);
        for (const base::ResultFileName& file : base::kResultFiles) newer.push_back(readFile(other / file.name));
    }

    for (const char* kind : {"open", "write", "fsync", "close", "rename", "link", "unlink", "truncate"}) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(k));
            FaultyCalls calls;
            calls.kind = kind;
            calls.failAt = k;
            RunOutcome outcome = run(&calls);
            if (outcome.completed) {
                // A fault after the new set is in place (removing a kept file) ends nothing.
                Lines now = resultSet();
                // The result files equal the new set, and the log has grown only by appending to
                // the earlier log.
                EXPECT_EQ(Lines(now.begin(), now.end() - 1), newer);
                EXPECT_TRUE(now.back().starts_with(earlier.back()));
                EXPECT_GT(now.back().size(), earlier.back().size());
                // Put the earlier set back for the next case.
                ASSERT_TRUE(fs::remove(folder / base::kRunLogFile));
                writeFile(folder / base::kRunLogFile, earlier.back());
                for (std::size_t f = 0; f < base::kResultFiles.size(); ++f)
                    writeFile(folder / base::kResultFiles[f].name, earlier[f]);
                // A run that completed without the fault firing means k is past the last call of
                // this kind.
                if (!calls.faulted()) break;
            } else {
                EXPECT_TRUE(calls.faulted()) << outcome.detail;
                EXPECT_FALSE(outcome.detail.empty());
                EXPECT_EQ(resultSet(), earlier) << outcome.detail;
            }
            // Nothing of the failed run is left but the working files.
            for (const std::string& name : temporaries()) fs::remove(folder / name);
            Lines names = listFolder(folder.path());
            // UNIQUE.TMP and DUP.tmp are working files whose presence may differ between runs, so
            // both listings drop them before comparing.
            std::erase_if(names, [](const std::string& n) { return n == "UNIQUE.TMP" || n == "DUP.tmp"; });
            Lines expectedNames = earlierNames;
            std::erase_if(expectedNames, [](const std::string& n) { return n == "UNIQUE.TMP" || n == "DUP.tmp"; });
            EXPECT_EQ(names, expectedNames);
            // Stops the loop if a kind keeps faulting past 99 calls.
            ASSERT_LT(k, 100);
        }
    }
}

// runKilledAt kills a run at the k-th call of one kind; when no kill happens, that call never came
// and the kind is done. Each case then checks the log against the results and recovers the folder
// as the next run would.
TEST_F(RunSafetyTest, AfterAKillAtAnyStepTheFolderHoldsOneWholeSet) {
    settings.spatialText = "1000000";
    ASSERT_TRUE(run().completed);
    const Lines earlier = resultSet();
    settings.spatialText = "10";

    for (const char* kind : {"open", "write", "fsync", "close", "rename", "link", "unlink"}) {
        for (int k = 1; k < 100; ++k) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(k));
            const bool killed = testing_support::runKilledAt(kind, k, [&](FaultyCalls& calls) {
                                    RecordingHost quiet;
                                    RunSettings copy = settings;
                                    copy.systemCalls = &calls;
                                    return RunAnalysis(copy, quiet).completed;
                                }) == testing_support::KillOutcome::Killed;

            // The run log holds a record only of a set that is in place.
            Lines now = resultSet();
            // A changed log means the new record was written, so the four result files must equal
            // those a fresh run writes elsewhere.
            if (now.back() != earlier.back()) {
                RunSettings check = settings;
                TempFolder other;
                check.workingFolder = other.path();
                ASSERT_TRUE(RunAnalysis(check, host).completed);
                for (std::size_t f = 0; f < base::kResultFiles.size(); ++f) {
                    EXPECT_EQ(now[f], readFile(other / base::kResultFiles[f].name)) << base::kResultFiles[f].name;
                }
            }
            // What the next run finds: the earlier set whole, or (had the run ended) the new one.
            base::RunFolder runFolder(folder.path(), base::systemCalls());
            // recoverFolder runs with the folder locked, as it would at the start of the next run.
            runFolder.lockForRun();
            base::recoverFolder(runFolder);
            EXPECT_TRUE(temporaries().empty());
            now = resultSet();
            if (now != earlier) {
                EXPECT_TRUE(now.back().starts_with(earlier.back()));
                EXPECT_GT(now.back().size(), earlier.back().size());
            }
            // Back to the earlier set for the next case.
            writeFile(folder / base::kRunLogFile, earlier.back());
            for (std::size_t f = 0; f < base::kResultFiles.size(); ++f)
                writeFile(folder / base::kResultFiles[f].name, earlier[f]);
            if (!killed) break;
        }
    }
}

// An exclusive non-blocking flock on the folder stands for another run. The run must fail at once
// with FolderInUse, leave the results unchanged, and succeed once the lock is released.
TEST_F(RunSafetyTest, ASecondRunIntoAFolderInUseFailsAtOnce) {
    ASSERT_TRUE(run().completed);
    const Lines before = resultSet();
    int held = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    RunOutcome outcome = run();
    ::close(held);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.cause, base::Cause::FolderInUse);
    EXPECT_EQ(outcome.detail, "another run is using the folder \"" + folder.path().string() +
                                  "\"; wait until it has ended or choose another folder");
    EXPECT_EQ(resultSet(), before);
    EXPECT_TRUE(run().completed);
}

TEST_F(RunSafetyTest, TooLittleFreeSpaceFailsBeforeAResultIsWritten) {
    ASSERT_TRUE(run().completed);
    const Lines before = resultSet();
    // A thousand individuals: a 20 kB input and result files of megabytes.
    std::vector<testing_support::Fix> fixes;
    for (std::int32_t id = 1; id <= 1000; ++id) fixes.push_back({id, 1, 0, id * 1000, 0});
    writeFile(settings.inputPath, testing_support::inputText(fixes));
    FaultyCalls calls;
    // (4 << 20) + 100000 = 4,194,304 + 100,000 = 4,294,304 bytes, which the message shows as 4.3
    // MB.
    const std::uint64_t free = (4 << 20) + 100000;  // the input's copy fits; the results do not
    calls.free = free;
    RunOutcome outcome = run(&calls);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.cause, base::Cause::FileIo);
    // The message names the first result file and sets the bytes needed against the bytes free.
    EXPECT_TRUE(outcome.detail.starts_with("not enough space to write \"" + (folder / "Kelvo1.csv").string() +
                                           "\": the result files still to write and the run log record need "))
        << outcome.detail;
    EXPECT_NE(outcome.detail.find("but the device has " + std::to_string(free) + " bytes (4.3 MB) free"),
              std::string::npos)
        << outcome.detail;
    EXPECT_EQ(resultSet(), before);
    EXPECT_TRUE(temporaries().empty());
}

// countFileSize and similarityFileSize must equal the files exactly. percentFileBound may exceed
// PERCENT.csv by at most 2·u² bytes for u individuals. herdFileBound with the found templates is
// at least HERDS.csv, and with no templates at most HERDS.csv.
TEST_F(RunSafetyTest, ComputedResultSizesAreExactOrFromAbove) {
    // The sizes the free-space check works with, against the files runs write.
    struct Case {
        const char* spatial;
        const char* temporal;
    };
    for (const Case& c : {Case{"10", "50"}, Case{"10", "0"}, Case{"1000000", "20"}, Case{"3", "0"}}) {
        SCOPED_TRACE(std::string(c.spatial) + " " + c.temporal);
        settings.spatialText = c.spatial;
        settings.temporalText = c.temporal;
        ASSERT_TRUE(run().completed);
        const InputRead read = readInputFile(settings.inputPath, ".");
        const auto& individuals = read.table.individuals;
        // The matrices are rebuilt from the same input and thresholds the run used, so the size
        // functions see the run's own counts.
        const CountMatrix counts = scanAssociations(read.table, std::stoi(c.spatial));
        const auto qualifies = qualifyingIndividuals(counts);
        const auto frequency = associationFrequencies(similarityMatrix(counts, qualifies, std::stoi(c.temporal)));
        const auto templates = findTemplates(frequency);
        const std::uint64_t u = individuals.size();
        EXPECT_EQ(countFileSize(individuals, counts), fs::file_size(folder / "Kelvo1.csv"));
        EXPECT_EQ(similarityFileSize(individuals), fs::file_size(folder / "SIMILAR.csv"));
        const std::uint64_t percent = fs::file_size(folder / "PERCENT.csv");
        EXPECT_GE(percentFileBound(individuals, counts, qualifies), percent);
        EXPECT_LE(percentFileBound(individuals, counts, qualifies), percent + 2 * u * u);
        const std::uint64_t herds = fs::file_size(folder / "HERDS.csv");
        EXPECT_GE(herdFileBound(individuals, templates), herds);
        EXPECT_LE(herdFileBound(individuals, {}), herds);
    }
}

TEST_F(RunSafetyTest, AnInputCopyThatWouldFillTheDiskStopsWithItsFigures) {
    FaultyCalls calls;
    // 1000 free bytes stop even the input copy before its first byte, so the message reports 0
    // bytes copied and 1000 left.
    calls.free = 1000;
    RunOutcome outcome = run(&calls);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.detail, "cannot copy the input \"" + settings.inputPath.string() + "\" to \"" +
                                  (folder / "DUP.tmp").string() + "\": the device would be full (0 bytes copied, " +
                                  "1000 bytes left)");
}

// Devices and a folder are refused as inputs with a message saying which they are. The earlier
// UNIQUE.TMP stays the only entry, so nothing was created or removed.
TEST_F(RunSafetyTest, InputsThatAreNoFilesAreRefusedBeforeAnythingIsTouched) {
    writeFile(folder / "UNIQUE.TMP", "earlier");
    struct Case {
        fs::path input;
        std::string detail;
    };
    const Case cases[] = {
        {"/dev/zero", "the input \"/dev/zero\" is a device, not a file"},
        {"/dev/null", "the input \"/dev/null\" is a device, not a file"},
        {inputFolder->path(), "the input \"" + inputFolder->path().string() + "\" is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.string());
        settings.inputPath = c.input;
        RunOutcome outcome = run();
        EXPECT_EQ(outcome.detail, c.detail);
        EXPECT_EQ(listFolder(folder.path()), Lines{"UNIQUE.TMP"});
    }
}

TEST_F(RunSafetyTest, ControlCharactersOfThePathAreShownEscaped) {
    // The name holds CR, LF and ESC bytes. The log must show them as \x0d, \x0a and \x1b and
    // contain no raw ESC.
    const fs::path odd = *inputFolder / "a\r\nAssociation routines completed at \x1b[2J.csv";
    writeFile(odd, exampleInput());
    settings.inputPath = odd;
    RunOutcome outcome = run();
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    const std::string log = readFile(folder / base::kRunLogFile);
    EXPECT_NE(log.find("using " + inputFolder->path().string() +
                       "/a\\x0d\\x0aAssociation routines completed at \\x1b[2J.csv\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\x1b"), std::string::npos);

    // A malformed input makes the run fail with the odd path in its detail, and that detail must
    // hold no raw CR, LF or ESC either.
    writeFile(odd, "ID,Date,ID2,X,Y\r\nx,1,1,1,1\r\n");
    outcome = run();
    EXPECT_EQ(outcome.detail.find_first_of("\r\n\x1b"), std::string::npos) << outcome.detail;
}

TEST_F(RunSafetyTest, StopIsHeardWhileTheInputIsCopied) {
    // The first question comes before the thresholds are read, the second from the copy.
    struct StoppingAtTheCopy : RecordingHost {
        int asked = 0;
        // Answers false to the first question and true from the second on.
        bool stopRequested() override { return ++asked >= 2; }
    } stopping;
    RunOutcome outcome = RunAnalysis(settings, stopping);
    EXPECT_EQ(outcome.cause, base::Cause::Cancelled);
    EXPECT_EQ(outcome.detail, "the run was stopped");
    EXPECT_EQ(stopping.asked, 2);
    // The stop leaves no UNIQUE.TMP in the working folder.
    EXPECT_FALSE(fs::exists(folder / "UNIQUE.TMP"));
}

}  // namespace
}  // namespace kelvo::analysis
