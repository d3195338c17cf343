#include "save_copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "error.h"
#include "result_files.h"

namespace ui {

namespace fs = std::filesystem;

namespace {

/// The results in the order their copies are made.
constexpr std::array<analysis::ResultIndex, 4> kCopyOrder = {analysis::kCountsFile, analysis::kPercentFile,
                                                             analysis::kHerdsFile, analysis::kSimilarFile};

/// Why a save stopped; caught in saveCopies.
class SaveFailure : public std::runtime_error {
public:
    explicit SaveFailure(const std::string& cause, bool sourceMissing = false)
        : std::runtime_error(cause), mSourceMissing(sourceMissing) {}
    bool sourceMissing() const { return mSourceMissing; }

private:
    bool mSourceMissing;
};

/// `what` and the path, then the system's text for `error`.
std::string failureText(std::string_view what, const fs::path& path, int error) {
    return std::string(what) + shownPath(path) + ": " + analysis::systemErrorText(error);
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
struct Temporaries {
    std::array<fs::path, 4> paths;
    ~Temporaries() {
        for (const fs::path& path : paths) {
            if (!path.empty()) ::unlink(path.c_str());
        }
    }
};

/// Fails with the cause when `folder` cannot take the copies: the first folder on the
/// way that does not exist, a file standing where a folder should be, or the system's
/// error text.
void checkTargetFolder(const fs::path& folder) {
    fs::path at = folder;
    fs::path below;  // the missing folder just under `at`
    for (;;) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) throw SaveFailure(shownPath(at) + " is not a folder");
            if (below.empty()) return;
            throw SaveFailure("the folder " + shownPath(below) + " does not exist");
        }
        int error = errno;
        if (error != ENOENT && error != ENOTDIR) {
            throw SaveFailure(failureText("cannot use the folder ", at, error));
        }
        fs::path up = at.parent_path();
        if (up.empty() || up == at) throw SaveFailure("the folder " + shownPath(at) + " does not exist");
        below = at;
        at = up;
    }
}

/// Fails when a target name is taken by a folder, which no file can replace.
void checkTargetName(const fs::path& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) throw SaveFailure(shownPath(target) + " is a folder");
        return;
    }
    if (errno != ENOENT) throw SaveFailure(failureText("cannot use ", target, errno));
}

/// Opens a result file of the run for reading.
void openSource(const fs::path& path, Descriptor& source) {
    source.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) {
        int error = errno;
        throw SaveFailure(failureText("", path, error), error == ENOENT);
    }
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) throw SaveFailure(failureText("cannot read ", path, errno));
    if (!S_ISREG(info.st_mode)) throw SaveFailure(shownPath(path) + " is not a file", true);
}

/// Creates a new file of an unpredictable name in `folder` and returns its path.
fs::path createTemporary(const fs::path& folder, Descriptor& file) {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        std::string name = std::string(analysis::kTemporaryPrefix) + "save-";
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        fs::path path = folder / name;
        file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.get() >= 0) return path;
        error = errno;
    }
    throw SaveFailure(failureText("cannot create a file in ", folder, error));
}

/// Copies every byte of `source` to `copy` and closes `copy`; the failure names `target`,
/// the name the copy is made for.
void copyBytes(Descriptor& source, const fs::path& sourcePath, Descriptor& copy, const fs::path& target) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw SaveFailure(failureText("cannot read ", sourcePath, errno));
        if (got == 0) break;
        const char* from = buffer.data();
        auto left = static_cast<std::size_t>(got);
        while (left > 0) {
            ssize_t put = ::write(copy.get(), from, left);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throw SaveFailure(failureText("cannot write ", target, errno));
            from += put;
            left -= static_cast<std::size_t>(put);
        }
    }
    // EINVAL: the file system keeps no data to flush.
    if (::fsync(copy.get()) != 0 && errno != EINVAL) {
        throw SaveFailure(failureText("cannot write ", target, errno));
    }
    if (int error = copy.close(); error != 0) {
        throw SaveFailure(failureText("cannot write ", target, error));
    }
}

