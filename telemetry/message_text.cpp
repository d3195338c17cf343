/*
 * Quotes and shortens export or setting texts for messages. Both quoted() and cutText() cut only
 * at a UTF-8 character's end, which cutAt() finds by stepping character by character.
 */
#include "telemetry/message_text.h"

#include <algorithm>
#include <cstdio>

#include "analysis/name_rule.h"

namespace kelvo::telemetry {

namespace {

constexpr std::size_t kMostQuoted = 60;

void appendByte(std::string& out, unsigned char byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", byte);
    out += buf;
}

/// Where to cut `text` to keep at most `most` bytes without splitting a character.
std::size_t cutAt(std::string_view text, std::size_t most) {
    std::size_t at = 0;
    while (at < text.size()) {
        // A byte that begins no valid UTF-8 (length 0) counts as one byte, so the loop always
        // moves on. With most 60, a three-byte character starting at byte 59 ends the cut at 59.
        const std::size_t length = std::max<std::size_t>(analysis::utf8Length(text, at), 1);
        if (at + length > most) break;
        at += length;
    }
    return at;
}

}  // namespace

std::string quoted(std::string_view text) {
    const std::size_t shown = text.size() > kMostQuoted ? cutAt(text, kMostQuoted) : text.size();
    std::string out = "\"";
    for (std::size_t i = 0; i < shown;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = analysis::utf8Length(text, i);
        // A length of 0 marks bytes that are no UTF-8; only the one byte is escaped, and reading
        // resumes at the next.
        if (length == 0 || byte < 0x20 || byte == 0x7f) {
            appendByte(out, byte);
            ++i;
            continue;
        }
        const char32_t c = analysis::codePointAt(text, i, length);
        if (analysis::isNoncharacter(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(c));
            out += buf;
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out.append(text.substr(i, length));
        }
        i += length;
    }
    if (shown < text.size()) out += "...";
    out += '"';
    // The count is of the whole text, not of the shown part.
    if (shown < text.size()) out += " (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string cutText(std::string_view text, std::size_t most) {
    if (text.size() <= most) return std::string(text);
    // The "..." comes after the `most` bytes, so the result can be up to three bytes longer.
    return std::string(text.substr(0, cutAt(text, most))) + "...";
}

}  // namespace kelvo::telemetry
