/*
 * Parses fixed-form timestamps "YYYY-MM-DD hh:mm:ss", with "T" allowed in place of the blank, an
 * optional fraction and an optional UTC offset, into millisecond instants in UTC. It also parses
 * durations such as "1.5m", and formats instants as text. Every parser returns none rather than
 * throwing, so callers decide how to report bad input. Parsing checks each field's position and
 * range by hand, and the date library only judges whether the day exists in its month. Formatting
 * goes through clockText, which splits an instant into a civil date and a time of day.
 */
#include "base/timestamp.h"

#include <date/date.h>

#include <cstdint>
#include <cstdio>

namespace kelvo::base {

namespace {

using std::chrono::milliseconds;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// `count` digits at `pos` as a number; none when one of them is not a digit.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    // Rejects a field that would run past the end; a sign or blank inside it makes it fail too.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!isDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

/// "Z", "+hh:mm", "+hhmm" or "+hh" (or with "-") as minutes east of UTC.
std::optional<int> offsetMinutes(std::string_view text) {
    // Accepts three, five or six characters, the six only with a colon: "+05", "+0530" and
    // "+05:30". Hours may go up to 14. For example, "-03:30" gives -210.
    if (text == "Z" || text == "z") return 0;
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    auto hours = digits(text, 1, 2);
    std::optional<int> minutes = 0;
    if (text.size() == 6 && text[3] == ':') {
        minutes = digits(text, 4, 2);
    } else if (text.size() == 5) {
        minutes = digits(text, 3, 2);
    } else if (text.size() != 3) {
        return std::nullopt;
    }
    if (!hours || !minutes || *hours > 14 || *minutes > 59) return std::nullopt;
    int total = *hours * 60 + *minutes;
    return text[0] == '-' ? -total : total;
}

// duration_cast truncates toward zero, and the sign is printed separately: 19800 s gives "+05:30",
// -19800 s gives "-05:30".
std::string offsetText(std::chrono::seconds offset) {
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
    char sign = minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return buf;
}

std::string clockText(std::chrono::sys_time<milliseconds> time, char separator, bool withMilliseconds) {
    // floor rather than truncation, so an instant before 1970 still splits into its own day and a
    // non-negative time of day.
    auto day = std::chrono::floor<date::days>(time);
    date::year_month_day ymd{day};
    date::hh_mm_ss<milliseconds> clock{time - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u%c%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator,
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    std::string out = buf;
    if (withMilliseconds) {
        std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(clock.subseconds().count()));
        out += buf;
    }
    return out;
}

}  // namespace

std::optional<Instant> parseTimestampInAnyYear(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Only blanks are trimmed, not tabs; the separators must sit at fixed positions, so every
    // field has exactly its width.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    auto year = digits(text, 0, 4);
    auto month = digits(text, 5, 2);
    auto day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                             date::day{static_cast<unsigned>(*day)}};
    // Rejects days a month does not have, such as February 30 or February 29 of a common year.
    if (!ymd.ok()) return std::nullopt;
    std::size_t pos = 19;
    int millisecond = 0;
    // Any number of fraction digits is accepted, but only the first three count, cut off and not
    // rounded, and fewer are padded: ".5" gives 500 ms, ".12345" gives 123 ms.
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t first = pos;
        while (pos < text.size() && isDigit(text[pos])) {
            if (pos - first < 3) millisecond = millisecond * 10 + (text[pos] - '0');
            ++pos;
        }
        if (pos == first) return std::nullopt;
        for (std::size_t shown = pos - first; shown < 3; ++shown) millisecond *= 10;
    }
    int offset = 0;
    // Whatever follows the seconds or fraction must be a whole offset, or the text is rejected.
    if (pos < text.size()) {
        auto minutes = offsetMinutes(text.substr(pos));
        if (!minutes) return std::nullopt;
        offset = *minutes;
    }
    // The offset is subtracted to reach UTC: "12:00:00+02:00" becomes 10:00:00 UTC, which may fall
    // outside years 0 to 9999.
    return Instant{date::sys_days{ymd}} + std::chrono::hours{*hour} + std::chrono::minutes{*minute - offset} +
           std::chrono::seconds{*second} + milliseconds{millisecond};
}

// The years a four-digit year field can show.
bool instantInWrittenYears(Instant instant) {
    static constexpr Instant kFirst{date::sys_days{date::year{0} / 1 / 1}};
    static constexpr Instant kEnd{date::sys_days{date::year{10000} / 1 / 1}};
    return instant >= kFirst && instant < kEnd;
}

std::optional<Instant> parseTimestamp(std::string_view text) {
    const auto instant = parseTimestampInAnyYear(text);
    // Drops instants an offset pushed out of that range, such as "0000-01-01 00:30:00+01:00".
    if (!instant || !instantInWrittenYears(*instant)) return std::nullopt;
    return instant;
}

std::optional<milliseconds> parseDuration(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // A unit letter alone, such as "s", is too short to hold a number.
    if (text.size() < 2) return std::nullopt;
    std::int64_t unit = 0;
    switch (text.back()) {
        case 's': unit = 1000; break;
        case 'm': unit = 60 * 1000; break;
        case 'h': unit = 60 * 60 * 1000; break;
        default: return std::nullopt;
    }
    text.remove_suffix(1);
    // Whole units and up to nine decimals, counted exactly in billionths of a unit.
    std::int64_t whole = 0;
    std::int64_t billionths = 0;
    std::size_t pos = 0;
    for (; pos < text.size() && isDigit(text[pos]); ++pos) {
        whole = whole * 10 + (text[pos] - '0');
        // Capping the whole part at one million per digit keeps whole times unit far inside int64.
        if (whole > 1'000'000) return std::nullopt;
    }
    if (pos == 0 && (pos >= text.size() || text[pos] != '.')) return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t first = pos;
        std::int64_t scale = 100'000'000;
        for (; pos < text.size() && isDigit(text[pos]); ++pos) {
            if (pos - first >= 9) continue;
            billionths += (text[pos] - '0') * scale;
            scale /= 10;
        }
        // "5.s" is accepted as 5 s, but a lone "." with no digits on either side is not.
        if (pos == first && first == 1) return std::nullopt;  // "." alone
    }
    if (pos != text.size()) return std::nullopt;
    // Rounds half up to milliseconds: "1.5s" gives 1000 + (500000000 × 1000 + 500000000) /
    // 1000000000 = 1500 ms; "0.0005s" gives 1 ms and "0.0004s" gives 0.
    return milliseconds{whole * unit + (billionths * unit + 500'000'000) / 1'000'000'000};
}

std::string timestampText(Instant instant) { return clockText(instant, ' ', true); }

std::string utcInstantText(Instant instant) {
    // The fraction is shown only when the milliseconds are not whole seconds.
    const bool fraction = instant.time_since_epoch().count() % 1000 != 0;
    return clockText(instant, 'T', fraction) + "Z";
}

std::string localTimestampText(Instant instant, std::chrono::seconds offset) {
    // The offset is added before formatting, so 12:00 UTC with 3600 s gives "T13:00:00+01:00";
    // milliseconds are dropped.
    return clockText(instant + offset, 'T', false) + offsetText(offset);
}

}  // namespace kelvo::base
