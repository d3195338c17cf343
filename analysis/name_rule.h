#pragma once

#include <cstddef>
#include <string_view>

namespace kelvo::analysis {

/// The length of the well-formed UTF-8 sequence that starts at `text[at]`, 1 to 4; 0 when
/// none does (a stray or cut sequence, an overlong form, a surrogate, a code point above
/// U+10FFFF).
std::size_t utf8Length(std::string_view text, std::size_t at);

/// The code point of the well-formed sequence of `length` bytes at `text[at]`.
char32_t codePointAt(std::string_view text, std::size_t at, std::size_t length);

/// U+FDD0 to U+FDEF and the last two code points of every plane (U+FFFE, U+FFFF, U+1FFFE,
/// ...): never meant for interchange.
bool isNoncharacter(char32_t c);

/// Whether `text` is well-formed UTF-8.
bool isUtf8(std::string_view text);

/// What keeps a text from being an individual's name or tag in a names file.
enum class NameFault {
    None,
    NotUtf8,  ///< not well-formed UTF-8
    Control,  ///< a control character other than the tab, or a noncharacter
};

/// The one rule for names, for the names file a run reads and for the files an import
/// writes: well-formed UTF-8 without control characters (the tab aside) or noncharacters,
/// so that each name keeps to one line and goes into XML as it is.
NameFault nameFault(std::string_view text);

}  // namespace kelvo::analysis
