/*
 * Tests saveCopies, which copies a run's four result files (Kelvo1.csv, PERCENT.csv, HERDS.csv and
 * SIMILAR.csv) to a base name with the extensions .mtx, .pct, .hrd and .sim. It also tests
 * earlierCopies, which lists the copies already present under a base name. The fixture writes the
 * four sources and records the folder listing, so each test can check what was left behind. Saving
 * is all or nothing: a name taken by a folder or link, a missing source, an unusable target
 * folder, an earlier copy under Keep, or a failed write leaves no new copy and any older copy
 * unchanged. Causes quote paths and escape control characters through base::shownPath.
 */
#include "analysis/result_copies.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace kelvo;

namespace {

namespace fs = std::filesystem;
using testing_support::listFolder;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

/// A folder holding the four result files of a run, each with its own content; the
/// similarity file is larger than the copy buffer and holds every byte value.
class SaveCopiesTest : public ::testing::Test {
protected:
    SaveCopiesTest() {
        writeFile(folder / "Kelvo1.csv", "counts\r\n");
        writeFile(folder / "PERCENT.csv", "percent\r\n");
        writeFile(folder / "HERDS.csv", "herds\r\n");
        std::string similar;
        // 3,000,000 bytes is three times the 1,000,000-byte file size limit set in
        // AFailedWriteLeavesOlderCopiesAndNoTemporaryFile, so this copy is the one that limit
        // stops.
        for (int i = 0; i < 3'000'000; ++i) similar += static_cast<char>(i % 256);
        writeFile(folder / "SIMILAR.csv", similar);
        // The listing is taken once the sources exist; tests add the names they expect to it and
        // compare.
        before = listFolder(folder.path());
    }

    /// Each copy's content as the run's file it is taken from, in copy order.
    std::vector<std::string> sources() const {
        return {readFile(folder / "Kelvo1.csv"), readFile(folder / "PERCENT.csv"), readFile(folder / "HERDS.csv"),
                readFile(folder / "SIMILAR.csv")};
    }

    // Wraps a path in double quotes, the form the causes use for paths without control characters.
    static std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

    TempFolder folder;
    std::vector<std::string> before;
};

// An older run.pct is present, so Replace must overwrite it rather than refuse.
TEST_F(SaveCopiesTest, AllFourCopiesAreByteIdenticalAndNothingElseStays) {
    writeFile(folder / "run.pct", "an older copy");
    analysis::SaveOutcome outcome = analysis::saveCopies(folder.path(), "run", analysis::EarlierCopies::Replace);
    // The cause is streamed so that a failure shows why saving was refused.
    ASSERT_TRUE(outcome.saved) << outcome.cause;
    const std::array<fs::path, 4> expected = {folder / "run.mtx", folder / "run.pct", folder / "run.hrd",
                                              folder / "run.sim"};
    // The copies come back in the fixed order .mtx, .pct, .hrd, .sim, the same order in which
    // sources() reads the run's files.
    EXPECT_EQ(outcome.copies, expected);
    std::vector<std::string> copies;
    for (const fs::path& copy : expected) copies.push_back(readFile(copy));
    EXPECT_EQ(copies, sources());
    std::vector<std::string> names = before;
    names.insert(names.end(), {"run.hrd", "run.mtx", "run.pct", "run.sim"});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listFolder(folder.path()), names);  // no temporary file left
}

TEST_F(SaveCopiesTest, SourcesAreFoundWhateverTheirLetterCase) {
    // Only the letter case changes, so the source lookup must ignore case.
    fs::rename(folder / "HERDS.csv", folder / "herds.CSV");
    fs::rename(folder / "Kelvo1.csv", folder / "KELVO1.csv");
    // An empty base gives copies named by their extension alone, such as ".hrd".
    analysis::SaveOutcome outcome =
        analysis::saveCopies(folder.path(), "", analysis::EarlierCopies::Keep);  // a typed ".old" leaves no base
    ASSERT_TRUE(outcome.saved) << outcome.cause;
    EXPECT_EQ(readFile(folder / ".hrd"), readFile(folder / "herds.CSV"));
    EXPECT_EQ(readFile(folder / ".mtx"), readFile(folder / "KELVO1.csv"));
}

TEST_F(SaveCopiesTest, CopiesGoIntoAnExistingSubFolder) {
    fs::create_directory(folder / "runs");
    // A slash in the base puts the copies into that sub-folder, which must already exist; the
    // folder is not created (see AFolderThatCannotHoldTheCopiesIsNamed).
    analysis::SaveOutcome outcome = analysis::saveCopies(folder.path(), "runs/may", analysis::EarlierCopies::Keep);
    ASSERT_TRUE(outcome.saved) << outcome.cause;
    EXPECT_EQ(outcome.copies[3], folder / "runs" / "may.sim");
    EXPECT_EQ(listFolder(folder / "runs"), (std::vector<std::string>{"may.hrd", "may.mtx", "may.pct", "may.sim"}));
    EXPECT_EQ(readFile(folder / "runs" / "may.sim"), readFile(folder / "SIMILAR.csv"));
}