/// How a copy came into place, and so how it is taken back.
enum class Placed {
    NotYet,
    New,         ///< the name was free: taken back by removing it
    Exchanged,   ///< the older file now stands under the temporary name: exchanged back
    Overwritten  ///< replaced where names cannot be exchanged: cannot be taken back
};

bool exchangeUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

/// Renames `temporary` to `target`. A rename replaces a symbolic link standing at
/// `target` and never writes through it.
Placed putInPlace(fs::path& temporary, const fs::path& target) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        temporary.clear();
        return Placed::New;
    }
    int error = errno;
    if (error == EEXIST) {
        checkTargetName(target);  // a folder put there meanwhile must not be moved away
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            return Placed::Exchanged;
        }
        error = errno;
    }
    if (!exchangeUnsupported(error)) {
        throw SaveFailure(failureText("cannot rename a copy to ", target, error));
    }
    struct stat info {};
    const bool existed = ::lstat(target.c_str(), &info) == 0;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        throw SaveFailure(failureText("cannot rename a copy to ", target, errno));
    }
    temporary.clear();
    return existed ? Placed::Overwritten : Placed::New;
}

void takeBack(Placed placed, const fs::path& temporary, const fs::path& target) {
    if (placed == Placed::New) ::unlink(target.c_str());
    if (placed == Placed::Exchanged) {
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    }
}

}  // namespace

std::string outputBaseName(const std::string& typed) {
    std::size_t stop = typed.find('.');
    if (stop != std::string::npos) return typed.substr(0, stop);
    if (typed.empty()) return "Association1";
    return typed;
}

std::string shownPath(const fs::path& path) { return "\"" + analysis::shownText(path.string()) + "\""; }

SaveOutcome saveCopies(const fs::path& resultsFolder, const std::string& base) {
    SaveOutcome outcome;
    std::array<fs::path, 4> targets;
    for (std::size_t i = 0; i < kCopyOrder.size(); ++i) {
        targets[i] = (resultsFolder / (base + std::string(analysis::kResultFiles[kCopyOrder[i]].copyExtension)))
                         .lexically_normal();
    }
    fs::path targetFolder = targets[0].parent_path();
    if (targetFolder.empty()) targetFolder = ".";

    Temporaries temporaries;
    try {
        std::array<Descriptor, 4> sources;
        std::array<fs::path, 4> sourcePaths;
        for (std::size_t i = 0; i < kCopyOrder.size(); ++i) {
            sourcePaths[i] = analysis::findResultFile(resultsFolder, analysis::kResultFiles[kCopyOrder[i]].name);
            openSource(sourcePaths[i], sources[i]);
        }
        checkTargetFolder(targetFolder);
        for (const fs::path& target : targets) checkTargetName(target);

        for (std::size_t i = 0; i < targets.size(); ++i) {
            Descriptor copy;
            temporaries.paths[i] = createTemporary(targetFolder, copy);
            copyBytes(sources[i], sourcePaths[i], copy, targets[i]);
        }

        std::array<Placed, 4> placed{};
        for (std::size_t i = 0; i < targets.size(); ++i) {
            try {
                placed[i] = putInPlace(temporaries.paths[i], targets[i]);
            } catch (const SaveFailure&) {
                for (std::size_t j = i; j-- > 0;) takeBack(placed[j], temporaries.paths[j], targets[j]);
                throw;
            }
        }
    } catch (const SaveFailure& failure) {
        outcome.cause = failure.what();
        outcome.sourceMissing = failure.sourceMissing();
        return outcome;
    } catch (const std::exception& failure) {  // the results folder could not be listed
        outcome.cause = analysis::shownText(failure.what());
        return outcome;
    }
    // The copies are in place; making their names durable is worth a try, and a folder
    // that cannot be flushed changes nothing about that.
    if (int folder = ::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    outcome.saved = true;
    outcome.copies = targets;
    return outcome;
}

}  // namespace ui
