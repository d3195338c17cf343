#include "analysis/result_copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_door.h"
#include "base/result_files.h"

namespace kelvo::analysis {

namespace fs = std::filesystem;

namespace {

/// The results in the order their copies are made.
constexpr std::array<base::ResultIndex, 4> kCopyOrder = {base::kCountsFile, base::kPercentFile, base::kHerdsFile,
                                                         base::kSimilarFile};

/// `what` and the path, then the system's text for `error`.
std::string failureText(std::string_view what, const fs::path& path, int error) {
    return std::string(what) + base::shownPath(path) + ": " + base::systemErrorText(error);
}

/// A descriptor closed at the end of its scope.
class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() { release(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    void reset(int fd) {
        release();
        mFd = fd;
    }
    int get() const { return mFd; }
    /// Closes now; the system's error number, or 0.
    int close() {
        int fd = mFd;
        mFd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    void release() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }
    int mFd = -1;
};

/// The temporary names made in the target folder. Whatever still stands under them at
/// the end (an unused copy, or an older copy exchanged out of place) is removed.
void checkTargetFolder(const fs::path& folder) {
    fs::path at = folder;
    fs::path below;  // the missing folder just under `at`
    for (;;) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                throw base::Error(base::Cause::FileIo, base::shownPath(at) + " is not a folder");
            if (below.empty()) return;
            throw base::Error(base::Cause::FileIo, "the folder " + base::shownPath(below) + " does not exist");
        }
        int error = errno;
        if (error != ENOENT && error != ENOTDIR) {
            throw base::Error(base::Cause::FileIo, failureText("cannot use the folder ", at, error));
        }
        fs::path up = at.parent_path();
        if (up.empty() || up == at)
            throw base::Error(base::Cause::FileIo, "the folder " + base::shownPath(at) + " does not exist");
        below = at;
        at = up;
    }
}

/// Fails when a target name is taken by a folder, which no file can replace.
void checkTargetName(const fs::path& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) throw base::Error(base::Cause::FileIo, base::shownPath(target) + " is a folder");
        return;
    }
    if (errno != ENOENT) throw base::Error(base::Cause::FileIo, failureText("cannot use ", target, errno));
}

/// Opens a result file of the run for reading.
void openSource(const fs::path& path, Descriptor& source) {
    source.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) {
        int error = errno;
        throw base::Error(error == ENOENT ? base::Cause::InputMissing : base::Cause::FileIo,
                          failureText("", path, error));
    }
    struct stat info {};
    if (::fstat(source.get(), &info) != 0)
        throw base::Error(base::Cause::FileIo, failureText("cannot read ", path, errno));
    if (!S_ISREG(info.st_mode)) throw base::Error(base::Cause::InputMissing, base::shownPath(path) + " is not a file");
}

/// Creates a new file of an unpredictable name in `folder` and returns its path.
void copyBytes(Descriptor& source, const fs::path& sourcePath, Descriptor& copy, const fs::path& target) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw base::Error(base::Cause::FileIo, failureText("cannot read ", sourcePath, errno));
        if (got == 0) break;
        const char* from = buffer.data();
        auto left = static_cast<std::size_t>(got);
        while (left > 0) {
            ssize_t put = ::write(copy.get(), from, left);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throw base::Error(base::Cause::FileIo, failureText("cannot write ", target, errno));
            from += put;
            left -= static_cast<std::size_t>(put);
        }
    }
    // EINVAL: the file system keeps no data to flush.
    if (::fsync(copy.get()) != 0 && errno != EINVAL) {
        throw base::Error(base::Cause::FileIo, failureText("cannot write ", target, errno));
    }
    if (int error = copy.close(); error != 0) {
        throw base::Error(base::Cause::FileIo, failureText("cannot write ", target, error));
    }
}

