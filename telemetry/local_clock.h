#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timestamp.h"

namespace date {
class time_zone;
}

namespace kelvo::telemetry {

class ClockChanges;

/// The clock of the study's local time: an IANA time zone of the system's time-zone
/// database (daylight saving included), a fixed offset from UTC, or UTC itself.
class LocalClock {
public:
    /// UTC.
    LocalClock() = default;
    /// The zone `name` ("America/Edmonton"); fails naming it when the database has no such zone.
    static LocalClock zone(std::string_view name);
    /// A fixed offset from UTC in hours: "-7", "+5.5", "5:45": a sign at most, then hours
    /// with an optional decimal fraction or H:MM, a whole number of minutes from -12:00 to
    /// +14:00. Fails naming the text otherwise.
    static LocalClock fixedOffset(std::string_view hours);

    /// The offset from UTC in effect at `instant`.
    std::chrono::seconds offsetAt(base::Instant instant) const;
    /// The time the local clock shows at `instant`, as if it were UTC.
    base::Instant localTime(base::Instant instant) const { return instant + offsetAt(instant); }
    /// The instant the local clock shows midnight of `day`; in a zone where that midnight is
    /// skipped, the first instant of the day.
    base::Instant startOfDay(std::chrono::sys_days day) const;
    /// "America/St_Johns", "UTC-07:00" or "UTC".
    std::string description() const;
    bool isUtc() const { return mZone == nullptr && !mFixedGiven; }
    /// The clock's offsets from `first` to `last` (and a day either side), for lookups
    /// from many threads at once.
    ClockChanges changesBetween(base::Instant first, base::Instant last) const;

private:
    const date::time_zone* mZone = nullptr;
    std::chrono::seconds mFixed{0};
    bool mFixedGiven = false;
    // The last period of one offset that was looked up: fixes come in time order per
    // individual, so most lookups fall into it.
    mutable base::Instant mPeriodBegin = base::Instant::max();
    mutable base::Instant mPeriodEnd = base::Instant::min();
    mutable std::chrono::seconds mPeriodOffset{0};
};

/// A clock's offsets from UTC over a span of instants, as a table: it looks up local times
/// both ways without the time-zone database and may be read from any thread. Outside its
/// span the offsets of its first and last periods hold on.
class ClockChanges {
public:
    /// UTC.
    ClockChanges() = default;

    /// The local time, in milliseconds as if UTC, of the instant `utcMs`.
    std::int64_t localMs(std::int64_t utcMs) const { return utcMs + mOffsetMs[period(utcMs)]; }
    /// The instant the clock shows the local time `localMs`. A local time that a change
    /// of the clock skips or repeats is read with the offset in effect just before the
    /// change: in a skipped hour it is as far past the change as it lies into the hour
    /// (02:30 of a change from 02:00 to 03:00 is 03:30), and of a repeated hour its first
    /// time (the earlier instant).
    std::int64_t utcMs(std::int64_t localMs) const;

private:
    friend class LocalClock;
    std::size_t period(std::int64_t utcMs) const;
    /// Period i runs from mChangeMs[i - 1] (the first from the beginning of time) up to
    /// mChangeMs[i] (the last to the end of time) at the offset mOffsetMs[i].
    std::vector<std::int64_t> mChangeMs;
    std::vector<std::int64_t> mOffsetMs{0};
};

/// The zone names of the system's time-zone database, sorted.
std::vector<std::string> knownZoneNames();

}  // namespace kelvo::telemetry