TEST_F(SaveCopiesTest, NameTakenByAFolderSavesNothing) {
    // Whichever copy's name is taken, no copy is made, not even those before it.
    for (const char* extension : {".mtx", ".hrd", ".sim"}) {
        SCOPED_TRACE(extension);
        const fs::path inTheWay = folder / (std::string("run") + extension);
        fs::create_directory(inTheWay);
        writeFile(inTheWay / "kept", "k");
        analysis::SaveOutcome outcome = analysis::saveCopies(folder.path(), "run", analysis::EarlierCopies::Keep);
        EXPECT_FALSE(outcome.saved);
        EXPECT_FALSE(outcome.sourceMissing);
        EXPECT_EQ(outcome.cause, quoted(inTheWay) + " is a folder");
        std::vector<std::string> names = before;
        names.push_back(inTheWay.filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listFolder(folder.path()), names);
        EXPECT_EQ(listFolder(inTheWay), std::vector<std::string>{"kept"});
        // The blocking folder is removed so that the next extension starts from the fixture's
        // listing.
        fs::remove_all(inTheWay);
    }
}

TEST_F(SaveCopiesTest, AFolderThatCannotHoldTheCopiesIsNamed) {
    writeFile(folder / "notes", "a file");
    struct Case {
        std::string base;
        std::string cause;
    };
    // The cause names the first folder on the path that is missing, not the deepest: both "sub/x"
    // and "sub/deeper/x" report "sub". A newline in a folder name is shown as \x0a.
    const std::vector<Case> cases = {
        {"sub/x", "the folder " + quoted(folder / "sub") + " does not exist"},
        {"sub/deeper/x", "the folder " + quoted(folder / "sub") + " does not exist"},
        {"notes/x", quoted(folder / "notes") + " is not a folder"},
        {"line\nbreak/x", "the folder \"" + (folder / "line").string() + "\\x0abreak\" does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        analysis::SaveOutcome outcome = analysis::saveCopies(folder.path(), c.base, analysis::EarlierCopies::Keep);
        EXPECT_FALSE(outcome.saved);
        EXPECT_FALSE(outcome.sourceMissing);
        EXPECT_EQ(outcome.cause, c.cause);
        std::vector<std::string> names = before;
        names.push_back("notes");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listFolder(folder.path()), names);
    }
}

TEST_F(SaveCopiesTest, AMissingResultFileSavesNothing) {
    writeFile(folder / "run.sim", "older");
    fs::remove(folder / "HERDS.csv");
    analysis::SaveOutcome outcome = analysis::saveCopies(folder.path(), "run", analysis::EarlierCopies::Keep);
    EXPECT_FALSE(outcome.saved);
    EXPECT_TRUE(outcome.sourceMissing);
    // The cause pairs the quoted source path with the system's error text. sourceMissing wins even
    // though run.sim also exists under Keep.
    EXPECT_EQ(outcome.cause, quoted(folder / "HERDS.csv") + ": No such file or directory");
    EXPECT_FALSE(fs::exists(folder / "run.mtx"));
    EXPECT_FALSE(fs::exists(folder / "run.pct"));
    // The earlier run.sim is untouched, and no copy is made of the sources that did exist.
    EXPECT_EQ(readFile(folder / "run.sim"), "older");
}

TEST_F(SaveCopiesTest, ASymbolicLinkAtATargetNameIsRefusedAndNothingIsWritten) {
    TempFolder elsewhere;
    writeFile(elsewhere / "victim", "not to be touched");
    // A link at the .pct name points to a file in another folder; the copy must not write through
    // it or replace it.
    fs::create_symlink(elsewhere / "victim", folder / "run.pct");
    const std::vector<std::string> names = listFolder(folder.path());
    analysis::SaveOutcome outcome = analysis::saveCopies(folder.path(), "run", analysis::EarlierCopies::Keep);
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.cause,
              "cannot replace \"" + (folder / "run.pct").string() + "\": it is a link; choose another name");
    // An equal listing shows that no copy and no temporary file was made beside the link.
    EXPECT_EQ(listFolder(folder.path()), names);
    EXPECT_TRUE(fs::is_symlink(folder / "run.pct"));
    EXPECT_EQ(readFile(elsewhere / "victim"), "not to be touched");
    EXPECT_EQ(listFolder(elsewhere.path()), std::vector<std::string>{"victim"});
}

