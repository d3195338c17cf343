/*
 * Keeps one descriptor of the working folder open and makes every lookup, creation, rename and
 * removal relative to it with the "at" system calls. The folder's own open, fstatat, the listing
 * and flock are made directly; every other call that creates, writes, renames, removes or syncs
 * goes through the SystemCalls the folder was given. lockForRun takes an exclusive flock on that
 * descriptor, held until the destructor closes it. Names are matched without regard to case by
 * listing the folder, and new files are opened with O_EXCL so that an existing entry makes the
 * open fail. OutputFile buffers text in memory, and its close() flushes, fsyncs and then closes
 * the descriptor.
 */
#include "base/run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/error.h"
#include "base/result_files.h"

namespace kelvo::base {

namespace {

// O_EXCL makes the open fail with EEXIST when any entry already has the name, and O_NOFOLLOW
// refuses a final symbolic link; createTemporary relies on EEXIST to try another name.
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// isTemporaryName accepts exactly this many random characters, so changing it also changes which
// leftovers are recognised.
constexpr std::size_t kRandomLength = 6;
// 62 characters; each random byte picks one by its value modulo 62, and isTemporaryName accepts
// only these.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

// Only A to Z are lowered, so bytes of other scripts must match exactly; the size test comes first
// so that std::equal never reads past the end of b.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// getrandom may return fewer bytes than asked, so the loop keeps asking until all six are drawn;
// an interrupted call is retried, and any other failure or an empty answer throws. With kind
// "part" the result is ".kelvo-part-" followed by six characters.
std::string RunFolder::temporaryName(std::string_view kind) {
    unsigned char bytes[kRandomLength];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(Cause::FileIo, "cannot draw a random name: " + systemErrorText(errno));
        got += static_cast<std::size_t>(n);
    }
    std::string name(kTemporaryPrefix);
    name += kind;
    name += '-';
    for (unsigned char byte : bytes) name += kAlphabet[byte % kAlphabet.size()];
    return name;
}

// O_DIRECTORY makes a path that is not a folder fail here, so every other method may assume mFd
// names a folder.
RunFolder::RunFolder(fs::path path, SystemCalls& calls) : mPath(std::move(path)), mCalls(calls) {
    mFd = ::open(mPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mFd < 0) {
        fail(Cause::FileIo, "cannot read the folder \"" + shownText(mPath.string()) + "\": " + systemErrorText(errno));
    }
}

// Closing the only descriptor also releases the flock taken by lockForRun.
RunFolder::~RunFolder() {
    if (mFd >= 0) ::close(mFd);
}

// LOCK_NB makes a held lock fail at once with EWOULDBLOCK, reported as FolderInUse; only an
// interrupted call is retried.
void RunFolder::lockForRun() {
    while (::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            fail(Cause::FolderInUse, "another run is using the folder \"" + shownText(mPath.string()) +
                                         "\"; wait until it has ended or choose another folder");
        }
        fail(Cause::FileIo, "cannot lock the folder \"" + shownText(mPath.string()) + "\": " + systemErrorText(errno));
    }
}

std::string RunFolder::describe(std::string_view name) const {
    return "\"" + shownText((mPath / std::string(name)).string()) + "\"";
}

void RunFolder::failFile(const char* what, std::string_view name, int error) const {
    fail(Cause::FileIo, std::string("cannot ") + what + " " + describe(name) + ": " + systemErrorText(error));
}

