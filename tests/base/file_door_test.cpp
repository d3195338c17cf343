// The one way files are written: targets refused before anything is written, sets of new
// files put in place across folders all or nothing under a fault at any call, a kill at
// any call leaving each folder whole for the next command, and temporaries of commands
// still running left alone.

#include "base/file_door.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/error.h"
#include "tests/support/faulty_calls.h"
#include "tests/support/test_support.h"

namespace kelvo::base {
namespace {

using testing_support::FaultyCalls;
using testing_support::listFolder;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

// Lists the names in a folder that carry the program's temporary prefix; the tests expect none
// once a set is committed, has failed or has been recovered.
Lines temporariesIn(const fs::path& folder) {
    Lines found;
    for (const std::string& name : listFolder(folder)) {
        if (name.starts_with(base::kTemporaryPrefix)) found.push_back(name);
    }
    return found;
}

// Returns the message of a base::Error thrown by the action, or an empty string when it returns
// normally; other exceptions pass through.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const base::Error& e) {
        return e.what();
    }
    return "";
}

// A hard link gives the input a second name, the symlink points at a file never made, and a FIFO
// and an existing file complete the targets check must refuse.
TEST(FileDoor, RefusesATargetThatWouldDestroyOrMixFilesBeforeAnythingIsWritten) {
    TempFolder here;
    writeFile(here / "in.csv", "the input\n");
    ASSERT_EQ(::link((here / "in.csv").c_str(), (here / "second-name.csv").c_str()), 0);
    fs::create_directory(here / "run");
    writeFile(here / "run" / "Kelvo1.log", "log\n");
    fs::create_directory(here / "a-folder");
    fs::create_symlink(here / "elsewhere.txt", here / "a-link.svg");
    ASSERT_EQ(::mkfifo((here / "a-pipe.csv").c_str(), 0600), 0);
    writeFile(here / "taken.csv", "earlier\n");

    struct Case {
        const char* what;
        Lines targets;
        const char* existsText;
        std::string expected;
    };
    const std::string at = here.path().string();
    // Matching against the input and the run's files ignores letter case, as IN.csv and
    // run/kelvo1.CSV show, and a hard link is caught as the input too; a non-empty existsText
    // makes an existing target a refusal with that text.
    const Case cases[] = {
        {"the input", {"in.csv"}, "", "the plot \"" + at + "/in.csv\" is the input; choose another name for it"},
        {"the input in other letters", {"IN.csv"}, "", "is the input; choose another name for it"},
        {"the input under a second name", {"second-name.csv"}, "", "is the input; choose another name for it"},
        {"a file of the run", {"run/kelvo1.CSV"}, "", "would replace \"Kelvo1.csv\" of the run; choose another name"},
        {"the run log", {"run/Kelvo1.log"}, "", "would replace \"Kelvo1.log\" of the run"},
        {"two targets on one name",
         {"x.svg", "X.svg"},
         "",
         "the plot \"" + at + "/X.svg\" is also the plot; choose two names"},
        {"a folder", {"a-folder"}, "", "cannot replace \"" + at + "/a-folder\": it is a folder"},
        {"a link", {"a-link.svg"}, "", "cannot replace \"" + at + "/a-link.svg\": it is a link"},
        {"a pipe", {"a-pipe.csv"}, "", "cannot replace \"" + at + "/a-pipe.csv\": it is a pipe"},
        {"no file name", {"run/.."}, "", "it names a folder, not a file"},
        {"a missing folder", {"missing/x.svg"}, "", "cannot read the folder \"" + at + "/missing\""},
        {"an existing file not to be replaced", {"taken.csv"}, "taken.csv exists", "taken.csv exists"},
        // A later command would remove them as temporaries left behind.
        {"a name like a part",
         {".kelvo-part-a8Zq3x"},
         "",
         "names beginning with \".kelvo-\" are kept for the program's temporary files; choose another name"},
        {"a name like a journal", {".kelvo-journal-abcdef"}, "", "are kept for the program's temporary files"},
        {"a name like a kept file", {".kelvo-keep-x.csv"}, "", "are kept for the program's temporary files"},
    };
    const Lines before = listFolder(here.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh door, so no plan carries over; each case must fail in check, and
        // the unchanged listing and contents afterwards show nothing was written.
        base::FileDoor door;
        door.protectInput(here / "in.csv", "input");
        door.protectRunFolder(here / "run");
        for (const std::string& target : c.targets) door.plan(here / target, "plot", c.existsText);
        const std::string failure = failureOf([&] { door.check(); });
        EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
    }
    EXPECT_EQ(listFolder(here.path()), before);
    EXPECT_EQ(readFile(here / "in.csv"), "the input\n");
    EXPECT_EQ(readFile(here / "run" / "Kelvo1.log"), "log\n");
}