TEST_F(SaveCopiesTest, AFailedWriteLeavesOlderCopiesAndNoTemporaryFile) {
    // The similarity file, copied last, outgrows the file size limit: the three copies
    // written before it are removed and the older copies stay as they were.
    for (const char* name : {"run.mtx", "run.pct", "run.hrd", "run.sim"}) writeFile(folder / name, "older");
    const std::vector<std::string> withOlder = listFolder(folder.path());
    // With SIGXFSZ ignored, going past the limit makes the write fail with "File too large"
    // instead of ending the test process. The old limit is restored right after the call.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 1,000,000 bytes lets the three small copies through and stops the 3,000,000-byte similarity
    // copy part way.
    small.rlim_cur = 1'000'000;
    setrlimit(RLIMIT_FSIZE, &small);
    analysis::SaveOutcome outcome = analysis::saveCopies(folder.path(), "run", analysis::EarlierCopies::Replace);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.cause, "cannot write " + quoted(folder / "run.sim") + ": File too large");
    // An equal listing shows that no temporary file remains.
    EXPECT_EQ(listFolder(folder.path()), withOlder);
    for (const char* name : {"run.mtx", "run.pct", "run.hrd", "run.sim"}) EXPECT_EQ(readFile(folder / name), "older");
}

TEST_F(SaveCopiesTest, AnEarlierCopyIsKeptUnlessReplacingWasAgreed) {
    // Whichever of the four names is taken, Keep writes nothing and leaves that file as it
    // was; Replace then puts all four copies in place.
    for (const char* extension : {".mtx", ".pct", ".hrd", ".sim"}) {
        SCOPED_TRACE(extension);
        const fs::path earlier = folder / (std::string("run") + extension);
        writeFile(earlier, "from another run");
        const std::vector<std::string> names = listFolder(folder.path());
        // Keep refuses and sets copyExists, naming the earlier file in the cause; the listing and
        // the file's content stay as they were.
        analysis::SaveOutcome kept = analysis::saveCopies(folder.path(), "run", analysis::EarlierCopies::Keep);
        EXPECT_FALSE(kept.saved);
        EXPECT_TRUE(kept.copyExists);
        EXPECT_FALSE(kept.sourceMissing);
        EXPECT_EQ(kept.cause, quoted(earlier) + " exists and was not replaced");
        EXPECT_EQ(listFolder(folder.path()), names);
        EXPECT_EQ(readFile(earlier), "from another run");

        analysis::SaveOutcome replaced = analysis::saveCopies(folder.path(), "run", analysis::EarlierCopies::Replace);
        ASSERT_TRUE(replaced.saved) << replaced.cause;
        EXPECT_FALSE(replaced.copyExists);
        std::vector<std::string> copies;
        for (const fs::path& copy : replaced.copies) copies.push_back(readFile(copy));
        EXPECT_EQ(copies, sources());
        // Removing the four copies returns the folder to the fixture's state for the next
        // extension.
        for (const fs::path& copy : replaced.copies) fs::remove(copy);
    }
}

TEST_F(SaveCopiesTest, EarlierCopiesTellWhetherTheyHoldTheseResults) {
    // run.mtx matches its source byte for byte. run.pct matches too but is dated 50 hours back.
    // run.sim has the source's size but differs in its last byte. run.hrd is a link. sameAsResult
    // must therefore compare content rather than size alone, and modified must give each file's
    // own time.
    writeFile(folder / "run.mtx", readFile(folder / "Kelvo1.csv"));
    writeFile(folder / "run.pct", "percent\r\n");
    fs::last_write_time(folder / "run.pct", fs::file_time_type::clock::now() - std::chrono::hours(50));
    std::string similar = readFile(folder / "SIMILAR.csv");
    similar.back() = 'x';  // the same size, one byte apart
    writeFile(folder / "run.sim", similar);
    TempFolder elsewhere;
    writeFile(elsewhere / "herds", "herds\r\n");
    fs::create_symlink(elsewhere / "herds", folder / "run.hrd");

    const std::vector<analysis::EarlierCopy> found = analysis::earlierCopies(folder.path(), "run");
    ASSERT_EQ(found.size(), 3U);  // the link is no copy to replace
    EXPECT_EQ(found[0].path, folder / "run.mtx");
    EXPECT_TRUE(found[0].sameAsResult);
    EXPECT_EQ(found[1].path, folder / "run.pct");
    EXPECT_TRUE(found[1].sameAsResult);
    EXPECT_EQ(found[2].path, folder / "run.sim");
    EXPECT_FALSE(found[2].sameAsResult);
    const std::time_t now = std::time(nullptr);
    // 600 seconds of slack covers the time between writing the files and reading the clock.
    EXPECT_NEAR(static_cast<double>(found[0].modified), static_cast<double>(now), 600.0);
    EXPECT_NEAR(static_cast<double>(found[1].modified), static_cast<double>(now - 50 * 3600), 600.0);
    EXPECT_TRUE(analysis::earlierCopies(folder.path(), "other").empty());
}

TEST(ShownPath, ControlCharactersAreEscaped) {
    // Tab, DEL and byte 0x01 each become a \x escape with two lowercase hex digits inside the
    // quotes.
    EXPECT_EQ(base::shownPath("/data/a\tb\x7f\x01.mtx"), "\"/data/a\\x09b\\x7f\\x01.mtx\"");
    EXPECT_EQ(base::shownPath("/data/\xc3\xa9t\xc3\xa9"),
              "\"/data/\xc3\xa9t\xc3\xa9\"");  // letters stay
}

}  // namespace
