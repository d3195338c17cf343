/*
 * Reads an option's whole number strictly. The digit check rejects signs, spaces and other
 * notations, and from_chars then rejects a value too large for 64 bits as out of range.
 */
#include "cli/option_numbers.h"

#include <charconv>

namespace kelvo::cli {

std::optional<std::uint64_t> strictWholeNumber(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kelvo::cli
