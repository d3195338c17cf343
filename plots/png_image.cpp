/*
 * Builds a PNG from 8-bit RGB pixels and encodes bytes as base64 for a data URI. pngFile puts
 * filter byte 0 before every row, deflates all rows with zlib at level 6, and wraps the result in
 * IHDR, IDAT and IEND chunks built by appendChunk.
 */
#include "plots/png_image.h"

#include <zlib.h>

#include <stdexcept>

namespace kelvo::plots {

namespace {

void appendBigEndian(std::string& out, std::uint32_t value) {
    // Writes the most significant byte first, as PNG stores its lengths and sizes.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void appendChunk(std::string& out, const char type[5], const std::string& data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    // A chunk is its data length, the four type letters, the data, and then a CRC-32 over the type
    // and the data but not the length.
    appendBigEndian(out, static_cast<std::uint32_t>(crc32(0L, bytes, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::string pngFile(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb) {
    // Each line is preceded by its filter type, 0 (none).
    const std::size_t lineBytes = std::size_t{width} * 3;
    std::string raw;
    raw.reserve((lineBytes + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0';
        // rgb must hold at least width x height x 3 bytes, and row y starts at byte y x width x 3.
        raw.append(reinterpret_cast<const char*>(rgb.data() + y * lineBytes), lineBytes);
    }
    // compressBound leaves room for the worst case, so compress2 fails only on an error. The
    // string is then cut to the actual compressed size.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 6) != Z_OK) {
        throw std::runtime_error("the picture could not be compressed");
    }
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", std::string());
    return png;
}

std::string base64(std::string_view bytes) {
    constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each three bytes become 24 bits, written as four 6-bit digits; one or two leftover bytes are
    // handled below.
    for (; i + 2 < bytes.size(); i += 3) {
        const auto byte = [&](std::size_t k) { return std::uint32_t{static_cast<std::uint8_t>(bytes[k])}; };
        const std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One leftover byte gives two digits and two padding signs; two leftover bytes give three
    // digits and one. For example, "Ma" becomes "TWE=", and five bytes become eight characters.
    if (i < bytes.size()) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace kelvo::plots
