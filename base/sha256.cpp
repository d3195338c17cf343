/*
 * Computes SHA-256 digests with nettle, whose context lives behind a pointer so the header never
 * names nettle's types. update feeds bytes and counts them, and hexDigest finishes the stream and
 * spells the 32-byte result in hexadecimal. digestOfDescriptor reads a descriptor from offset zero
 * in fixed pieces with pread and asks the stop question before each read. digestOfFile opens the
 * path, hashes it that way and closes it however the work ends.
 */
#include "base/sha256.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "base/error.h"
#include "base/system_calls.h"

namespace kelvo::base {

struct Sha256::Context {
    sha256_ctx state{};
};

Sha256::Sha256() : mContext(std::make_unique<Context>()) { sha256_init(&mContext->state); }

// These are defined here, where Context is complete, because unique_ptr must see the full type to
// destroy it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (bytes.empty()) return;
    sha256_update(&mContext->state, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    mSize += bytes.size();
}

// Each byte becomes two digits, high half first: the byte 0xA5 gives "a5".
std::string Sha256::hexDigest() {
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&mContext->state, digest.size(), digest.data());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hexDigest();
}

FileDigest digestOfDescriptor(int fd, const std::string& what, const StopRequested& stopRequested) {
    Sha256 digest;
    // A 256 KiB buffer, refilled by each read.
    std::vector<char> buffer(std::size_t{1} << 18);
    off_t offset = 0;
    for (;;) {
        if (stopRequested && stopRequested()) failStopped();
        // pread at an explicit offset reads the whole file without moving the descriptor's own
        // offset.
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(Cause::FileIo, "cannot read " + what + ": " + systemErrorText(errno));
        }
        if (got == 0) break;
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        offset += got;
    }
    const std::uint64_t bytes = digest.size();
    return FileDigest{bytes, digest.hexDigest()};
}

FileDigest digestOfFile(const std::string& path, const StopRequested& stopRequested) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string what = "the file " + shownPath(path);
    if (fd < 0) fail(Cause::FileIo, "cannot open " + what + ": " + systemErrorText(errno));
    struct Closer {
        int fd;
        // Closes the descriptor on every way out, including an error thrown while reading or a
        // stop.
        ~Closer() { ::close(fd); }
    } closer{fd};
    return digestOfDescriptor(fd, what, stopRequested);
}

}  // namespace kelvo::base
