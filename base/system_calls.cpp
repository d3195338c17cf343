/*
 * Wraps each POSIX file call in a virtual method that passes its arguments, results and errno
 * through unchanged. Rename and link use the same folder descriptor for both names, and
 * systemCalls hands out one shared instance for real runs.
 */
#include "base/system_calls.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

namespace kelvo::base {

int SystemCalls::openAt(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}
ssize_t SystemCalls::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int SystemCalls::fsync(int fd) { return ::fsync(fd); }
int SystemCalls::close(int fd) { return ::close(fd); }
int SystemCalls::renameAt(int folder, const char* from, const char* to) { return ::renameat(folder, from, folder, to); }
// A flags value of zero makes linkat name the link itself instead of following it.
int SystemCalls::linkAt(int folder, const char* from, const char* to) { return ::linkat(folder, from, folder, to, 0); }
int SystemCalls::unlinkAt(int folder, const char* name) { return ::unlinkat(folder, name, 0); }
int SystemCalls::truncate(int fd, off_t size) { return ::ftruncate(fd, size); }

std::optional<std::uint64_t> SystemCalls::freeBytes(int fd) {
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0) return std::nullopt;
    // Available blocks times the fragment size: 1000 blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

SystemCalls& systemCalls() {
    // Built on the first call and shared by every caller after it.
    static SystemCalls calls;
    return calls;
}

}  // namespace kelvo::base
