/*
 * Checks names against the UTF-8 and control-character rules. utf8Length accepts or rejects one
 * sequence at a time, and codePointAt decodes only a sequence it has accepted. isUtf8 and
 * nameFault both walk a text sequence by sequence with them. nameFault handles bytes below 0x80
 * directly and decodes only longer sequences.
 */
#include "analysis/name_rule.h"

namespace kelvo::analysis {

std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
        if (byte == 0xE0) low = 0xA0;   // shorter forms are overlong
        if (byte == 0xED) high = 0x9F;  // beyond are the surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
        if (byte == 0xF0) low = 0x90;
        if (byte == 0xF4) high = 0x8F;  // beyond is past U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        // Only the second byte has the narrowed range; later bytes take any continuation from 0x80
        // to 0xBF. E0 A0 80 (U+0800) passes, while E0 9F BF is overlong and fails.
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

char32_t codePointAt(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (length == 1) return byte;
    // The lead byte keeps 7 - length payload bits: for C3 A9 that is 0xC3 & 0x1F = 3, then (3 <<
    // 6) | 0x29 = 0xE9.
    char32_t c = byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return c;
}

// Clearing the lowest bit folds U+xFFFE and U+xFFFF of each plane onto one compare.
bool isNoncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

NameFault nameFault(std::string_view text) {
    bool control = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F) control = true;
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(text, i);
        // A malformed sequence anywhere wins over a control character found earlier, since the
        // scan goes on after one.
        if (length == 0) return NameFault::NotUtf8;
        const char32_t c = codePointAt(text, i, length);
        if ((c < 0x20 && c != '\t') || c == 0x7F || isNoncharacter(c)) control = true;
        i += length;
    }
    return control ? NameFault::Control : NameFault::None;
}

}  // namespace kelvo::analysis
