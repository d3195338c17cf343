/*
 * Opens a run's input once and copies it into a file newly created in the run folder, so that the
 * run reads the copy. The constructor opens and stats the path, or duplicates standard input, and
 * keeps any error instead of failing. checkUsable rejects folders, devices, sockets and inputs
 * that are one of the run's own files. copyInto reports a kept open error, then copies a regular
 * file through copy_file_range and lets copyStream's poll and read loop take whatever remains or a
 * whole non-regular input. checkRoom is asked before each piece so the device keeps kReserveBytes
 * free, and stopRequested is asked before each piece too.
 */
#include "analysis/input_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/error.h"
#include "base/result_files.h"

namespace kelvo::analysis {

namespace {

/// Room the copy leaves free on the device, so that the disk is never filled to the brim.
constexpr std::uint64_t kReserveBytes = 4 << 20;
/// The copy goes in pieces of this size, checking the free space and the wish to stop.
constexpr std::size_t kPieceBytes = 16 << 20;
/// How long a pipe may stay silent before its first byte.
constexpr int kFirstByteSeconds = 10;

}  // namespace

InputSource::InputSource(const fs::path& path) {
    if (path == "-") {
        mName = "standard input";
        // A duplicate lets the destructor close its own descriptor without closing standard input
        // itself; close-on-exec keeps it out of child processes.
        mFd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    } else {
        mName = base::shownText(path.string());
        // Not blocking: opening a named pipe waits for no one; reads wait through poll().
        mFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (mFd < 0) {
        // The error is kept, not raised, so checkUsable and isOpen still work; failOpen reports it
        // once copyInto runs.
        mOpenError = errno;
        return;
    }
    // mStatus feeds the type checks, isSameFile and the regular-file path of copyInto. Without it
    // the source counts as not open.
    if (::fstat(mFd, &mStatus) != 0) {
        mOpenError = errno;
        ::close(mFd);
        mFd = -1;
    }
}

InputSource::~InputSource() {
    if (mFd >= 0) ::close(mFd);
}

void InputSource::failOpen() const {
    base::fail(base::Cause::InputMissing,
               "cannot open the input file \"" + mName + "\": " + base::systemErrorText(mOpenError));
}

bool InputSource::isSameFile(const struct stat& info) const {
    // Device and inode identify the file itself, so another path or a hard link to the same file
    // also matches.
    return mFd >= 0 && info.st_dev == mStatus.st_dev && info.st_ino == mStatus.st_ino;
}

void InputSource::checkUsable(const base::RunFolder& folder) const {
    if (mFd < 0) return;
    const mode_t type = mStatus.st_mode & S_IFMT;
    const char* kind = type == S_IFDIR                      ? "a folder"
                       : type == S_IFCHR || type == S_IFBLK ? "a device"
                       : type == S_IFSOCK                   ? "a socket"
                                                            : nullptr;
    if (kind != nullptr)
        base::fail(base::Cause::InputMissing, "the input \"" + mName + "\" is " + kind + ", not a file");

    for (std::string_view runName : base::kRunFileNames) {
        for (const std::string& variant : folder.caseVariants(runName)) {
            struct stat entry {};
            // The first test compares the folder entry itself, such as a symbolic link; the second
            // compares the file it points to.
            bool same = ::fstatat(folder.fd(), variant.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(entry);
            same = same || (::fstatat(folder.fd(), variant.c_str(), &entry, 0) == 0 && isSameFile(entry));
            if (same) {
                base::fail(base::Cause::InputWouldBeLost,
                           "the input \"" + mName + "\" is the file " + folder.describe(variant) +
                               ", which a run writes, replaces or removes in its folder; "
                               "rename the input or choose another folder");
            }
        }
    }
}

void InputSource::checkRoom(base::RunFolder& folder, const base::NewFile& copy, std::uint64_t copied,
                            std::uint64_t next) const {
    auto free = folder.freeBytes();
    // Without a free-space figure nothing is checked. Worked example: 10 MiB free and a next piece
    // of 8 MiB fail, since 8 + 4 MiB reserve > 10.
    if (!free || *free >= next + kReserveBytes) return;
    base::fail(base::Cause::FileIo, "cannot copy the input \"" + mName + "\" to " + folder.describe(copy.name) +
                                        ": the device would be full (" + std::to_string(copied) + " bytes copied, " +
                                        std::to_string(*free) + " bytes left)");
}

int InputSource::copyInto(base::RunFolder& folder, std::string_view copyName,
                          const base::StopRequested& stopRequested) {
    if (mFd < 0) failOpen();
    base::NewFile copy = folder.createNew(copyName);
    // Closes the new copy whenever copyInto leaves before handing the descriptor out.
    struct Closer {
        base::RunFolder& folder;
        int fd;
        ~Closer() {
            if (fd >= 0) folder.calls().close(fd);
        }
    } closer{folder, copy.fd};

    if (S_ISREG(mStatus.st_mode)) {
        const auto size = static_cast<std::uint64_t>(mStatus.st_size);
        checkRoom(folder, copy, 0, size);
        // The kernel copies without passing the bytes through this process where it can.
        std::uint64_t copied = 0;
        for (;;) {
            if (stopRequested && stopRequested()) base::failStopped();
            // Past the size the file had when opened, it may still be growing: small pieces.
            const std::uint64_t next =
                copied < size ? std::min<std::uint64_t>(kPieceBytes, size - copied) : std::uint64_t{1} << 16;
            if (copied != size) checkRoom(folder, copy, copied, next);
            // Null offsets advance both file positions, so copyStream later continues reading and
            // writing exactly where this loop stopped.
            ssize_t n = ::copy_file_range(mFd, nullptr, copy.fd, nullptr, next, 0);
            if (n > 0) {
                copied += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
                break;  // not between these files: the rest goes through a buffer
            }
            folder.failFile("write", copy.name, errno);
        }
    }
    // Runs for every input: after a full kernel copy it only meets the end, after a fallback it
    // copies the rest, and for pipes it is the whole copy.
    copyStream(folder, copy, stopRequested);
    // Rewinds the copy so the caller reads it from its first byte.
    if (::lseek(copy.fd, 0, SEEK_SET) != 0) folder.failFile("read", copy.name, errno);
    // The caller now owns the descriptor, so the Closer must not close it.
    closer.fd = -1;
    return copy.fd;
}

void InputSource::copyStream(base::RunFolder& folder, const base::NewFile& copy,
                             const base::StopRequested& stopRequested) {
    std::vector<char> buffer(1 << 20);
    std::uint64_t copied = 0;
    // Counts 100 ms polls without data, only before the first byte: 10 seconds make 100 of them.
    int silentTenths = 0;
    for (;;) {
        if (stopRequested && stopRequested()) base::failStopped();
        pollfd ready{mFd, POLLIN, 0};
        // The timeout lets stopRequested be asked about ten times a second even while a pipe stays
        // silent.
        int events = ::poll(&ready, 1, 100);
        if (events < 0 && errno != EINTR) {
            base::fail(base::Cause::InputMissing,
                       "cannot read the input file \"" + mName + "\": " + base::systemErrorText(errno));
        }
        if (events <= 0) {
            // A named pipe that no program has opened yet reports nothing; give it a while.
            if (copied == 0 && ++silentTenths >= kFirstByteSeconds * 10) {
                base::fail(base::Cause::InputMissing, "nothing arrived from the input \"" + mName + "\" in " +
                                                          std::to_string(kFirstByteSeconds) +
                                                          " seconds; is a program writing into it?");
            }
            continue;
        }
        ssize_t got = ::read(mFd, buffer.data(), buffer.size());
        if (got < 0) {
            // A named path is opened non-blocking, so read may report EAGAIN after poll; it is
            // retried.
            if (errno == EINTR || errno == EAGAIN) continue;
            base::fail(base::Cause::InputMissing,
                       "cannot read the input file \"" + mName + "\": " + base::systemErrorText(errno));
        }
        if (got == 0) break;
        checkRoom(folder, copy, copied, static_cast<std::uint64_t>(got));
        for (ssize_t put = 0; put < got;) {
            ssize_t n = folder.calls().write(copy.fd, buffer.data() + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR) continue;
            // A write that stores nothing is reported as a full device.
            if (n <= 0) folder.failFile("write", copy.name, n < 0 ? errno : ENOSPC);
            put += n;
        }
        copied += static_cast<std::uint64_t>(got);
    }
}

}  // namespace kelvo::analysis