// A second descriptor of "." is opened because closedir closes the descriptor fdopendir took, and
// mFd must stay open; errno is saved before that descriptor is closed on failure. The names are
// sorted byte by byte so that callers always get the same order.
std::vector<std::string> RunFolder::entries() const {
    int fd = ::openat(mFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        int error = errno;
        if (fd >= 0) ::close(fd);
        fail(Cause::FileIo, "cannot read the folder \"" + shownText(mPath.string()) + "\": " + systemErrorText(error));
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Byte order puts capitals first: with "herds.csv" and "HERDS.csv" in the folder the result is
// {"HERDS.csv", "herds.csv"}.
std::vector<std::string> RunFolder::caseVariants(std::string_view name) const {
    std::vector<std::string> found;
    for (std::string& entry : entries()) {
        if (equalIgnoringCase(entry, name)) found.push_back(std::move(entry));
    }
    return found;
}

// The exact name wins whenever an entry of it exists, even a dangling link; otherwise the first
// sorted variant. With only "kelvo1.CSV" present, "Kelvo1.csv" gives "kelvo1.CSV"; with neither,
// "Kelvo1.csv".
std::string RunFolder::existingOrExact(std::string_view name) const {
    std::string exact(name);
    if (entryStatus(exact)) return exact;
    auto variants = caseVariants(name);
    return variants.empty() ? exact : variants.front();
}

// Any failure of fstatat, not just a missing entry, is reported as none.
std::optional<struct stat> RunFolder::entryStatus(const std::string& name) const {
    struct stat info {};
    if (::fstatat(mFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

// A variant that is gone by the time it is looked at is skipped. A folder throws EISDIR and ends
// the loop, with variants earlier in the list already removed. O_APPEND keeps the test open from
// changing the file.
void RunFolder::removeWorkingFile(std::string_view name) {
    for (const std::string& variant : caseVariants(name)) {
        auto info = entryStatus(variant);
        if (!info) continue;
        if (S_ISDIR(info->st_mode)) failFile("remove", variant, EISDIR);
        if (S_ISREG(info->st_mode)) {
            // A file that cannot be opened for writing is not ours to remove.
            int fd = ::openat(mFd, variant.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) failFile("remove", variant, errno);
            ::close(fd);
        }
        // ENOENT is ignored because the entry may have vanished after the listing.
        if (mCalls.unlinkAt(mFd, variant.c_str()) != 0 && errno != ENOENT) failFile("remove", variant, errno);
    }
}

// Unlike removeWorkingFile, folders are passed over without error and a regular file is not tested
// for writing.
void RunFolder::deleteFile(std::string_view name) {
    for (const std::string& variant : caseVariants(name)) {
        auto info = entryStatus(variant);
        if (!info || S_ISDIR(info->st_mode)) continue;
        if (mCalls.unlinkAt(mFd, variant.c_str()) != 0 && errno != ENOENT) failFile("delete", variant, errno);
    }
}

// shownName stays empty, so an OutputFile made from this reports failures under the name itself.
NewFile RunFolder::createNew(std::string_view name) {
    NewFile file{-1, std::string(name), {}};
    file.fd = mCalls.openAt(mFd, file.name.c_str(), kCreateFlags, 0666);
    if (file.fd < 0) failFile("create", file.name, errno);
    return file;
}

// Only EEXIST draws a fresh name; after 101 tries, or at once on any other error, it throws.
NewFile RunFolder::createTemporary(std::string_view kind) {
    for (int attempt = 0;; ++attempt) {
        NewFile file{-1, temporaryName(kind), {}};
        file.fd = mCalls.openAt(mFd, file.name.c_str(), kCreateFlags, 0666);
        if (file.fd >= 0) return file;
        if (errno != EEXIST || attempt == 100) failFile("create", file.name, errno);
    }
}

// errno is copied first because building the message may change it.
void RunFolder::rename(const std::string& from, const std::string& to) {
    if (mCalls.renameAt(mFd, from.c_str(), to.c_str()) != 0) {
        int error = errno;
        fail(Cause::FileIo, "cannot move " + describe(from) + " to " + describe(to) + ": " + systemErrorText(error));
    }
}

// Reports rather than throws, so that it can be used while cleaning up after a failure.
bool RunFolder::unlink(const std::string& name) noexcept {
    return mCalls.unlinkAt(mFd, name.c_str()) == 0 || errno == ENOENT;
}

// EINVAL is ignored because some file systems cannot sync a folder and say so with it.
void RunFolder::sync() {
    if (mCalls.fsync(mFd) != 0 && errno != EINVAL) {
        fail(Cause::FileIo, "cannot write the folder \"" + shownText(mPath.string()) + "\": " + systemErrorText(errno));
    }
}

std::optional<std::uint64_t> RunFolder::freeBytes() { return mCalls.freeBytes(mFd); }

// The kind must match exactly and the tail must be six alphabet characters: ".kelvo-part-a8Zq3x"
// has a 12-character prefix and a size of 18, so it is accepted for "part".
bool RunFolder::isTemporaryName(std::string_view name, std::string_view kind) {
    std::string prefix(kTemporaryPrefix);
    prefix += kind;
    prefix += '-';
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomLength) return false;
    return name.substr(prefix.size()).find_first_not_of(kAlphabet) == std::string_view::npos;
}

// The descriptor now belongs to this object. The 1 MiB reserve sets the capacity that write()
// measures its pieces against.
OutputFile::OutputFile(RunFolder& folder, NewFile file)
    : mFolder(folder), mFd(file.fd), mName(std::move(file.name)), mShownName(std::move(file.shownName)) {
    if (mShownName.empty()) mShownName = mName;
    mBuffer.reserve(1 << 20);
}

// After a successful close() mFd is -1, so the descriptor is not closed twice.
OutputFile::~OutputFile() {
    if (mFd >= 0) mFolder.calls().close(mFd);
}

// With a buffer holding 900 KiB and a capacity of 1 MiB, a 200 KiB piece first flushes the buffer
// and is then buffered, while a 300 KiB piece is at least a quarter of the capacity and goes
// straight to the descriptor.
void OutputFile::write(std::string_view text) {
    if (mBuffer.size() + text.size() > mBuffer.capacity()) flush();
    if (text.size() >= mBuffer.capacity() / 4) {
        // A large piece goes out as it is: copying it into the buffer costs more than the
        // system call it would save.
        flush();
        writeAll(text);
        return;
    }
    mBuffer += text;
}

void OutputFile::flush() {
    writeAll(mBuffer);
    mBuffer.clear();
}

// Partial writes are continued at the first byte not yet written, and an interrupted write is
// retried. A write that returns zero is reported as ENOSPC. mWritten counts what reached the
// descriptor, so size() adds only what is still buffered.
void OutputFile::writeAll(std::string_view text) {
    std::size_t put = 0;
    while (put < text.size()) {
        ssize_t n = mFolder.calls().write(mFd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) mFolder.failFile("write", mShownName, n < 0 ? errno : ENOSPC);
        put += static_cast<std::size_t>(n);
    }
    mWritten += text.size();
}

// A second call does nothing. mFd is cleared before closing, because the descriptor is gone even
// when close fails, and the destructor must not close it again.
void OutputFile::close() {
    if (mFd < 0) return;
    flush();
    if (mFolder.calls().fsync(mFd) != 0 && errno != EINVAL) mFolder.failFile("write", mShownName, errno);
    int fd = mFd;
    mFd = -1;
    if (mFolder.calls().close(fd) != 0) mFolder.failFile("write", mShownName, errno);
}

// A fresh, unlocked RunFolder is opened just to resolve the letter case.
fs::path findResultFile(const fs::path& folder, std::string_view name) {
    try {
        return folder / RunFolder(folder, systemCalls()).existingOrExact(name);
    } catch (const Error&) {
        return folder / std::string(name);  // an unreadable folder: the caller's open says why
    }
}

// Decimal units, and anything below a million bytes is shown in kB: 512 gives "0.5 kB", 2500000
// gives "2.5 MB".
std::string sizeText(std::uint64_t bytes) {
    char buf[32];
    const double value = static_cast<double>(bytes);
    if (value >= 1e9) {
        std::snprintf(buf, sizeof buf, "%.1f GB", value / 1e9);
    } else if (value >= 1e6) {
        std::snprintf(buf, sizeof buf, "%.1f MB", value / 1e6);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f kB", value / 1e3);
    }
    return buf;
}

}  // namespace kelvo::base
