#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/system_calls.h"

namespace kelvo::testing_support {

/// The status a process ended by FaultyCalls in place of a kill exits with.
inline constexpr int kKilledStatus = 137;

/// File operations that fail, or end the process, at the k-th call of one kind.
class FaultyCalls : public base::SystemCalls {
public:
    std::string kind;  ///< "open", "write", "fsync", "close", "rename", "link", "unlink", "truncate"
    int failAt = 0;    ///< the call that fails, counted from 1; 0: none
    int error = EIO;
    bool killInstead = false;  ///< end the process at that call, as a kill would
    std::optional<std::uint64_t> free;
    std::map<std::string, int> calls;

    bool faulted() const { return mFaulted; }

    int openAt(int folder, const char* name, int flags, mode_t mode) override {
        return fault("open") ? -1 : base::SystemCalls::openAt(folder, name, flags, mode);
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        return fault("write") ? -1 : base::SystemCalls::write(fd, data, size);
    }
    int fsync(int fd) override { return fault("fsync") ? -1 : base::SystemCalls::fsync(fd); }
    int close(int fd) override {
        if (!fault("close")) return base::SystemCalls::close(fd);
        base::SystemCalls::close(fd);
        errno = error;
        return -1;
    }
    int renameAt(int folder, const char* from, const char* to) override {
        return fault("rename") ? -1 : base::SystemCalls::renameAt(folder, from, to);
    }
    int linkAt(int folder, const char* from, const char* to) override {
        return fault("link") ? -1 : base::SystemCalls::linkAt(folder, from, to);
    }
    int unlinkAt(int folder, const char* name) override {
        return fault("unlink") ? -1 : base::SystemCalls::unlinkAt(folder, name);
    }
    int truncate(int fd, off_t size) override { return fault("truncate") ? -1 : base::SystemCalls::truncate(fd, size); }
    std::optional<std::uint64_t> freeBytes(int fd) override { return free ? free : base::SystemCalls::freeBytes(fd); }

private:
    bool fault(const std::string& what) {
        if (what != kind || mFaulted || ++calls[what] != failAt) return false;
        if (killInstead) ::_exit(kKilledStatus);
        mFaulted = true;
        errno = error;
        return true;
    }
    bool mFaulted = false;
};

/// How a command ended that ran in a process of its own.
enum class KillOutcome { Killed, Completed, Failed };

/// Runs `work` in a child process whose file operations end the process, as a kill would,
/// at call `failAt` of `kind`; `work` returns whether the command completed (a throw counts
/// as a failure). Returns once the child has ended.
inline KillOutcome runKilledAt(const std::string& kind, int failAt, const std::function<bool(FaultyCalls&)>& work) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot start a child process");
    if (child == 0) {
        FaultyCalls calls;
        calls.kind = kind;
        calls.failAt = failAt;
        calls.killInstead = true;
        bool completed = false;
        try {
            completed = work(calls);
        } catch (...) {
        }
        ::_exit(completed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kKilledStatus) return KillOutcome::Killed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? KillOutcome::Completed : KillOutcome::Failed;
}

}  // namespace kelvo::testing_support
