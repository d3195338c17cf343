#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/filesystem.h"
#include "base/system_calls.h"

namespace kelvo::base {

/// Whether two file names are equal without regard to letter case (ASCII).
bool equalIgnoringCase(std::string_view a, std::string_view b);

/// A file the run has just created and holds open.
struct NewFile {
    int fd = -1;
    std::string name;
    /// The name its messages give it, when it stands for another file until it is put in
    /// place: a failed write names the file the user asked for, not the temporary.
    std::string shownName;
};

/// The working folder of a run, held open for the whole run so that every name is
/// looked up in the same folder, and locked so that no other run uses it meanwhile.
/// Files are created new (never through a link or over an existing file); every
/// failure throws a Error that names the path and gives the system's text.
class RunFolder {
public:
    RunFolder(fs::path path, SystemCalls& calls);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    /// Takes the folder for this run; fails at once when another run holds it.
    void lockForRun();

    int fd() const { return mFd; }
    SystemCalls& calls() { return mCalls; }
    const fs::path& path() const { return mPath; }
    /// The path of `name` in this folder, quoted and with control bytes shown escaped.
    std::string describe(std::string_view name) const;

    /// The names in the folder equal to `name` without regard to letter case, sorted.
    std::vector<std::string> caseVariants(std::string_view name) const;
    /// An existing case variant of `name` (the exact name first), else `name`.
    std::string existingOrExact(std::string_view name) const;
    /// The entry `name` itself, not what a link points at; none when it is missing.
    std::optional<struct stat> entryStatus(const std::string& name) const;
    /// Every entry of the folder.
    std::vector<std::string> entries() const;

    /// Removes every case variant of `name`: a regular file must be writable, a folder
    /// cannot be removed; a link, pipe or socket is removed itself. Missing is no error.
    void removeWorkingFile(std::string_view name);
    /// Deletes every case variant of `name` that is not a folder; missing is no error.
    void deleteFile(std::string_view name);

    /// Creates `name` new, for reading and writing.
    NewFile createNew(std::string_view name);
    /// Creates a file of a random name ".kelvo-<kind>-XXXXXX".
    NewFile createTemporary(std::string_view kind);
    /// Renames `from` to `to`, replacing what `to` names (a link itself, never its target).
    void rename(const std::string& from, const std::string& to);
    /// Removes `name`; true when it is gone or was never there.
    bool unlink(const std::string& name) noexcept;
    /// Makes the folder's entries durable.
    void sync();

    /// The bytes that may still be written on the folder's device; none when unknown.
    std::optional<std::uint64_t> freeBytes();

    /// A random name ".kelvo-<kind>-XXXXXX".
    static std::string temporaryName(std::string_view kind);
    /// Whether `name` has the form of a temporary of `kind`.
    static bool isTemporaryName(std::string_view name, std::string_view kind);

    [[noreturn]] void failFile(const char* what, std::string_view name, int error) const;

private:
    fs::path mPath;
    SystemCalls& mCalls;
    int mFd = -1;
};

/// A file written through one large buffer into a descriptor the folder created; close()
/// makes it durable. The destructor closes without checking, for the failure path.
class OutputFile {
public:
    OutputFile(RunFolder& folder, NewFile file);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view text);
    void close();
    const std::string& name() const { return mName; }
    std::uint64_t size() const { return mWritten + mBuffer.size(); }

private:
    void flush();
    void writeAll(std::string_view text);

    RunFolder& mFolder;
    int mFd;
    std::string mName;
    std::string mShownName;
    std::string mBuffer;
    std::uint64_t mWritten = 0;
};

/// Sizes as "12.3 MB" or "1.7 GB".
std::string sizeText(std::uint64_t bytes);

}  // namespace kelvo::base