/// Whether two files hold the same bytes; false when either cannot be read.
bool sameBytes(const fs::path& one, const fs::path& other) {
    Descriptor a;
    Descriptor b;
    a.reset(::open(one.c_str(), O_RDONLY | O_CLOEXEC));
    b.reset(::open(other.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat infoA {};
    struct stat infoB {};
    if (a.get() < 0 || b.get() < 0 || ::fstat(a.get(), &infoA) != 0 || ::fstat(b.get(), &infoB) != 0) return false;
    if (!S_ISREG(infoA.st_mode) || !S_ISREG(infoB.st_mode) || infoA.st_size != infoB.st_size) return false;
    std::vector<char> bufferA(1 << 16);
    std::vector<char> bufferB(1 << 16);
    for (;;) {
        const ssize_t gotA = ::read(a.get(), bufferA.data(), bufferA.size());
        if (gotA < 0 && errno == EINTR) continue;
        if (gotA < 0) return false;
        ssize_t gotB = 0;
        while (gotB < gotA) {
            const ssize_t got = ::read(b.get(), bufferB.data() + gotB, static_cast<std::size_t>(gotA - gotB));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            gotB += got;
        }
        if (gotA == 0) return true;
        if (std::memcmp(bufferA.data(), bufferB.data(), static_cast<std::size_t>(gotA)) != 0) return false;
    }
}

}  // namespace

std::string outputBaseName(const std::string& typed) {
    std::size_t stop = typed.find('.');
    if (stop != std::string::npos) return typed.substr(0, stop);
    if (typed.empty()) return "Association1";
    return typed;
}

std::array<fs::path, 4> copyPaths(const fs::path& resultsFolder, const std::string& base) {
    std::array<fs::path, 4> targets;
    for (std::size_t i = 0; i < kCopyOrder.size(); ++i) {
        targets[i] =
            (resultsFolder / (base + std::string(base::kResultFiles[kCopyOrder[i]].copyExtension))).lexically_normal();
    }
    return targets;
}

std::vector<EarlierCopy> earlierCopies(const fs::path& resultsFolder, const std::string& base) {
    std::vector<EarlierCopy> found;
    const std::array<fs::path, 4> targets = copyPaths(resultsFolder, base);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        struct stat info {};
        if (::lstat(targets[i].c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        EarlierCopy copy;
        copy.path = targets[i];
        copy.modified = info.st_mtime;
        try {
            copy.sameAsResult =
                sameBytes(targets[i], base::findResultFile(resultsFolder, base::kResultFiles[kCopyOrder[i]].name));
        } catch (const std::exception&) {  // the results folder could not be listed
            copy.sameAsResult = false;
        }
        found.push_back(std::move(copy));
    }
    return found;
}

SaveOutcome saveCopies(const fs::path& resultsFolder, const std::string& base, EarlierCopies earlier) {
    SaveOutcome outcome;
    const std::array<fs::path, 4> targets = copyPaths(resultsFolder, base);
    // With Keep, the door refuses a file at a copy's name up to the moment the copy is
    // put in place, so that one made while the copies are written is kept too.
    std::array<std::string, 4> existsTexts;
    if (earlier == EarlierCopies::Keep) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            existsTexts[i] = base::shownPath(targets[i]) + " exists and was not replaced";
        }
    }
    fs::path targetFolder = targets[0].parent_path();
    if (targetFolder.empty()) targetFolder = ".";

    try {
        std::array<Descriptor, 4> sources;
        std::array<fs::path, 4> sourcePaths;
        for (std::size_t i = 0; i < kCopyOrder.size(); ++i) {
            sourcePaths[i] = base::findResultFile(resultsFolder, base::kResultFiles[kCopyOrder[i]].name);
            openSource(sourcePaths[i], sources[i]);
        }
        checkTargetFolder(targetFolder);
        for (const fs::path& target : targets) checkTargetName(target);

        // The four copies replace earlier ones together, or not at all.
        base::FileDoor door;
        door.protectRunFolder(resultsFolder);
        for (std::size_t i = 0; i < targets.size(); ++i) door.plan(targets[i], "copy", existsTexts[i]);
        door.check();
        for (std::size_t i = 0; i < targets.size(); ++i) {
            base::FileDoor::Part part = door.create(i);
            Descriptor copy;
            copy.reset(part.file.fd);
            copyBytes(sources[i], sourcePaths[i], copy, targets[i]);
        }
        door.commit();
    } catch (const base::Error& failure) {
        outcome.cause = failure.what();
        outcome.sourceMissing = failure.cause() == base::Cause::InputMissing;
        outcome.copyExists = earlier == EarlierCopies::Keep &&
                             std::find(existsTexts.begin(), existsTexts.end(), outcome.cause) != existsTexts.end();
        return outcome;
    } catch (const std::exception& failure) {  // the results folder could not be listed
        outcome.cause = base::shownText(failure.what());
        return outcome;
    }
    outcome.saved = true;
    outcome.copies = targets;
    return outcome;
}

}  // namespace kelvo::analysis
