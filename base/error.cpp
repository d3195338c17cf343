/*
 * Throws the program's Error with a cause and a detail, and renders text for messages so control
 * bytes show as \xNN escapes. shownText escapes control bytes only. quoteText also escapes quotes
 * and backslashes, wraps the result in quotes and cuts it after 60 bytes.
 */
#include "base/error.h"

#include <cstdio>
#include <cstring>

namespace kelvo::base {

void fail(Cause cause, std::string detail) { throw Error(cause, std::move(detail)); }

void failStopped() { fail(Cause::Cancelled, std::string(kStoppedText)); }

namespace {

// Bytes 0x80 and above are left alone, so UTF-8 text passes through unchanged.
bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

void appendEscaped(std::string& out, unsigned char byte) {
    char buf[8];
    // For example, a tab, byte 9, becomes \x09.
    std::snprintf(buf, sizeof buf, "\\x%02x", byte);
    out += buf;
}

}  // namespace

std::string shownText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (isControl(byte)) {
            appendEscaped(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

std::string shownPath(const std::filesystem::path& path) { return "\"" + shownText(path.string()) + "\""; }

std::string systemErrorText(int error) { return std::strerror(error); }

std::string quoteText(std::string_view text) {
    constexpr std::size_t kMaxShown = 60;
    std::string out = "\"";
    std::size_t shown = 0;
    for (char c : text) {
        // The limit counts source bytes, not output characters, so escapes can make the shown text
        // longer.
        if (shown == kMaxShown) {
            out += "...";
            break;
        }
        auto byte = static_cast<unsigned char>(c);
        if (isControl(byte) || c == '"' || c == '\\') {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else {
                appendEscaped(out, byte);
            }
        } else {
            out += c;
        }
        ++shown;
    }
    out += "\"";
    // A text of exactly 60 bytes gets neither the ellipsis nor its size; one of 61 bytes shows 60
    // bytes, "..." and (61 bytes).
    if (text.size() > kMaxShown) {
        out += " (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

}  // namespace kelvo::base
