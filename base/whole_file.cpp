/*
 * Reads an input file whole into a string through one non-blocking descriptor, refusing folders,
 * devices and sockets before any byte is read. Reads wait on poll() in slices of 100 ms, so a stop
 * request is heard about ten times a second, and a source that yields no byte at all for
 * kFirstByteSeconds ends the read. Every failure goes through fail() with Cause::InputMissing and
 * a message that names the file by `what` and its quoted path.
 */
#include "base/whole_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/error.h"

namespace kelvo::base {

namespace {

/// How long a pipe may stay silent before its first byte.
constexpr int kFirstByteSeconds = 10;

}  // namespace

std::string readWholeFile(const std::filesystem::path& path, std::string_view what, std::string_view openVerb,
                          const StopRequested& stopRequested) {
    // Built once for every message below, e.g. what "the names file" gives: the names file "..."
    // with the path as shownText gives it.
    const std::string shown = std::string(what) + " \"" + shownText(path.string()) + "\"";
    const auto cannot = [&](std::string_view verb, int error) {
        fail(Cause::InputMissing, "cannot " + std::string(verb) + " " + shown + ": " + systemErrorText(error));
    };
    // Not blocking: opening a named pipe waits for no one; reads wait through poll().
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) cannot(openVerb, errno);
    // Closes the descriptor on every way out of the function, including when a failure leaves it
    // part way through.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) cannot(openVerb, errno);
    if (S_ISDIR(info.st_mode)) cannot(openVerb, EISDIR);
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode)) {
        fail(Cause::InputMissing, shown + " is " + (S_ISSOCK(info.st_mode) ? "a socket" : "a device") + ", not a file");
    }
    std::string text;
    std::vector<char> buffer(1 << 16);
    // Counts polls of 100 ms that found nothing; 10 seconds times 10 gives 100 such polls. Only
    // silence before the first byte counts, so a source that pauses after sending data is waited
    // for without a limit.
    int silentTenths = 0;
    for (;;) {
        if (stopRequested && stopRequested()) failStopped();
        pollfd ready{fd, POLLIN, 0};
        const int events = ::poll(&ready, 1, 100);
        if (events < 0 && errno != EINTR) cannot("read", errno);
        if (events <= 0) {
            // A named pipe that no program has opened yet reports nothing; give it a while.
            if (text.empty() && ++silentTenths >= kFirstByteSeconds * 10) {
                fail(Cause::InputMissing, "nothing arrived from " + shown + " in " + std::to_string(kFirstByteSeconds) +
                                              " seconds; is a program writing into it?");
            }
            continue;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A non-blocking read may still report EAGAIN after poll() reported input; both cases
            // go back to polling rather than failing.
            if (errno == EINTR || errno == EAGAIN) continue;
            cannot("read", errno);
        }
        // Zero bytes marks end of file: for a pipe, the writer has closed its end.
        if (got == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace kelvo::base
