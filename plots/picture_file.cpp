/*
 * Replaces a file in one step. The text goes into a temporary file made by mkstemp in the target's
 * folder, which is then renamed onto the target. Any failure after the temporary file exists
 * removes it before WriteError is thrown.
 */
#include "picture_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "error.h"
#include "result_files.h"

namespace plot {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void failWith(const std::string& what, const fs::path& path, int error) {
    throw WriteError("cannot " + what + " \"" + analysis::shownText(path.string()) +
                     "\": " + analysis::systemErrorText(error));
}

}  // namespace

void writeFileWhole(const fs::path& path, std::string_view text) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temporary = (folder / (std::string(analysis::kTemporaryPrefix) + "plot-XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) failWith("create a file in the folder of", path, errno);
    // The file gets the permissions a new file gets from the user's umask, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // A write interrupted by a signal is retried, and a short write continues from where it
        // stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            failWith("write", path, error);
        }
        written += static_cast<std::size_t>(n);
    }
    // close can report a write that failed late, so its result is checked as well.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        failWith("write", path, error);
    }
    // The rename replaces the target in one step only when the temporary file is on the same file
    // system, which creating it in the target's folder provides.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        failWith("write", path, error);
    }
}

}  // namespace plot
