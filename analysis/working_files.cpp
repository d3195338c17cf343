/*
 * Wraps the POSIX file calls used on the working folder: finding, removing and deleting files
 * whose names differ only in letter case, copying an input file in, appending whole records, and
 * writing through one large stdio buffer. Every failure is thrown through fail with a Cause and
 * the system's error text, so none returns an error code. caseVariants is the lookup shared by
 * existingOrExact, findResultFile, removeWorkingFile and deleteFile.
 */
#include "working_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "error.h"
#include "result_files.h"

namespace analysis {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // Only ASCII letters are folded, independent of locale; any other byte must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string describe(const fs::path& path) { return "\"" + path.string() + "\""; }

[[noreturn]] void failFile(const char* what, const fs::path& path, int error) {
    fail(Cause::FileIo, std::string("cannot ") + what + " " + describe(path) + ": " + systemErrorText(error));
}

}  // namespace

std::vector<fs::path> caseVariants(const fs::path& folder, std::string_view name) {
    std::vector<fs::path> found;
    std::error_code ec;
    // The error_code form turns an unreadable folder into a FileIo failure that names the folder.
    fs::directory_iterator it(folder, ec);
    if (ec) fail(Cause::FileIo, "cannot read the folder " + describe(folder) + ": " + ec.message());
    for (const auto& entry : it) {
        std::string entryName = entry.path().filename().string();
        if (equalIgnoringCase(entryName, name)) {
            found.push_back(entry.path());
        }
    }
    // Sorting by path makes the order, and so the front that existingOrExact takes, independent of
    // the directory's listing order.
    std::sort(found.begin(), found.end());
    return found;
}

fs::path existingOrExact(const fs::path& folder, std::string_view name) {
    fs::path exact = folder / std::string(name);
    std::error_code ec;
    // symlink_status also counts a dangling link as existing, and the exact name wins over every
    // variant.
    if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) return exact;
    auto variants = caseVariants(folder, name);
    return variants.empty() ? exact : variants.front();
}

fs::path findResultFile(const fs::path& folder, std::string_view name) { return existingOrExact(folder, name); }

void removeWorkingFile(const fs::path& folder, std::string_view name) {
    for (const fs::path& path : caseVariants(folder, name)) {
        // Opening for writing first, with O_APPEND so nothing is cut, makes a variant that cannot
        // be written fail before it is unlinked.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) failFile("remove", path, errno);
        ::close(fd);
        if (::unlink(path.c_str()) != 0) failFile("remove", path, errno);
    }
}

void deleteFile(const fs::path& folder, std::string_view name) {
    for (const fs::path& path : caseVariants(folder, name)) {
        // ENOENT is passed over because a listed file may vanish before the unlink.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) failFile("delete", path, errno);
    }
}

void copyInputFile(const fs::path& source, const fs::path& folder, std::string_view name) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        fail(Cause::InputMissing, "cannot open the input file " + describe(source) + ": " + systemErrorText(errno));
    }
    struct stat info {};
    // A folder can be opened read-only, so fstat is needed to reject it; if fstat itself fails,
    // the copy goes on.
    if (::fstat(in, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(in);
        fail(Cause::InputMissing, "the input " + describe(source) + " is a folder, not a file");
    }
    fs::path target = folder / std::string(name);
    // O_TRUNC keeps a longer earlier file from leaving a tail; the mode is filtered by the umask.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int error = errno;
        ::close(in);
        failFile("create", target, error);
    }
    // The kernel copies without passing the bytes through this process where it can.
    for (;;) {
        // Null offsets advance both file positions, so the buffered copy below goes on exactly
        // where this stopped; each call asks for up to 1 GiB.
        ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) break;
        if (errno == EINTR) continue;
        // These errors mean copy_file_range cannot serve this pair of files; any other error is a
        // write failure.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            int error = errno;
            ::close(in);
            ::close(out);
            failFile("write", target, error);
        }
        // Not supported between these files: copy through a buffer from where it stopped.
        std::vector<char> buffer(1 << 20);
        for (;;) {
            ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                int error = errno;
                ::close(in);
                ::close(out);
                fail(Cause::InputMissing, "cannot read the input file " + describe(source) + ": " + systemErrorText(error));
            }
            if (got == 0) break;
            for (ssize_t put = 0; put < got;) {
                ssize_t n = ::write(out, buffer.data() + put, static_cast<std::size_t>(got - put));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    int error = errno;
                    ::close(in);
                    ::close(out);
                    failFile("write", target, error);
                }
                put += n;
            }
        }
        // The buffered copy has reached the end of the input, which ends the whole copy.
        break;
    }
    ::close(in);
    // Closing the output can report a delayed write error, so its result is checked.
    if (::close(out) != 0) failFile("write", target, errno);
}

std::int64_t appendWhole(const fs::path& path, std::string_view text) {
    // O_APPEND places the write at the end of the file, after any bytes already there.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) failFile("open", path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        failFile("append to", path, error);
    }
    // This size is returned so a caller can give it to truncateTo to take the append back.
    const std::int64_t before = info.st_size;
    ssize_t written = ::write(fd, text.data(), text.size());
    int error = errno;
    if (written >= 0 && static_cast<std::size_t>(written) == text.size()) {
        if (::close(fd) != 0) failFile("append to", path, errno);
        return before;
    }
    // Take a partial record back out, so the file never holds half a record.
    if (written > 0) {
        // The result is ignored because the write failure reported next is the error that matters.
        [[maybe_unused]] int ignored = ::ftruncate(fd, before);
    }
    ::close(fd);
    if (written < 0) failFile("append to", path, error);
    // Here 0 <= written < size, for example 100 of 4096 bytes.
    fail(Cause::FileIo, "cannot append to " + describe(path) + ": only " + std::to_string(written) + " of " +
                            std::to_string(text.size()) + " bytes could be written (is the disk full?)");
}

void truncateTo(const fs::path& path, std::int64_t size) {
    [[maybe_unused]] int ignored = ::truncate(path.c_str(), size);
}

OutputFile::OutputFile(fs::path path) : mPath(std::move(path)), mBuffer(1 << 20) {
    // The "e" flag is the glibc close-on-exec mode.
    mFile = std::fopen(mPath.c_str(), "wbe");
    if (mFile == nullptr) failWith("create", errno);
    // setvbuf must come before any I/O on the stream; mBuffer is a member, so it lives as long as
    // the stream.
    std::setvbuf(mFile, mBuffer.data(), _IOFBF, mBuffer.size());
}

OutputFile::~OutputFile() {
    if (mFile != nullptr) std::fclose(mFile);
}

void OutputFile::write(std::string_view text) {
    if (text.empty()) return;
    // With full buffering, fwrite falls short only when a flush of the buffer fails.
    if (std::fwrite(text.data(), 1, text.size(), mFile) != text.size()) failWith("write", errno);
}

void OutputFile::close() {
    if (mFile == nullptr) return;
    int flushed = std::fflush(mFile);
    int flushError = errno;
    // mFile is cleared before any failure is thrown, so the destructor never closes the stream a
    // second time.
    std::FILE* file = mFile;
    mFile = nullptr;
    int closed = std::fclose(file);
    // Each errno is saved right after its call, because the next call may overwrite it; a flush
    // error is reported ahead of a close error.
    int closeError = errno;
    if (flushed != 0) failWith("write", flushError);
    if (closed != 0) failWith("write", closeError);
}

void OutputFile::failWith(const char* what, int error) { failFile(what, mPath, error); }

}  // namespace analysis
