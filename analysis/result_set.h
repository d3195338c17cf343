#pragma once

#include <sys/stat.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "result_files.h"
#include "run_folder.h"

namespace analysis {

struct JournalPlan;

/// Puts the four result files of a completed run into place and its record into the run
/// log, together or not at all.
///
/// The files of the earlier set are kept under second names (hard links) and a journal
/// names every step before anything moves; the journal is removed once the new set and
/// the record are both in place. A failure on the way brings the earlier set back
/// exactly and takes the record out; a run killed on the way leaves the journal, and
/// the next run in the folder does the same from it (recoverFolder).
class ResultSet {
public:
    explicit ResultSet(RunFolder& folder) : mFolder(folder) {}
    ~ResultSet();
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    /// A new file to write result `which` into.
    NewFile createPart(ResultIndex which);

    /// A further file of the run, at `target` in any folder, put in place together with
    /// the result files; the run writes it through the folder and file given.
    struct ExtraFile {
        RunFolder& folder;
        NewFile file;
    };
    ExtraFile createExtra(const fs::path& target);
    /// Fails when a result name is taken by a folder, which no file can replace, or when
    /// the run log is there but is no regular file.
    void checkNamesFree() const;
    /// Moves the parts into place and appends `record` to the run log.
    void commit(const std::string& record);
    /// Gives the file `name` of `folder` a second, temporary name (or, without hard links,
    /// renames it to one), so that it can be put back if what replaces it fails.
    static std::string keepUnderSecondName(RunFolder& folder, const std::string& name);

private:
    void keepEarlierSet();
    void openLog();
    void writeJournal();
    void moveIntoPlace();
    void appendRecord(const std::string& record);
    void rollBack() noexcept;
    JournalPlan plan() const;

    RunFolder& mFolder;
    std::array<std::string, kResultFiles.size()> mParts;
    std::array<bool, kResultFiles.size()> mMoved{};
    struct Kept {
        std::string link;
        std::string name;
    };
    std::vector<Kept> mKept;
    /// Files in other folders, or under other names, than the result files. A killed run
    /// cannot bring these back: the journal speaks of the working folder only.
    struct Extra {
        std::unique_ptr<RunFolder> folder;
        std::string part;
        std::string name;
        std::string kept;
    };
    std::vector<Extra> mExtras;
    std::string mJournal;
    std::string mLogName;
    int mLogFd = -1;
    bool mLogExisted = false;
    off_t mLogSize = 0;
    bool mLogTouched = false;
    bool mCommitted = false;
};

/// Brings back the earlier result set and run log of a run that was killed while it
/// completed, and removes the temporaries that runs of this user left behind in the
/// folder, sparing `spare` when it is one of them.
void recoverFolder(RunFolder& folder, const std::function<bool(const struct stat&)>& spare = {});

}  // namespace analysis
