#pragma once

#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include "analysis/system_calls.h"

namespace testing_support {

/// File operations that fail, or end the process, at the k-th call of one kind.
class FaultyCalls : public analysis::SystemCalls {
public:
    std::string kind;  ///< "open", "write", "fsync", "close", "rename", "link", "unlink", "truncate"
    int failAt = 0;    ///< the call that fails, counted from 1; 0: none
    int error = EIO;
    bool killInstead = false;  ///< end the process at that call, as a kill would
    std::optional<std::uint64_t> free;
    std::map<std::string, int> calls;

    bool faulted() const { return mFaulted; }

    int openAt(int folder, const char* name, int flags, mode_t mode) override {
        return fault("open") ? -1 : analysis::SystemCalls::openAt(folder, name, flags, mode);
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        return fault("write") ? -1 : analysis::SystemCalls::write(fd, data, size);
    }
    int fsync(int fd) override { return fault("fsync") ? -1 : analysis::SystemCalls::fsync(fd); }
    int close(int fd) override {
        if (!fault("close")) return analysis::SystemCalls::close(fd);
        analysis::SystemCalls::close(fd);
        errno = error;
        return -1;
    }
    int renameAt(int folder, const char* from, const char* to) override {
        return fault("rename") ? -1 : analysis::SystemCalls::renameAt(folder, from, to);
    }
    int linkAt(int folder, const char* from, const char* to) override {
        return fault("link") ? -1 : analysis::SystemCalls::linkAt(folder, from, to);
    }
    int unlinkAt(int folder, const char* name) override {
        return fault("unlink") ? -1 : analysis::SystemCalls::unlinkAt(folder, name);
    }
    int truncate(int fd, off_t size) override {
        return fault("truncate") ? -1 : analysis::SystemCalls::truncate(fd, size);
    }
    std::optional<std::uint64_t> freeBytes(int fd) override {
        return free ? free : analysis::SystemCalls::freeBytes(fd);
    }

private:
    bool fault(const std::string& what) {
        if (what != kind || mFaulted || ++calls[what] != failAt) return false;
        if (killInstead) ::_exit(137);
        mFaulted = true;
        errno = error;
        return true;
    }
    bool mFaulted = false;
};

}  // namespace testing_support
