#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::telemetry {

/// An instant in UTC, to the millisecond.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

/// Reads "yyyy-MM-dd HH:mm:ss" or the ISO 8601 form "yyyy-MM-ddTHH:mm:ss", each with an
/// optional fraction of a second (digits past the millisecond are dropped) and an optional
/// "Z" or offset from UTC ("+02:00", "-0330", "+05"); without either the time is UTC.
/// None when the text is not such a time or names a day or time that does not exist.
std::optional<Instant> parseTimestamp(std::string_view text);

/// "2016-11-01 02:30:54.000", the form of a Movebank export.
std::string timestampText(Instant instant);

/// A time as it reads on a clock at `offset` from UTC, in the ISO 8601 form with the offset:
/// "2016-11-01T00:00:00-03:30".
std::string localTimestampText(Instant instant, std::chrono::seconds offset);

}  // namespace kelvo::telemetry
