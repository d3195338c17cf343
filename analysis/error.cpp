/*
 * fail throws RunError with the given cause and detail. quoteText wraps text in double quotes for
 * messages: it escapes quotes and backslashes, writes control bytes as \xNN, and after 60
 * characters cuts off with "..." and the text's full byte length.
 */
#include "error.h"

#include <cstdio>

namespace analysis {

void fail(Cause cause, std::string detail) { throw RunError(cause, std::move(detail)); }

std::string quoteText(std::string_view text) {
    constexpr std::size_t kMaxShown = 60;
    std::string out = "\"";
    std::size_t shown = 0;
    for (char c : text) {
        // The limit counts input characters, so an escaped byte counts as one.
        if (shown == kMaxShown) {
            out += "...";
            break;
        }
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", byte);
                out += buf;
            }
        } else {
            out += c;
        }
        ++shown;
    }
    out += "\"";
    // For example, a 100-byte text shows 60 characters, then ..." (100 bytes).
    if (text.size() > kMaxShown) {
        out += " (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

}  // namespace analysis
