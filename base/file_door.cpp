/*
 * Makes a command's output files appear together or not at all, and undoes half-finished sets.
 * Callers name targets with plan() or takeRunFolder(), vet them with check(), write each into a
 * temporary from create(), then call commit(). commit() locks every folder, keeps the files being
 * replaced under second names, writes a journal per folder, renames the temporaries into place,
 * appends the run record, and removes the journals. Any failure calls rollBack(), which restores
 * the earlier state from the same plan a journal records. recoverFolder() repeats that restore
 * from journals left by a command that was killed, then deletes its leftover temporaries.
 */
#include "base/file_door.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include "base/error.h"

namespace kelvo::base {

/// What a journal holds: the run log as it was, when the folder is a run's, the new files
/// under their temporary names with the names they go to, and the earlier files under
/// their second names.
struct JournalPlan {
    // Set only for the run folder. logSize matters only when logExisted; a journal records
    // "absent" instead of a size.
    std::string logName;
    bool logExisted = false;
    off_t logSize = 0;
    // Pairs of (temporary part name, target name); kept holds (second name, earlier name).
    std::vector<std::pair<std::string, std::string>> parts;
    std::vector<std::pair<std::string, std::string>> kept;
};

struct FileDoor::Folder {
    // Null for the run folder handed in by takeRunFolder(); release() unlocks only folders it
    // owns.
    std::unique_ptr<RunFolder> owned;
    RunFolder* folder = nullptr;
    // Device and inode identify the folder, so two paths to one folder share one entry.
    dev_t device = 0;
    ino_t inode = 0;
    bool locked = false;
    std::vector<std::pair<std::string, std::string>> kept;  ///< second name, name
    // Temporary name of this folder's journal; empty when none is written or it has been removed.
    std::string journal;
};

struct FileDoor::Target {
    fs::path path;
    std::string role;
    std::string existsText;
    // Index into mFolders, set by check() or takeRunFolder().
    std::size_t folder = 0;
    std::string name;
    // The current temporary holding the new content; empty before create() and after rollBack().
    std::string part;
    bool result = false;  ///< one of a run's result files
    bool moved = false;
};

struct FileDoor::Input {
    fs::path path;
    std::string role;
    std::string name;
    // Both identities are taken when protectInput() is called; none when stat fails at that
    // moment.
    std::optional<std::pair<dev_t, ino_t>> file;
    std::optional<std::pair<dev_t, ino_t>> folder;
};

namespace {

// First line of every journal; parseJournal() rejects text that does not start with it.
constexpr std::string_view kJournalHead = "kelvo journal 1";
constexpr std::string_view kPartKind = "part";
constexpr std::string_view kKeepKind = "keep";
constexpr std::string_view kJournalKind = "journal";
/// Temporaries of the writers that came before the door; a kill could leave them.
constexpr std::string_view kEarlierKinds[] = {"import", "null", "plot"};

// stat() follows links, so a link to an input yields the input's own identity.
std::optional<std::pair<dev_t, ino_t>> identity(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

// A bare name such as "out.txt" lives in the current folder.
fs::path folderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

bool isFileName(std::string_view name) {
    // std::filesystem gives an empty filename for a path ending in "/", such as "out/", so that
    // path is refused here.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

/// Names in a journal are written with spaces, controls and "%" as "%XX".
std::string escapedName(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (char byte : name) {
        const auto c = static_cast<unsigned char>(byte);
        // For example "a b%" becomes "a%20b%25". Space and '%' must be escaped because the journal
        // splits on spaces and '%' starts an escape.
        if (c <= 0x20 || c == 0x7f || c == '%') {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 15];
        } else {
            text += byte;
        }
    }
    return text;
}

std::optional<std::string> unescapedName(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        // Each '%' needs two following characters; a name that ends early is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = digit(text[i + 1]);
        const int low = digit(text[i + 2]);
        // Only upper-case hex is accepted, which matches what escapedName() writes.
        if (high < 0 || low < 0) return std::nullopt;
        name += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // A decoded name must still be a single file name, so a journal can never point restore()
    // outside its folder.
    if (!isFileName(name)) return std::nullopt;
    return name;
}

std::string journalText(const JournalPlan& plan) {
    std::string text(kJournalHead);
    text += "\n";
    if (!plan.logName.empty()) {
        // The log name is written without escaping; parseJournal() only accepts it when it equals
        // kRunLogFile ignoring case.
        text += "log " + plan.logName + " " + (plan.logExisted ? std::to_string(plan.logSize) : "absent") + "\n";
    }
    for (const auto& [link, name] : plan.parts) text += "part " + link + " " + escapedName(name) + "\n";
    for (const auto& [link, name] : plan.kept) text += "keep " + link + " " + escapedName(name) + "\n";
    text += "end\n";
    return text;
}

/// Reads a journal back; none when it is incomplete or names anything the door never makes.
std::optional<JournalPlan> parseJournal(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kJournalHead) return std::nullopt;
    JournalPlan plan;
    bool ended = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what, first, second, more;
        words >> what >> first >> second >> more;
        // A fourth word makes the line invalid, and the whole journal with it.
        if (!more.empty()) return std::nullopt;
        if (what == "end") {
            ended = true;
            break;
        }
        // Decoded for every line but used only by part and keep lines; none means the name is bad.
        const std::optional<std::string> name = unescapedName(second);
        // At most one log line is accepted; a second one fails the equality check on an empty
        // logName and rejects the journal.
        if (what == "log" && equalIgnoringCase(first, kRunLogFile) && plan.logName.empty()) {
            plan.logName = first;
            plan.logExisted = second != "absent";
            if (plan.logExisted) {
                // At most 18 digits, so the value always fits in the stoll() range.
                if (second.empty() || second.size() > 18 || second.find_first_not_of("0123456789") != std::string::npos)
                    return std::nullopt;
                plan.logSize = static_cast<off_t>(std::stoll(second));
            }
        } else if (what == "part" && RunFolder::isTemporaryName(first, kPartKind) && name) {
            plan.parts.emplace_back(first, *name);
        } else if (what == "keep" && RunFolder::isTemporaryName(first, kKeepKind) && name) {
            plan.kept.emplace_back(first, *name);
        } else {
            return std::nullopt;
        }
    }
    // A journal without its "end" line was cut short while being written and is ignored.
    if (!ended) return std::nullopt;
    return plan;
}

/// Takes the run log back to what the plan says it was: cut to its earlier size, or
/// removed when there was none.
void restoreLog(RunFolder& folder, const JournalPlan& plan) noexcept {
    if (plan.logName.empty()) return;
    auto status = folder.entryStatus(plan.logName);
    // Nothing is done when the log is gone or is not a regular file.
    if (!status || !S_ISREG(status->st_mode)) return;
    if (!plan.logExisted) {
        folder.unlink(plan.logName);
        return;
    }
    // The log is only cut back when it has grown; a log already at or below the recorded size is
    // left alone.
    if (status->st_size <= plan.logSize) return;
    int fd = ::openat(folder.fd(), plan.logName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    folder.calls().truncate(fd, plan.logSize);
    folder.calls().fsync(fd);
    ::close(fd);
}

/// Brings the earlier files back. A part still under its temporary name never moved (or
/// was given its name as a second one, which goes with it); one that is gone stands under
/// its name, which goes unless an earlier file comes back to it.
void restore(RunFolder& folder, const JournalPlan& plan) noexcept {
    for (const auto& [part, name] : plan.parts) {
        bool comesBack = false;
        // Set when some earlier file is renamed back to this name below, replacing whatever now
        // stands there.
        for (const auto& kept : plan.kept) comesBack = comesBack || kept.second == name;
        if (auto partStatus = folder.entryStatus(part)) {
            auto nameStatus = folder.entryStatus(name);
            // The part still exists under its temporary name but the target name is the same
            // inode. That is the hard-link case in moveIntoPlace(), before the part is unlinked.
            if (!comesBack && nameStatus && nameStatus->st_dev == partStatus->st_dev &&
                nameStatus->st_ino == partStatus->st_ino) {
                folder.unlink(name);
            }
            folder.unlink(part);
            continue;
        }
        // The part is gone, so it was renamed onto the name; without an earlier file to return,
        // the new file is removed.
        if (!comesBack) folder.unlink(name);
    }
    for (const auto& [link, name] : plan.kept) {
        // These renames run after the parts are cleared, so a returning earlier file replaces the
        // new file at its name.
        folder.calls().renameAt(folder.fd(), link.c_str(), name.c_str());
        // When both names are links to one file, rename() does nothing and leaves the second name
        // in place.
        folder.unlink(link);  // still there when both names were already one file
    }
    folder.calls().fsync(folder.fd());
}

std::string readSmallFile(RunFolder& folder, const std::string& name) {
    int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[4096];
    ssize_t n;
    // Reads until end of file or until at least 1 MiB is held, which can run up to one buffer past
    // that. An open failure gives empty text, which parseJournal() rejects.
    while (text.size() < (1 << 20) && (n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

/// Whether a command still running holds the temporary `name` (its writer keeps it locked).
bool heldByItsWriter(RunFolder& folder, const std::string& name) {
    int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int result;
    do {
        // A non-blocking try: EWOULDBLOCK means some other open file holds the lock, as claim()
        // arranges for every temporary the door makes. Closing fd drops any lock this call itself
        // took.
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    // Any other failure counts as not held, which lets the caller remove the file.
    const bool held = result != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string kindOfEntry(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a link";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    // The fallback for any other kind of entry that is not a regular file.
    return "not a regular file";
}

}  // namespace

FileDoor::FileDoor(SystemCalls& calls, StopRequested stopRequested)
    : mCalls(calls), mStopRequested(std::move(stopRequested)) {}

FileDoor::~FileDoor() {
    // A door dropped without a successful commit() undoes whatever it made. With nothing created,
    // every plan is empty and only the folders are synced.
    if (!mCommitted) rollBack();
    release();
}

void FileDoor::protectInput(const fs::path& path, std::string role) {
    // "-" is standard input, so there is no file to protect.
    if (path.empty() || path == "-") return;
    Input input{path, std::move(role), path.filename().string(), identity(path), identity(folderOf(path))};
    mInputs.push_back(std::move(input));
}

void FileDoor::protectRunFolder(const fs::path& folder) {
    if (auto id = identity(folder)) mRunFolders.push_back(*id);
}

std::size_t FileDoor::plan(const fs::path& path, std::string role, std::string existsText) {
    Target target;
    target.path = path;
    target.role = std::move(role);
    target.existsText = std::move(existsText);
    target.name = path.filename().string();
    mTargets.push_back(std::move(target));
    return mTargets.size() - 1;
}

std::size_t FileDoor::folderFor(const fs::path& path) {
    auto folder = std::make_unique<Folder>();
    // Opens the folder to get its identity; when an entry with the same identity already exists,
    // this new handle is dropped at return.
    folder->owned = std::make_unique<RunFolder>(path, mCalls);
    struct stat info {};
    if (::fstat(folder->owned->fd(), &info) != 0) {
        fail(Cause::FileIo, "cannot read the folder \"" + shownText(path.string()) + "\": " + systemErrorText(errno));
    }
    for (std::size_t k = 0; k < mFolders.size(); ++k) {
        if (mFolders[k]->device == info.st_dev && mFolders[k]->inode == info.st_ino) return k;
    }
    folder->folder = folder->owned.get();
    folder->device = info.st_dev;
    folder->inode = info.st_ino;
    mFolders.push_back(std::move(folder));
    return mFolders.size() - 1;
}

void FileDoor::check() {
    // Result targets come from takeRunFolder() and already have their folder, so they are skipped.
    for (Target& target : mTargets) {
        if (target.result) continue;
        if (!isFileName(target.name)) {
            fail(Cause::FileIo,
                 "cannot write \"" + shownText(target.path.string()) + "\": it names a folder, not a file");
        }
        if (target.name.starts_with(kTemporaryPrefix)) {
            // A later command would take it for a temporary file left behind and remove it.
            fail(Cause::FileIo, "cannot write \"" + shownText(target.path.string()) + "\": names beginning with \"" +
                                    std::string(kTemporaryPrefix) +
                                    "\" are kept for the program's temporary files; choose another name");
        }
        // Every folder is resolved before the second loop, because checkTarget() compares folder
        // indices across targets.
        target.folder = folderFor(folderOf(target.path));
    }
    for (const Target& target : mTargets) {
        if (!target.result) checkTarget(target);
    }
}

void FileDoor::checkTarget(const Target& target) const {
    const Folder& folder = *mFolders[target.folder];
    const std::string shown = "the " + target.role + " \"" + shownText(target.path.string()) + "\"";
    // Missing when nothing stands at the name; then only the name checks below apply.
    const auto entry = folder.folder->entryStatus(target.name);
    for (const Input& input : mInputs) {
        // The same name ignoring letter case in the input's folder counts too, since a
        // case-insensitive file system would treat the two as one file.
        const bool sameName = input.folder && input.folder->first == folder.device &&
                              input.folder->second == folder.inode && equalIgnoringCase(input.name, target.name);
        // Catches the input reached through another path or a hard link.
        const bool sameFile =
            entry && input.file && input.file->first == entry->st_dev && input.file->second == entry->st_ino;
        if (sameName || sameFile) {
            fail(Cause::InputWouldBeLost, shown + " is the " + input.role + "; choose another name for it");
        }
    }
    for (const auto& [device, inode] : mRunFolders) {
        if (device != folder.device || inode != folder.inode) continue;
        for (std::string_view runName : kRunFileNames) {
            if (equalIgnoringCase(target.name, runName)) {
                fail(Cause::InputWouldBeLost,
                     shown + " would replace \"" + std::string(runName) + "\" of the run; choose another name");
            }
        }
    }
    for (const Target& other : mTargets) {
        // Only earlier targets are compared, so each clashing pair is reported once, by the later
        // target.
        if (&other == &target) break;
        if (other.folder == target.folder && equalIgnoringCase(other.name, target.name)) {
            if (other.result) {
                fail(Cause::InputWouldBeLost,
                     shown + " would replace \"" + other.name + "\" of the run; choose another name");
            }
            fail(Cause::InputWouldBeLost, shown + " is also the " + other.role + "; choose two names");
        }
    }
    if (!entry) return;
    if (!S_ISREG(entry->st_mode)) {
        fail(Cause::FileIo, "cannot replace \"" + shownText(target.path.string()) + "\": it is " +
                                kindOfEntry(entry->st_mode) + "; choose another name");
    }
    // A regular file is here and the target must not replace one, so the plan fails with the
    // caller's text.
    if (!target.existsText.empty()) fail(Cause::FileIo, target.existsText);
}

int FileDoor::claim(int fd) {
    // The lock goes on a duplicate that stays open in mClaims until release(). The caller may
    // close fd, yet heldByItsWriter() in another command still sees the temporary as held, so its
    // recovery leaves it alone.
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held >= 0) {
        ::flock(held, LOCK_EX | LOCK_NB);
        mClaims.push_back(held);
    }
    return fd;
}

FileDoor::Part FileDoor::create(std::size_t k) {
    Target& target = mTargets.at(k);
    RunFolder& folder = *mFolders.at(target.folder)->folder;
    NewFile file = folder.createTemporary(kPartKind);
    claim(file.fd);
    // A target made a second time keeps only its newest temporary; the earlier one is removed.
    if (!target.part.empty()) folder.unlink(target.part);
    target.part = file.name;
    if (!target.result) file.shownName = target.name;
    return {folder, std::move(file)};
}

FileDoor::Part FileDoor::create(const fs::path& path) {
    for (std::size_t k = 0; k < mTargets.size(); ++k) {
        if (!mTargets[k].result && mTargets[k].path == path) return create(k);
    }
    fail(Cause::Internal, "the file \"" + shownText(path.string()) + "\" was not planned");
}

fs::path FileDoor::stagedPath(const fs::path& target) const {
    for (const Target& planned : mTargets) {
        if (!planned.result && planned.path == target && !planned.part.empty()) {
            return mFolders[planned.folder]->folder->path() / planned.part;
        }
    }
    return {};
}

fs::path FileDoor::stagedPath(ResultIndex which) const {
    const Target& target = mTargets.at(mResultTargets[which]);
    // Empty when this result has no part yet.
    return target.part.empty() ? fs::path() : mFolders[target.folder]->folder->path() / target.part;
}

void FileDoor::takeRunFolder(RunFolder& runFolder) {
    struct stat info {};
    if (::fstat(runFolder.fd(), &info) != 0) {
        fail(Cause::FileIo,
             "cannot read the folder \"" + shownText(runFolder.path().string()) + "\": " + systemErrorText(errno));
    }
    auto folder = std::make_unique<Folder>();
    folder->folder = &runFolder;
    folder->device = info.st_dev;
    folder->inode = info.st_ino;
    // The run's lock is never taken or released here, because owned stays null.
    folder->locked = true;  // by the run, for the whole run
    mFolders.push_back(std::move(folder));
    mRunFolder = mFolders.size() - 1;
    // Also protects the run's own file names from every planned target, through checkTarget().
    mRunFolders.emplace_back(info.st_dev, info.st_ino);
    for (std::size_t k = 0; k < kResultFiles.size(); ++k) {
        Target target;
        target.path = runFolder.path() / std::string(kResultFiles[k].name);
        target.role = "result file";
        target.name = kResultFiles[k].name;
        target.folder = *mRunFolder;
        target.result = true;
        mTargets.push_back(std::move(target));
        // mResultTargets maps a ResultIndex to this target's place in mTargets.
        mResultTargets[k] = mTargets.size() - 1;
    }
}

NewFile FileDoor::createPart(ResultIndex which) { return create(mResultTargets[which]).file; }

void FileDoor::checkNamesFree() const {
    if (!mRunFolder) return;
    RunFolder& folder = *mFolders[*mRunFolder]->folder;
    for (const ResultFileName& file : kResultFiles) {
        // Every case spelling of a result name is checked, because moveIntoPlace() removes the
        // other spellings and cannot remove a folder.
        for (const std::string& variant : folder.caseVariants(file.name)) {
            auto status = folder.entryStatus(variant);
            if (status && S_ISDIR(status->st_mode)) {
                fail(Cause::FileIo, "cannot replace " + folder.describe(variant) + ": it is a folder");
            }
        }
    }
    const std::string log = folder.existingOrExact(kRunLogFile);
    auto status = folder.entryStatus(log);
    if (status && !S_ISREG(status->st_mode)) {
        fail(Cause::FileIo, "cannot append to " + folder.describe(log) + ": it is not a regular file");
    }
}

void FileDoor::commit(const std::string& record) {
    try {
        // A stop that came while the files were made leaves the earlier ones in place.
        if (mStopRequested && mStopRequested()) failStopped();
        // Names are checked again because the folders may have changed since check() and create().
        checkNamesFree();
        for (const Target& target : mTargets) {
            if (!target.result && !target.part.empty()) checkTarget(target);
        }
        // From lockFolders() on, each step relies on the ones before it. Kept names and the log
        // size must exist before the journals record them, and the journals must be durable before
        // anything moves.
        lockFolders();
        keepEarlierFiles();
        if (mRunFolder) openLog();
        writeJournals();
        moveIntoPlace();
        if (mRunFolder) appendRecord(record);
        // Removing the journals is the point of no return: before it, recovery undoes the set;
        // after it, the new files stand.
        removeJournals();
    } catch (...) {
        rollBack();
        throw;
    }
    mCommitted = true;
    for (auto& folder : mFolders) {
        folder->folder->calls().fsync(folder->folder->fd());
        // Only now are the earlier files, held under their second names, discarded.
        for (const auto& kept : folder->kept) folder->folder->unlink(kept.first);
    }
    release();
}

void FileDoor::lockFolders() {
    // One deadline covers all folders together, not each folder on its own.
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(kFolderWaitSeconds);
    for (auto& folder : mFolders) {
        if (folder->locked) continue;
        RunFolder& runFolder = *folder->folder;
        while (::flock(runFolder.fd(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                fail(Cause::FileIo, "cannot lock the folder \"" + shownText(runFolder.path().string()) +
                                        "\": " + systemErrorText(errno));
            }
            if (mStopRequested && mStopRequested()) failStopped();
            if (std::chrono::steady_clock::now() >= waitUntil) {
                fail(Cause::FolderInUse, "another command is using the folder \"" +
                                             shownText(runFolder.path().string()) +
                                             "\"; wait until it has ended or choose another folder");
            }
            // Polls every 20 ms until the lock is free, a stop is asked for, or the deadline
            // passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        folder->locked = true;
        // With the lock held, no other command can be writing here, so journals and temporaries
        // left by a killed command can be undone and removed.
        recoverFolder(runFolder);
    }
}

std::string FileDoor::keepUnderSecondName(RunFolder& folder, const std::string& name) {
    for (int attempt = 0;; ++attempt) {
        const std::string link = RunFolder::temporaryName(kKeepKind);
        if (folder.calls().linkAt(folder.fd(), name.c_str(), link.c_str()) == 0) return link;
        int error = errno;
        // A random name that already exists is retried, up to 101 link attempts in all.
        if (error == EEXIST && attempt < 100) continue;
        // Where the file system has no second names (FAT), the earlier file is renamed.
        if (error == EOPNOTSUPP || error == EMLINK || error == EXDEV || error == EPERM) {
            // The earlier file then leaves its name; restore() renames it back on failure.
            if (folder.calls().renameAt(folder.fd(), name.c_str(), link.c_str()) == 0) return link;
            error = errno;
        }
        folder.failFile("keep the earlier", name, error);
    }
}

void FileDoor::keepEarlierFiles() {
    const auto keep = [this](Folder& folder, const std::string& name) {
        std::string link = keepUnderSecondName(*folder.folder, name);
        folder.kept.emplace_back(link, name);
        // The kept file is also locked through mClaims, so another user's recovery does not delete
        // it as an abandoned temporary.
        const int fd = ::openat(folder.folder->fd(), link.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            mClaims.push_back(fd);
        }
    };
    if (mRunFolder) {
        Folder& folder = *mFolders[*mRunFolder];
        for (const ResultFileName& file : kResultFiles) {
            // Every case spelling of a result is kept, since moveIntoPlace() removes the spellings
            // it does not use.
            for (const std::string& variant : folder.folder->caseVariants(file.name)) keep(folder, variant);
        }
    }
    for (const Target& target : mTargets) {
        if (target.result || target.part.empty()) continue;
        Folder& folder = *mFolders[target.folder];
        // Checked again while the folder is locked, because a file may have appeared at the name
        // since check().
        auto status = folder.folder->entryStatus(target.name);
        if (!status) continue;
        if (!S_ISREG(status->st_mode)) {
            fail(Cause::FileIo, "cannot replace \"" + shownText(target.path.string()) + "\": it is " +
                                    kindOfEntry(status->st_mode) + "; choose another name");
        }
        if (!target.existsText.empty()) fail(Cause::FileIo, target.existsText);
        keep(folder, target.name);
    }
}

void FileDoor::openLog() {
    RunFolder& folder = *mFolders[*mRunFolder]->folder;
    // Uses a spelling that already exists in another letter case, else the exact name; with no
    // log, appendRecord() creates it later.
    mLogName = folder.existingOrExact(kRunLogFile);
    auto status = folder.entryStatus(mLogName);
    if (!status) return;
    if (!S_ISREG(status->st_mode)) {
        fail(Cause::FileIo, "cannot append to " + folder.describe(mLogName) + ": it is not a regular file");
    }
    mLogFd = folder.calls().openAt(folder.fd(), mLogName.c_str(),
                                   O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (mLogFd < 0) folder.failFile("open", mLogName, errno);
    struct stat info {};
    // The file actually opened is checked again, because the entry could have changed between
    // entryStatus() and open.
    if (::fstat(mLogFd, &info) != 0) folder.failFile("append to", mLogName, errno);
    if (!S_ISREG(info.st_mode)) {
        fail(Cause::FileIo, "cannot append to " + folder.describe(mLogName) + ": it is not a regular file");
    }
    mLogExisted = true;
    // The size before the append, which rollBack() and recovery cut the log back to.
    mLogSize = info.st_size;
}

/// What a folder's part of the set holds so far: the parts made and the earlier files kept.
JournalPlan FileDoor::journalPlan(const Folder& folder) const {
    JournalPlan plan;
    // Only the run folder's plan carries the log.
    const bool runFolder = mRunFolder && mFolders[*mRunFolder].get() == &folder;
    if (runFolder) {
        plan.logName = mLogName;
        plan.logExisted = mLogExisted;
        plan.logSize = mLogSize;
    }
    for (const Target& target : mTargets) {
        if (!target.part.empty() && mFolders[target.folder].get() == &folder) {
            plan.parts.emplace_back(target.part, target.name);
        }
    }
    plan.kept = folder.kept;
    return plan;
}

void FileDoor::writeJournals() {
    for (auto& folder : mFolders) {
        const JournalPlan plan = journalPlan(*folder);
        // A folder with no part and no log has nothing to undo, so no journal is written for it.
        if (plan.parts.empty() && plan.logName.empty()) continue;
        NewFile file = folder->folder->createTemporary(kJournalKind);
        // Locked like a part, so another command's recoverFolder() will not take this live journal
        // for a killed one.
        claim(file.fd);
        folder->journal = file.name;
        OutputFile journal(*folder->folder, std::move(file));
        journal.write(journalText(plan));
        journal.close();
        // Synced so the journal is on disk before moveIntoPlace() changes any name.
        folder->folder->sync();
    }
}

void FileDoor::moveIntoPlace() {
    if (mRunFolder) {
        RunFolder& folder = *mFolders[*mRunFolder]->folder;
        for (std::size_t k = 0; k < kResultFiles.size(); ++k) {
            Target& target = mTargets[mResultTargets[k]];
            folder.rename(target.part, target.name);
            target.moved = true;
        }
        for (const ResultFileName& file : kResultFiles) {
            for (const std::string& variant : folder.caseVariants(file.name)) {
                // Removes every other case spelling of a result; the earlier files stay kept under
                // second names.
                if (variant != file.name && !folder.unlink(variant)) folder.failFile("replace", variant, errno);
            }
        }
        folder.sync();
    }
    for (Target& target : mTargets) {
        if (target.result || target.part.empty()) continue;
        RunFolder& folder = *mFolders[target.folder]->folder;
        if (target.existsText.empty()) {
            folder.rename(target.part, target.name);
        } else {
            // Given as a second name, which fails when the name is taken meanwhile.
            if (folder.calls().linkAt(folder.fd(), target.part.c_str(), target.name.c_str()) != 0) {
                if (errno == EEXIST) fail(Cause::FileIo, target.existsText);
                folder.failFile("create", target.name, errno);
            }
            folder.unlink(target.part);
        }
        target.moved = true;
    }
    for (auto& folder : mFolders) folder->folder->sync();
}

void FileDoor::appendRecord(const std::string& record) {
    RunFolder& folder = *mFolders[*mRunFolder]->folder;
    if (!mLogExisted) {
        NewFile file = folder.createNew(mLogName);
        mLogFd = file.fd;
    }
    // Set before writing, so even a partial write is cut back by rollBack().
    mLogTouched = true;
    ssize_t written = folder.calls().write(mLogFd, record.data(), record.size());
    if (written < 0) folder.failFile("append to", mLogName, errno);
    if (static_cast<std::size_t>(written) != record.size()) {
        fail(Cause::FileIo, "cannot append to " + folder.describe(mLogName) + ": only " + std::to_string(written) +
                                " of " + std::to_string(record.size()) + " bytes could be written (is the disk full?)");
    }
    // EINVAL from fsync means the file does not support syncing and is ignored.
    if (folder.calls().fsync(mLogFd) != 0 && errno != EINVAL) folder.failFile("append to", mLogName, errno);
    int fd = mLogFd;
    // Cleared before close(), so rollBack() never closes the descriptor a second time, even when
    // close() fails.
    mLogFd = -1;
    if (folder.calls().close(fd) != 0) folder.failFile("append to", mLogName, errno);
    // A newly created log's folder entry is synced as well.
    if (!mLogExisted) folder.sync();
}

void FileDoor::removeJournals() {
    // The new files are in place once the journals are gone.
    for (auto& folder : mFolders) {
        if (folder->journal.empty()) continue;
        if (!folder->folder->unlink(folder->journal)) folder->folder->failFile("remove", folder->journal, errno);
        folder->journal.clear();
    }
}

void FileDoor::rollBack() noexcept {
    if (mLogFd >= 0 && mRunFolder) {
        mFolders[*mRunFolder]->folder->calls().close(mLogFd);
        mLogFd = -1;
    }
    for (auto& folder : mFolders) {
        // The plan is rebuilt from the door's own state, so it matches the journal that was
        // written for this folder, or would have been.
        const JournalPlan plan = journalPlan(*folder);
        // The log is cut back only if this door wrote to it.
        if (mLogTouched && !plan.logName.empty()) restoreLog(*folder->folder, plan);
        restore(*folder->folder, plan);
        if (!folder->journal.empty()) folder->folder->unlink(folder->journal);
        folder->journal.clear();
        folder->kept.clear();
    }
    for (Target& target : mTargets) {
        target.part.clear();
        target.moved = false;
    }
    mLogTouched = false;
}

void FileDoor::release() noexcept {
    // Closing the duplicates drops the locks on parts, kept files and journals.
    for (int fd : mClaims) ::close(fd);
    mClaims.clear();
    for (auto& folder : mFolders) {
        // The run folder is not owned, so its lock stays with the run.
        if (folder->owned && folder->locked) {
            ::flock(folder->folder->fd(), LOCK_UN);
            folder->locked = false;
        }
    }
}

void recoverFolder(RunFolder& folder, const std::function<bool(const struct stat&)>& spare) {
    const uid_t user = ::geteuid();
    auto ours = [&](const std::string& name) {
        auto status = folder.entryStatus(name);
        // A temporary is only touched when it is a regular file owned by this user, is not spared,
        // and is held by no running command.
        return status && S_ISREG(status->st_mode) && status->st_uid == user && !(spare && spare(*status)) &&
               !heldByItsWriter(folder, name);
    };
    for (const std::string& name : folder.entries()) {
        if (!RunFolder::isTemporaryName(name, kJournalKind) || !ours(name)) continue;
        if (auto plan = parseJournal(readSmallFile(folder, name))) {
            restoreLog(folder, *plan);
            // A journal that cannot be parsed restores nothing, but it is still removed.
            restore(folder, *plan);
        }
        // Journals are handled before the second pass. Otherwise that pass would delete the keep
        // names a journal returns, including earlier files that were renamed rather than linked.
        if (!folder.unlink(name)) folder.failFile("remove", name, errno);
    }
    for (const std::string& name : folder.entries()) {
        bool temporary = RunFolder::isTemporaryName(name, kPartKind) || RunFolder::isTemporaryName(name, kKeepKind);
        for (std::string_view kind : kEarlierKinds) temporary = temporary || RunFolder::isTemporaryName(name, kind);
        // Removal here is not checked; a temporary that cannot be removed remains.
        if (temporary && ours(name)) folder.unlink(name);
    }
}

}  // namespace kelvo::base
