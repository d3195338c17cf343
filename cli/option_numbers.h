#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo::cli {

/// A whole number as an option gives it: digits, with at most a "+" in front, that fit in
/// 64 bits; none for anything else ("-1", " 5", "5x", "1e3", "0x10", "").
std::optional<std::uint64_t> strictWholeNumber(std::string_view text);

}  // namespace kelvo::cli
