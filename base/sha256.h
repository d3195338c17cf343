#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/stop.h"

namespace kelvo::base {

/// The SHA-256 digest of a stream of bytes, fed piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    /// The digest of every byte fed, as 64 lower-case hexadecimal digits; the stream ends.
    std::string hexDigest();
    /// Bytes fed so far.
    std::uint64_t size() const { return mSize; }

private:
    struct Context;
    std::unique_ptr<Context> mContext;
    std::uint64_t mSize = 0;
};

/// The SHA-256 digest of a text, as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

/// What a file holds, by size and digest.
struct FileDigest {
    std::uint64_t bytes = 0;
    std::string sha256;
};

/// The digest of an open file, read from its start with pread (its offset is left alone).
/// `what` names the file in the error a failed read throws.
FileDigest digestOfDescriptor(int fd, const std::string& what, const StopRequested& stopRequested = {});

/// The digest of the file at `path`.
FileDigest digestOfFile(const std::string& path, const StopRequested& stopRequested = {});

}  // namespace kelvo::base
