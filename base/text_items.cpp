/*
 * Escapes text for the two output formats: a CSV field and XML character data.
 */
#include "base/text_items.h"

namespace kelvo::base {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string csvItem(std::string_view text) {
    // Quoting is needed for a comma, a quote, a carriage return or a line feed, or for a blank at
    // either end; the empty text stays unquoted. For example, a"b becomes "a""b".
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (isBlank(text.front()) || isBlank(text.back())));
    if (!quoted) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string xmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Bytes from 0x80 up pass through unchanged, so UTF-8 text is kept; a carriage
                // return becomes a blank.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
                    out += ' ';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace kelvo::base
