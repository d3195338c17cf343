#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace kelvo::base {

/// The file operations a run makes in its folder. Every call goes through here, so that a
/// test can make the k-th rename, link, write, fsync or close fail and see that nothing
/// is lost. The methods return what the system calls return and leave errno as they do.
class SystemCalls {
public:
    virtual ~SystemCalls() = default;
    virtual int openAt(int folder, const char* name, int flags, mode_t mode);
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    virtual int fsync(int fd);
    /// Closes `fd`; the descriptor is gone afterwards even when this fails.
    virtual int close(int fd);
    virtual int renameAt(int folder, const char* from, const char* to);
    /// A second name `to` for the file `from`, a symbolic link itself when `from` is one.
    virtual int linkAt(int folder, const char* from, const char* to);
    virtual int unlinkAt(int folder, const char* name);
    virtual int truncate(int fd, off_t size);
    /// The bytes an unprivileged user may still write on the device of `fd`; none when
    /// the system cannot tell.
    virtual std::optional<std::uint64_t> freeBytes(int fd);
};

/// The calls as the system makes them.
SystemCalls& systemCalls();

}  // namespace kelvo::base
