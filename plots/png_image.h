#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::plots {

/// A PNG file of 8-bit RGB pixels, `rgb` holding width x height x 3 bytes line by line,
/// compressed with zlib at a fixed level, so that the same pixels give the same bytes.
std::string pngFile(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb);

/// Standard base64 (RFC 4648) with padding, for a data URI.
std::string base64(std::string_view bytes);

}  // namespace kelvo::plots