/// Three targets in two folders, two of them over earlier files.
class FileDoorSetTest : public ::testing::Test {
protected:
    // one.csv and two.csv start with earlier contents and three.svg starts missing, so commit both
    // replaces and creates.
    FileDoorSetTest() {
        fs::create_directory(root / "a");
        fs::create_directory(root / "b");
        targets = {root / "a" / "one.csv", root / "b" / "two.csv", root / "b" / "three.svg"};
        writeFile(targets[0], "earlier one\n");
        writeFile(targets[1], "earlier two\n");
    }

    // Uses the door in the order every test here does: plan every target, check, create and fill
    // each part by index, then commit.
    void write(base::SystemCalls& calls) {
        base::FileDoor door(calls);
        for (const fs::path& target : targets) door.plan(target, "file");
        door.check();
        for (std::size_t k = 0; k < targets.size(); ++k) {
            base::FileDoor::Part part = door.create(k);
            base::OutputFile file(part.folder, std::move(part.file));
            file.write("new " + targets[k].filename().string() + "\n");
            file.close();
        }
        door.commit();
    }

    /// What the three targets hold; "-" for a missing one.
    Lines contents() const {
        Lines texts;
        for (const fs::path& target : targets) texts.push_back(fs::exists(target) ? readFile(target) : "-");
        return texts;
    }

    // Restores the starting state between iterations, so each faulted or killed write starts
    // alike.
    void putBack() {
        writeFile(targets[0], "earlier one\n");
        writeFile(targets[1], "earlier two\n");
        fs::remove(targets[2]);
    }

    Lines allTemporaries() const {
        Lines found = temporariesIn(root / "a");
        for (const std::string& name : temporariesIn(root / "b")) found.push_back(name);
        return found;
    }

    TempFolder root;
    std::vector<fs::path> targets;
    const Lines earlier = {"earlier one\n", "earlier two\n", "-"};
    const Lines newer = {"new one.csv\n", "new two.csv\n", "new three.svg\n"};
};

TEST_F(FileDoorSetTest, AStopAskedBeforeTheFilesGoIntoPlaceLeavesTheEarlierOnes) {
    bool stop = false;
    // The stop callback is consulted at commit; setting it only after every part is written shows
    // that a stop this late still keeps the earlier files.
    base::FileDoor door(base::systemCalls(), [&] { return stop; });
    for (const fs::path& target : targets) door.plan(target, "file");
    door.check();
    for (std::size_t k = 0; k < targets.size(); ++k) {
        base::FileDoor::Part part = door.create(k);
        base::OutputFile file(part.folder, std::move(part.file));
        file.write("new\n");
        file.close();
    }
    stop = true;
    const std::string failure = failureOf([&] { door.commit(); });
    EXPECT_EQ(failure, "the run was stopped");
    EXPECT_EQ(contents(), earlier);
}

TEST_F(FileDoorSetTest, AFailedWriteNamesTheFileAskedForNotItsTemporary) {
    // Every write fails with ENOSPC, so the first file write fails, and its message must give the
    // target's path rather than its temporary's name.
    struct FullDevice : base::SystemCalls {
        ssize_t write(int, const void*, std::size_t) override {
            errno = ENOSPC;
            return -1;
        }
    } full;
    base::FileDoor door(full);
    for (const fs::path& target : targets) door.plan(target, "file");
    door.check();
    const std::string failure = failureOf([&] {
        base::FileDoor::Part part = door.create(1);
        base::OutputFile file(part.folder, std::move(part.file));
        file.write("new\n");
        file.close();
    });
    EXPECT_EQ(failure, "cannot write \"" + targets[1].string() + "\": No space left on device");
}

TEST_F(FileDoorSetTest, AFaultAtAnyCallLeavesTheEarlierFilesOrPutsAllNewOnes) {
    for (const char* kind : {"open", "write", "fsync", "close", "rename", "link", "unlink"}) {
        // Fails the k-th call of one kind, raising k until a run never reaches a k-th call, so
        // every call of that kind gets tried; 100 bounds the loop.
        for (int k = 1;; ++k) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(k));
            FaultyCalls calls;
            calls.kind = kind;
            calls.failAt = k;
            const std::string failure = failureOf([&] { write(calls); });
            // No error means either no fault was reached or the fault hit an unlink after every
            // file was in place; the new files must then stand, whereas a reported failure must
            // leave the earlier ones.
            if (failure.empty()) {
                EXPECT_EQ(contents(), newer);
                // A second name that could not be removed once all was in place goes with
                // the next command into the folder.
                for (const char* name : {"a", "b"}) {
                    base::RunFolder folder(root / name, base::systemCalls());
                    base::recoverFolder(folder);
                }
            } else {
                EXPECT_TRUE(calls.faulted());
                EXPECT_EQ(contents(), earlier) << failure;
            }
            EXPECT_EQ(allTemporaries(), Lines{});
            putBack();
            if (!calls.faulted()) break;
            ASSERT_LT(k, 100);
        }
    }
}

