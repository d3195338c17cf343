#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace analysis {

namespace fs = std::filesystem;

/// The files of `folder` whose names equal `name` without regard to letter case.
std::vector<fs::path> caseVariants(const fs::path& folder, std::string_view name);

/// The path a file of that name is found at in `folder`: an existing case variant
/// (the exact name first), else the exact name.
fs::path existingOrExact(const fs::path& folder, std::string_view name);

/// Removes every case variant of `name`: each must be a file that can be opened for
/// writing and deleted; a missing file is no error.
void removeWorkingFile(const fs::path& folder, std::string_view name);

/// Deletes every case variant of `name`; a missing file is no error.
void deleteFile(const fs::path& folder, std::string_view name);

/// Copies `source` byte for byte to `folder`/`name`.
void copyInputFile(const fs::path& source, const fs::path& folder, std::string_view name);

/// Appends `text` to `path` with one write, creating the file if missing, and checks
/// that every byte reached the file; a partial write is taken back out. Returns the
/// file's size before the append.
std::int64_t appendWhole(const fs::path& path, std::string_view text);

/// Cuts `path` back to `size` bytes, as far as it can; for taking back an append.
void truncateTo(const fs::path& path, std::int64_t size);

/// A file written through one large buffer; every failure throws a RunError with the
/// path and the system's error text. The destructor closes without checking, for
/// the failure path.
class OutputFile {
public:
    explicit OutputFile(fs::path path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view text);
    void close();
    const fs::path& path() const { return mPath; }

private:
    [[noreturn]] void failWith(const char* what, int error);

    fs::path mPath;
    std::FILE* mFile = nullptr;
    std::vector<char> mBuffer;
};

}  // namespace analysis
