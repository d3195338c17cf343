#pragma once

#include <sys/stat.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result_files.h"
#include "base/run_folder.h"
#include "base/stop.h"

namespace kelvo::base {

struct JournalPlan;

/// The one way any command writes files: every target is named before anything is
/// written, checked against the command's inputs, the other targets and the files a run
/// keeps in its folder, created new under a random temporary name, and put in place
/// together with the others, or not at all.
///
/// The files a target replaces are kept under second names (hard links) and a journal in
/// each folder names every step before anything moves; the journals go once every new
/// file is in place. A failure on the way brings the earlier files back exactly; a command
/// killed on the way leaves the journals, and the next command that writes into such a
/// folder does the same from them (recoverFolder). A run's result set is one such set,
/// with the record it appends to its run log.
///
/// While the door puts files in place it holds each folder's lock; a folder a run holds
/// is waited for up to kFolderWait, hearing `stopRequested`.
class FileDoor {
public:
    explicit FileDoor(SystemCalls& calls = systemCalls(), StopRequested stopRequested = {});
    ~FileDoor();
    FileDoor(const FileDoor&) = delete;
    FileDoor& operator=(const FileDoor&) = delete;

    /// An input of the command (`role`: "the names file"): no target may be it, by its
    /// name in any letter case or through another name. Standard input ("-") is nothing.
    void protectInput(const fs::path& path, std::string role);
    /// The folder a run writes its own files into: no target may take one of their names.
    void protectRunFolder(const fs::path& folder);

    /// Names a file the command writes; `role` as messages name it ("the edge file").
    /// With `existsText`, an existing file at the target is not replaced: the command
    /// fails with that cause. Returns the target's number for create().
    std::size_t plan(const fs::path& path, std::string role, std::string existsText = {});
    /// Refuses the plan, before anything is written, when a target is an input, another
    /// target or a file of a run's folder, or when a link, pipe, device, socket or folder
    /// stands at its name. Opens the targets' folders.
    void check();

    /// A new file to write target `k` into, under a temporary name in its folder.
    struct Part {
        RunFolder& folder;
        NewFile file;
    };
    Part create(std::size_t k);
    /// The same for the planned target of this path.
    Part create(const fs::path& path);

    /// Where the file made for a planned target stands until it is put in place; empty
    /// when none was made.
    fs::path stagedPath(const fs::path& target) const;
    fs::path stagedPath(ResultIndex which) const;

    /// The run's own set: the four result files in `folder`, which the run holds locked,
    /// and the record commit() appends to its run log.
    void takeRunFolder(RunFolder& folder);
    /// A new file to write result `which` into.
    NewFile createPart(ResultIndex which);
    /// Fails when a result name is taken by a folder, which no file can replace, or when
    /// the run log is there but is no regular file.
    void checkNamesFree() const;

    /// Puts every file made into place; with a run's set, appends `record` to its log.
    void commit(const std::string& record = {});

    /// Gives the file `name` of `folder` a second, temporary name (or, without hard links,
    /// renames it to one), so that it can be put back if what replaces it fails.
    static std::string keepUnderSecondName(RunFolder& folder, const std::string& name);

    static constexpr int kFolderWaitSeconds = 10;

private:
    struct Folder;
    struct Target;
    struct Input;

    std::size_t folderFor(const fs::path& path);
    void checkTarget(const Target& target) const;
    void lockFolders();
    void keepEarlierFiles();
    void openLog();
    void writeJournals();
    void moveIntoPlace();
    void appendRecord(const std::string& record);
    void removeJournals();
    void rollBack() noexcept;
    void release() noexcept;
    JournalPlan journalPlan(const Folder& folder) const;
    int claim(int fd);

    SystemCalls& mCalls;
    StopRequested mStopRequested;
    std::vector<std::unique_ptr<Folder>> mFolders;
    std::vector<Target> mTargets;
    std::vector<Input> mInputs;
    std::vector<std::pair<dev_t, ino_t>> mRunFolders;
    std::vector<int> mClaims;
    /// The run's set, when there is one: its folder is mFolders[mRunFolder].
    std::optional<std::size_t> mRunFolder;
    std::array<std::size_t, kResultFiles.size()> mResultTargets{};
    std::string mLogName;
    int mLogFd = -1;
    bool mLogExisted = false;
    off_t mLogSize = 0;
    bool mLogTouched = false;
    bool mCommitted = false;
};

/// Brings back the earlier files and run log of a command that was killed while it put
/// its files in place, and removes the temporaries that commands of this user left
/// behind in the folder, sparing `spare` when it is one of them and any temporary a
/// command still running holds.
void recoverFolder(RunFolder& folder, const std::function<bool(const struct stat&)>& spare = {});

}  // namespace kelvo::base