TEST_F(FileDoorSetTest, AfterAKillAtAnyCallEachFolderHoldsOneWholeSet) {
    for (const char* kind : {"open", "write", "fsync", "close", "rename", "link", "unlink"}) {
        for (int k = 1; k < 100; ++k) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(k));
            // Kills the write at the k-th call of the kind; killed stays false once k passes the
            // number of such calls, which ends the loop.
            const bool killed = testing_support::runKilledAt(kind, k, [&](FaultyCalls& calls) {
                                    write(calls);
                                    return true;
                                }) == testing_support::KillOutcome::Killed;
            // What the next command to write there finds.
            for (const char* name : {"a", "b"}) {
                base::RunFolder folder(root / name, base::systemCalls());
                base::recoverFolder(folder);
            }
            EXPECT_EQ(allTemporaries(), Lines{});
            // Each folder alone must hold a whole set: a's one.csv old or new, and b's two files
            // both old or both new, though a and b may differ.
            const Lines now = contents();
            EXPECT_TRUE(now[0] == earlier[0] || now[0] == newer[0]) << now[0];
            const Lines folderB(now.begin() + 1, now.end());
            EXPECT_TRUE(folderB == Lines(earlier.begin() + 1, earlier.end()) ||
                        folderB == Lines(newer.begin() + 1, newer.end()))
                << folderB[0] << folderB[1];
            putBack();
            if (!killed) break;
        }
    }
}

// Leaves part 0 written but uncommitted, then adds a leftover temporary; recovery must remove the
// leftover yet keep the live part, which is why one temporary remains.
TEST_F(FileDoorSetTest, RecoveryLeavesTheTemporariesOfACommandStillWriting) {
    base::FileDoor door;
    for (const fs::path& target : targets) door.plan(target, "file");
    door.check();
    base::FileDoor::Part part = door.create(std::size_t{0});
    base::OutputFile file(part.folder, std::move(part.file));
    file.write("new one.csv\n");
    file.close();
    // A left-over of a command that ended without clearing up.
    writeFile(root / "a" / ".kelvo-part-ABCDEF", "left over");
    base::RunFolder folder(root / "a", base::systemCalls());
    base::recoverFolder(folder);
    EXPECT_EQ(temporariesIn(root / "a").size(), 1u);
    EXPECT_FALSE(fs::exists(root / "a" / ".kelvo-part-ABCDEF"));
    for (std::size_t k = 1; k < targets.size(); ++k) {
        base::FileDoor::Part more = door.create(k);
        base::OutputFile other(more.folder, std::move(more.file));
        other.write(newer[k]);
        other.close();
    }
    // The door still commits after recovery has run beside it.
    door.commit();
    EXPECT_EQ(contents(), newer);
    EXPECT_EQ(allTemporaries(), Lines{});
}

TEST_F(FileDoorSetTest, AFolderHeldByAnotherCommandIsWaitedForAndAStopIsHeard) {
    // Holds an exclusive flock on folder b through another descriptor, as another command would.
    const int held = ::open((root / "b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    bool stop = false;
    int asked = 0;
    // The first three asks return false; the fourth sets stop and returns true, so commit keeps
    // waiting and asking until then.
    base::FileDoor door(base::systemCalls(), [&] { return ++asked > 3 && (stop = true); });
    for (const fs::path& target : targets) door.plan(target, "file");
    door.check();
    for (std::size_t k = 0; k < targets.size(); ++k) {
        base::FileDoor::Part part = door.create(k);
        base::OutputFile file(part.folder, std::move(part.file));
        file.write(newer[k]);
        file.close();
    }
    // commit must give up with Cancelled rather than write into the held folder, leaving the
    // earlier files and no temporaries.
    try {
        door.commit();
        ADD_FAILURE() << "committed into a folder another command holds";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::Cancelled) << e.what();
    }
    ::close(held);
    EXPECT_TRUE(stop);
    EXPECT_EQ(contents(), earlier);
    EXPECT_EQ(allTemporaries(), Lines{});
}

TEST_F(FileDoorSetTest, NamesWithSpacesAndControlsComeBackFromAJournal) {
    // Names with a space, a percent sign followed by two characters, and a newline must come back
    // unchanged from the journal for recovery to find the files.
    targets = {root / "a" / "one two%41.csv", root / "b" / "line\nend.csv", root / "b" / "three.svg"};
    putBack();
    // The first unlink comes once every file is in place: a journal is left.
    ASSERT_EQ(testing_support::runKilledAt("unlink", 1,
                                           [&](FaultyCalls& calls) {
                                               write(calls);
                                               return true;
                                           }),
              testing_support::KillOutcome::Killed);
    for (const char* name : {"a", "b"}) {
        base::RunFolder folder(root / name, base::systemCalls());
        base::recoverFolder(folder);
    }
    // Recovery from the journal left by the kill restores the earlier files, even though all the
    // new ones were in place.
    EXPECT_EQ(contents(), earlier);
    EXPECT_EQ(allTemporaries(), Lines{});
}

}  // namespace
}  // namespace kelvo::base
