#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::base {

/// An instant in UTC, to the millisecond.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

/// Reads "yyyy-MM-dd HH:mm:ss" or the ISO 8601 form "yyyy-MM-ddTHH:mm:ss", each with an
/// optional fraction of a second (digits past the millisecond are dropped) and an optional
/// "Z" or offset from UTC ("+02:00", "-0330", "+05"); without either the time is UTC.
/// None when the text is not such a time, names a day or time that does not exist, or
/// lies outside the years 0000 to 9999 in UTC once its offset is taken off.
std::optional<Instant> parseTimestamp(std::string_view text);

/// The same without the range of years: tells a time out of range from a text that is
/// no time at all.
std::optional<Instant> parseTimestampInAnyYear(std::string_view text);

/// Whether an instant lies in the years 0000 to 9999 in UTC, the instants that are
/// written in the four-digit form of the files and read back.
bool instantInWrittenYears(Instant instant);

/// "2016-11-01 02:30:54.000", the form of a Movebank export.
std::string timestampText(Instant instant);

/// A time as it reads on a clock at `offset` from UTC, in the ISO 8601 form with the offset:
/// "2016-11-01T00:00:00-03:30".
std::string localTimestampText(Instant instant, std::chrono::seconds offset);

/// An instant in the ISO 8601 form in UTC, with milliseconds only when it has some:
/// "2016-11-01T02:30:54Z", "2016-11-01T02:30:54.250Z".
std::string utcInstantText(Instant instant);

/// A duration written as a number and a unit, "90s", "20m", "2h" or "1.5m", in whole
/// milliseconds (a fraction rounds to the nearest); none when the text is not such a
/// duration.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

}  // namespace kelvo::base
