#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/run_folder.h"
#include "base/stop.h"

namespace kelvo::analysis {

/// The input of a run, opened once before anything in the folder is touched. A file
/// that cannot be opened is reported only when the run goes to copy it.
class InputSource {
public:
    /// "-" stands for standard input.
    explicit InputSource(const fs::path& path);
    ~InputSource();
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    /// The input as messages and the run log name it.
    const std::string& name() const { return mName; }
    bool isOpen() const { return mFd >= 0; }

    /// Fails when the input is a folder, a device or a socket, or when it is one of the
    /// files the run writes, replaces or removes in `folder` (the run would destroy it).
    void checkUsable(const base::RunFolder& folder) const;
    /// True when `info` is the input itself.
    bool isSameFile(const struct stat& info) const;

    /// Copies the input into `copyName` in `folder`, which it creates new, and returns the
    /// copy open at its start; the run reads the copy, so the input is read exactly once.
    /// Stops before the device is full and when `stopRequested` says so.
    int copyInto(base::RunFolder& folder, std::string_view copyName, const base::StopRequested& stopRequested);

private:
    [[noreturn]] void failOpen() const;
    void copyStream(base::RunFolder& folder, const base::NewFile& copy, const base::StopRequested& stopRequested);
    void checkRoom(base::RunFolder& folder, const base::NewFile& copy, std::uint64_t copied, std::uint64_t next) const;

    std::string mName;
    int mFd = -1;
    int mOpenError = 0;
    struct stat mStatus {};
};

}  // namespace kelvo::analysis
