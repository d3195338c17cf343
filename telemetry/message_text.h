#pragma once

#include <string>
#include <string_view>

namespace kelvo::telemetry {

/// A text from the export or the settings quoted for a message: in double quotes, inner
/// quotes and backslashes escaped, control characters and bytes that are no UTF-8 as
/// "\x09", noncharacters as "\u{FFFF}", and past 60 bytes cut at a character's end with
/// "..." inside the quotes and the text's length after them.
std::string quoted(std::string_view text);

/// `text` as it is when it has at most `most` bytes, else its first bytes up to a
/// character's end and "...".
std::string cutText(std::string_view text, std::size_t most);

}  // namespace kelvo::telemetry
