/*
 * Replaces a run folder's result files as one set, with an on-disk journal so that an interrupted
 * replacement can be undone. New results are written as temporary "part" files, and extra files
 * may go to other folders. commit checks the names, keeps the earlier files under temporary "keep"
 * names, opens the run log and writes a journal of this plan. It then renames the parts into
 * place, appends a record to the log and removes the journal. Any failure, or destruction before
 * commit, rolls back through the same plan, and recoverFolder replays leftover journals and clears
 * stray temporaries.
 */
#include "result_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "error.h"

namespace analysis {

/// What a journal holds: the run log as it was, the new files under their temporary
/// names with the names they go to, and the earlier files under their second names.
struct JournalPlan {
    // The log's name as it stands in the folder; it is matched to kRunLogFile without regard to
    // letter case.
    std::string logName;
    bool logExisted = false;
    // The log's size before the record was appended, to which a rollback cuts it back.
    off_t logSize = 0;
    // Pairs of a temporary part name and the result name it goes to.
    std::vector<std::pair<std::string, std::string>> parts;
    // Pairs of a keep name and the earlier file's name it returns to.
    std::vector<std::pair<std::string, std::string>> kept;
};

namespace {

// A journal whose first line differs from this is refused by parseJournal.
constexpr std::string_view kJournalHead = "kelvo journal 1";
constexpr std::string_view kPartKind = "part";
constexpr std::string_view kKeepKind = "keep";
constexpr std::string_view kJournalKind = "journal";

// Result names are compared without regard to letter case.
bool isResultName(std::string_view name) {
    for (const ResultFileName& file : kResultFiles) {
        if (equalIgnoringCase(name, file.name)) return true;
    }
    return false;
}

// The text has the form "log <name> <size>" or "log <name> absent", then one "part" or "keep" line
// per pair, and ends with "end", which parseJournal needs in order to accept the journal.
std::string journalText(const JournalPlan& plan) {
    std::string text(kJournalHead);
    text += "\nlog " + plan.logName + " " + (plan.logExisted ? std::to_string(plan.logSize) : "absent") + "\n";
    for (const auto& [link, name] : plan.parts) text += "part " + link + " " + name + "\n";
    for (const auto& [link, name] : plan.kept) text += "keep " + link + " " + name + "\n";
    text += "end\n";
    return text;
}

/// Reads a journal back; none when it is incomplete or names anything a run never makes.
std::optional<JournalPlan> parseJournal(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kJournalHead) return std::nullopt;
    JournalPlan plan;
    bool ended = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what, first, second;
        // A missing word is left empty, so a short line fails the tests below.
        words >> what >> first >> second;
        // Nothing after "end" is read; without an "end" line the journal counts as incomplete.
        if (what == "end") {
            ended = true;
            break;
        }
        // Only the run log's own name is accepted, so a journal can only ever cut back that one
        // file.
        if (what == "log" && equalIgnoringCase(first, kRunLogFile)) {
            plan.logName = first;
            plan.logExisted = second != "absent";
            if (plan.logExisted) {
                // The size must consist of digits only; an empty size is refused here.
                if (second.empty() || second.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
                plan.logSize = static_cast<off_t>(std::stoll(second));
            }
        } else if (what == "part" && RunFolder::isTemporaryName(first, kPartKind) && isResultName(second)) {
            plan.parts.emplace_back(first, second);
        } else if (what == "keep" && RunFolder::isTemporaryName(first, kKeepKind) && isResultName(second)) {
            plan.kept.emplace_back(first, second);
        } else {
            return std::nullopt;
        }
    }
    // A journal also needs a log line; one that holds only parts and keeps is refused.
    if (!ended || plan.logName.empty()) return std::nullopt;
    return plan;
}

/// Takes the run log back to what the plan says it was: cut to its earlier size, or
/// removed when there was none.
void restoreLog(RunFolder& folder, const JournalPlan& plan) noexcept {
    auto status = folder.entryStatus(plan.logName);
    // A missing entry, or one that is not a regular file, is left untouched.
    if (!status || !S_ISREG(status->st_mode)) return;
    if (!plan.logExisted) {
        folder.unlink(plan.logName);
        return;
    }
    // A log no longer than its recorded size was not appended to. If 1000 bytes were recorded and
    // 1040 are found, the 40 appended bytes are cut off.
    if (status->st_size <= plan.logSize) return;
    // O_NOFOLLOW keeps a link at the log's name from being followed, and O_NONBLOCK keeps a FIFO
    // from blocking the open.
    int fd = ::openat(folder.fd(), plan.logName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    folder.calls().truncate(fd, plan.logSize);
    folder.calls().fsync(fd);
    ::close(fd);
}

/// Brings the earlier result set back. A part still under its temporary name never
/// moved; one that is gone stands under its result name, which goes unless an earlier
/// file comes back to it.
void restore(RunFolder& folder, const JournalPlan& plan) noexcept {
    for (const auto& [part, name] : plan.parts) {
        if (folder.entryStatus(part)) {
            folder.unlink(part);
            continue;
        }
        bool comesBack = false;
        // A name to which a kept file returns is left in place, because the rename below moves the
        // earlier file onto it.
        for (const auto& kept : plan.kept) comesBack = comesBack || kept.second == name;
        if (!comesBack) folder.unlink(name);
    }
    for (const auto& [link, name] : plan.kept) {
        // Kept files return only after the parts are cleared, so the earlier file ends up at its
        // name.
        folder.calls().renameAt(folder.fd(), link.c_str(), name.c_str());
        folder.unlink(link);  // still there when both names were already one file
    }
    folder.calls().fsync(folder.fd());
}

// Reads at most 64 KiB plus one buffer. A file that is missing or cannot be opened gives an empty
// text, which parseJournal refuses.
std::string readSmallFile(RunFolder& folder, const std::string& name) {
    int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[4096];
    ssize_t n;
    while (text.size() < (1 << 16) && (n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

}  // namespace

ResultSet::~ResultSet() {
    // A set that was never committed is undone when it goes out of scope.
    if (!mCommitted) rollBack();
}

NewFile ResultSet::createPart(ResultIndex which) {
    NewFile file = mFolder.createTemporary(kPartKind);
    // The part is recorded by result index, which is how plan() and moveIntoPlace find it.
    mParts[which] = file.name;
    return file;
}

// An extra file goes to a folder of its own, handled by its own RunFolder that shares the set's
// calls.
ResultSet::ExtraFile ResultSet::createExtra(const fs::path& target) {
    Extra extra;
    extra.name = target.filename().string();
    // A target with no file name, such as "out/" or "..", fails before anything is created.
    if (extra.name.empty() || extra.name == "." || extra.name == "..") {
        fail(Cause::FileIo, "cannot write \"" + shownText(target.string()) + "\": it names a folder, not a file");
    }
    // A bare file name goes to the current folder.
    extra.folder =
        std::make_unique<RunFolder>(target.has_parent_path() ? target.parent_path() : fs::path("."), mFolder.calls());
    NewFile file = extra.folder->createTemporary(kPartKind);
    extra.part = file.name;
    mExtras.push_back(std::move(extra));
    // The returned folder reference stays valid while mExtras grows, because each folder is held
    // through a unique_ptr.
    return {*mExtras.back().folder, std::move(file)};
}

// Every letter-case variant of each result name is checked, so a folder under any spelling fails
// before anything is moved.
void ResultSet::checkNamesFree() const {
    for (const ResultFileName& file : kResultFiles) {
        for (const std::string& variant : mFolder.caseVariants(file.name)) {
            auto status = mFolder.entryStatus(variant);
            if (status && S_ISDIR(status->st_mode)) {
                fail(Cause::FileIo, "cannot replace " + mFolder.describe(variant) + ": it is a folder");
            }
        }
    }
    const std::string log = mFolder.existingOrExact(kRunLogFile);
    auto status = mFolder.entryStatus(log);
    if (status && !S_ISREG(status->st_mode)) {
        fail(Cause::FileIo, "cannot append to " + mFolder.describe(log) + ": it is not a regular file");
    }
}

// The order matters. Earlier files are kept first so that the journal can name their keep links,
// and the journal is on disk before any part is renamed. A crash from there on leaves a journal
// that recoverFolder can undo.
void ResultSet::commit(const std::string& record) {
    try {
        checkNamesFree();
        keepEarlierSet();
        openLog();
        writeJournal();
        moveIntoPlace();
        appendRecord(record);
        // The new set and its record are in place once the journal is gone.
        if (!mFolder.unlink(mJournal)) mFolder.failFile("remove", mJournal, errno);
    } catch (...) {
        // The set is undone before the error goes on to the caller.
        rollBack();
        throw;
    }
    // From here the destructor no longer rolls back; the keep links and extra keeps are removed
    // without checking the results.
    mCommitted = true;
    mFolder.calls().fsync(mFolder.fd());
    for (const Kept& kept : mKept) mFolder.unlink(kept.link);
    for (const Extra& extra : mExtras) {
        if (!extra.kept.empty()) extra.folder->unlink(extra.kept);
    }
}

// Hard linking gives the earlier file a second name while it stays under its own. A taken
// temporary name is retried with a fresh one, up to 100 times.
std::string ResultSet::keepUnderSecondName(RunFolder& folder, const std::string& name) {
    for (int attempt = 0;; ++attempt) {
        const std::string link = RunFolder::temporaryName(kKeepKind);
        if (folder.calls().linkAt(folder.fd(), name.c_str(), link.c_str()) == 0) return link;
        int error = errno;
        if (error == EEXIST && attempt < 100) continue;
        // Where the file system has no second names (FAT), the earlier file is renamed.
        if (error == EOPNOTSUPP || error == EMLINK || error == EXDEV || error == EPERM) {
            // Renaming leaves the result name free, which moveIntoPlace fills anyway.
            if (folder.calls().renameAt(folder.fd(), name.c_str(), link.c_str()) == 0) return link;
            error = errno;
        }
        folder.failFile("keep the earlier", name, error);
    }
}

// Every case variant of every result name is kept, so a rollback can bring each back. An extra is
// kept only when something stands at its name.
void ResultSet::keepEarlierSet() {
    for (const ResultFileName& file : kResultFiles) {
        for (const std::string& variant : mFolder.caseVariants(file.name)) {
            mKept.push_back({keepUnderSecondName(mFolder, variant), variant});
        }
    }
    for (Extra& extra : mExtras) {
        auto status = extra.folder->entryStatus(extra.name);
        if (!status) continue;
        if (S_ISDIR(status->st_mode)) {
            fail(Cause::FileIo, "cannot replace " + extra.folder->describe(extra.name) + ": it is a folder");
        }
        extra.kept = keepUnderSecondName(*extra.folder, extra.name);
    }
}

void ResultSet::openLog() {
    mLogName = mFolder.existingOrExact(kRunLogFile);
    auto status = mFolder.entryStatus(mLogName);
    // When there is no log yet, appendRecord creates one later, and the journal records it as
    // absent.
    if (!status) return;
    if (!S_ISREG(status->st_mode)) {
        fail(Cause::FileIo, "cannot append to " + mFolder.describe(mLogName) + ": it is not a regular file");
    }
    mLogFd = mFolder.calls().openAt(mFolder.fd(), mLogName.c_str(),
                                    O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (mLogFd < 0) mFolder.failFile("open", mLogName, errno);
    struct stat info {};
    // The type is checked again on the open descriptor, because the entry may have changed between
    // the stat and the open.
    if (::fstat(mLogFd, &info) != 0) mFolder.failFile("append to", mLogName, errno);
    if (!S_ISREG(info.st_mode)) {
        fail(Cause::FileIo, "cannot append to " + mFolder.describe(mLogName) + ": it is not a regular file");
    }
    mLogExisted = true;
    mLogSize = info.st_size;
}

/// What the working folder's part of the set holds so far: the parts made and the earlier
/// files kept.
JournalPlan ResultSet::plan() const {
    JournalPlan plan;
    plan.logName = mLogName;
    plan.logExisted = mLogExisted;
    plan.logSize = mLogSize;
    // Only parts that were actually created are listed, so a rollback before all of them exist
    // undoes just those.
    for (std::size_t k = 0; k < kResultFiles.size(); ++k) {
        if (!mParts[k].empty()) plan.parts.emplace_back(mParts[k], kResultFiles[k].name);
    }
    for (const Kept& kept : mKept) plan.kept.emplace_back(kept.link, kept.name);
    return plan;
}

void ResultSet::writeJournal() {
    const JournalPlan plan = this->plan();
    // The journal gets a temporary name of its own, and the folder is synced so that it is on disk
    // before moveIntoPlace renames anything.
    NewFile file = mFolder.createTemporary(kJournalKind);
    mJournal = file.name;
    OutputFile journal(mFolder, std::move(file));
    journal.write(journalText(plan));
    journal.close();
    mFolder.sync();
}

void ResultSet::moveIntoPlace() {
    // Each part takes the exact result name. Every other letter-case variant is then removed,
    // leaving one file per result.
    for (std::size_t k = 0; k < kResultFiles.size(); ++k) {
        mFolder.rename(mParts[k], std::string(kResultFiles[k].name));
        mMoved[k] = true;
    }
    for (const ResultFileName& file : kResultFiles) {
        for (const std::string& variant : mFolder.caseVariants(file.name)) {
            if (variant != file.name && !mFolder.unlink(variant)) mFolder.failFile("replace", variant, errno);
        }
    }
    mFolder.sync();
    // Extras move only after the run folder is synced, and each extra's folder is synced
    // separately.
    for (Extra& extra : mExtras) {
        extra.folder->rename(extra.part, extra.name);
        extra.folder->sync();
    }
}

void ResultSet::appendRecord(const std::string& record) {
    if (!mLogExisted) {
        NewFile file = mFolder.createNew(mLogName);
        mLogFd = file.fd;
    }
    // The flag is set before writing, so a rollback cuts back even a partial record.
    mLogTouched = true;
    ssize_t written = mFolder.calls().write(mLogFd, record.data(), record.size());
    if (written < 0) mFolder.failFile("append to", mLogName, errno);
    // A short write fails too; for example, writing 300 of 512 bytes is reported with both
    // numbers.
    if (static_cast<std::size_t>(written) != record.size()) {
        fail(Cause::FileIo, "cannot append to " + mFolder.describe(mLogName) + ": only " + std::to_string(written) +
                                " of " + std::to_string(record.size()) + " bytes could be written (is the disk full?)");
    }
    // EINVAL means the file system keeps no data to flush.
    if (mFolder.calls().fsync(mLogFd) != 0 && errno != EINVAL) mFolder.failFile("append to", mLogName, errno);
    int fd = mLogFd;
    // mLogFd is cleared before closing, so rollBack never closes this descriptor a second time.
    mLogFd = -1;
    if (mFolder.calls().close(fd) != 0) mFolder.failFile("append to", mLogName, errno);
    // A newly created log needs its folder entry synced.
    if (!mLogExisted) mFolder.sync();
}

// Uses the same plan as the journal, so an in-process rollback undoes the same steps recoverFolder
// would. Failures along the way are ignored, because it also runs from the destructor.
void ResultSet::rollBack() noexcept {
    if (mLogFd >= 0) {
        mFolder.calls().close(mLogFd);
        mLogFd = -1;
    }
    const JournalPlan plan = this->plan();
    // The log is cut back only when this run appended to it.
    if (mLogTouched) restoreLog(mFolder, plan);
    restore(mFolder, plan);
    // Each extra is restored in its own folder, with a plan that holds just its part and its keep.
    for (const Extra& extra : mExtras) {
        JournalPlan own;
        own.parts.emplace_back(extra.part, extra.name);
        if (!extra.kept.empty()) own.kept.emplace_back(extra.kept, extra.name);
        restore(*extra.folder, own);
    }
    mExtras.clear();
    if (!mJournal.empty()) mFolder.unlink(mJournal);
    // Everything is cleared so that a second call, from the destructor after commit has thrown,
    // has nothing left to undo.
    mParts = {};
    mKept.clear();
    mJournal.clear();
    mLogTouched = false;
}

void recoverFolder(RunFolder& folder, const std::function<bool(const struct stat&)>& spare) {
    // Only regular files owned by the effective user, and not spared by `spare`, are touched.
    const uid_t user = ::geteuid();
    auto ours = [&](const std::string& name) {
        auto status = folder.entryStatus(name);
        return status && S_ISREG(status->st_mode) && status->st_uid == user && !(spare && spare(*status));
    };
    for (const std::string& name : folder.entries()) {
        if (!RunFolder::isTemporaryName(name, kJournalKind) || !ours(name)) continue;
        // A journal that cannot be parsed is removed without restoring anything.
        if (auto plan = parseJournal(readSmallFile(folder, name))) {
            restoreLog(folder, *plan);
            restore(folder, *plan);
        }
        if (!folder.unlink(name)) folder.failFile("remove", name, errno);
    }
    // The folder is listed again because the restores have renamed and removed entries; the parts
    // and keeps left over are stray and go.
    for (const std::string& name : folder.entries()) {
        if ((RunFolder::isTemporaryName(name, kPartKind) || RunFolder::isTemporaryName(name, kKeepKind)) &&
            ours(name)) {
            folder.unlink(name);
        }
    }
}

}  // namespace analysis
