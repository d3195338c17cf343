#include "telemetry/local_clock.h"

#include <date/tz.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/error.h"
#include "telemetry/import_error.h"
#include "telemetry/message_text.h"

namespace kelvo::telemetry {

namespace {

/// The time-zone library's own text names the zone again, however long.
constexpr std::size_t kMostCauseBytes = 120;

}  // namespace

LocalClock LocalClock::zone(std::string_view name) {
    LocalClock clock;
    try {
        clock.mZone = date::locate_zone(name);
    } catch (const std::exception& e) {
        failImport("unknown time zone " + quoted(name) + " (an IANA zone such as America/Edmonton is expected): " +
                   base::shownText(cutText(e.what(), kMostCauseBytes)));
    }
    return clock;
}

LocalClock LocalClock::fixedOffset(std::string_view hours) {
    const auto bad = [&](const std::string& why) {
        failImport("cannot read the UTC offset " + quoted(hours) + " (hours such as -7, +5.5 or 5:45): " + why);
    };
    // Only what a person writes for an offset: one sign at most, then hours with a decimal
    // fraction, or hours and two digits of minutes after a colon.
    const auto isDigits = [](std::string_view digits) {
        return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string_view text = hours;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t mark = text.find_first_of(".:");
    const std::string_view whole = text.substr(0, mark);
    const std::string_view part = mark == std::string_view::npos ? std::string_view() : text.substr(mark + 1);
    if (!isDigits(whole) || (mark != std::string_view::npos && !isDigits(part))) bad("not a number of hours");
    if (whole.size() > 2) bad("more than two digits of hours (hours and minutes are written H:MM)");
    // Minutes are counted in millionths so that a fraction is exact: 5.75 is 345 minutes.
    constexpr std::int64_t kParts = 1000000;
    std::int64_t wholeHours = 0;
    for (char digit : whole) wholeHours = wholeHours * 10 + (digit - '0');
    std::int64_t millionths = wholeHours * 60 * kParts;
    if (mark != std::string_view::npos && text[mark] == ':') {
        if (part.size() != 2 || part > "59") bad("not a number of hours");
        millionths += ((part[0] - '0') * 10 + (part[1] - '0')) * kParts;
    } else if (mark != std::string_view::npos) {
        std::int64_t scale = 60 * kParts;
        for (char digit : part) {
            if (scale % 10 != 0) {
                if (digit != '0') bad("not a whole number of minutes");
                continue;
            }
            scale /= 10;
            millionths += (digit - '0') * scale;
        }
    }
    if (millionths % kParts != 0) bad("not a whole number of minutes");
    const std::int64_t minutes = (negative ? -1 : 1) * (millionths / kParts);
    if (minutes > 14 * 60) bad("more than 14 hours (offsets run from -12:00 to +14:00)");
    if (minutes < -12 * 60) bad("more than 12 hours behind UTC (offsets run from -12:00 to +14:00)");
    LocalClock clock;
    clock.mFixed = std::chrono::minutes{minutes};
    clock.mFixedGiven = true;
    return clock;
}

std::chrono::seconds LocalClock::offsetAt(base::Instant instant) const {
    if (mZone == nullptr) return mFixed;
    if (instant >= mPeriodBegin && instant < mPeriodEnd) return mPeriodOffset;
    date::sys_info info = mZone->get_info(std::chrono::floor<std::chrono::seconds>(instant));
    mPeriodBegin = info.begin;
    mPeriodEnd = info.end;
    mPeriodOffset = info.offset;
    return info.offset;
}

base::Instant LocalClock::startOfDay(std::chrono::sys_days day) const {
    if (mZone == nullptr) return base::Instant{day} - mFixed;
    date::local_days local{day.time_since_epoch()};
    date::local_info info = mZone->get_info(local);
    if (info.result == date::local_info::nonexistent) return base::Instant{info.second.begin};
    return base::Instant{day} - info.first.offset;
}

ClockChanges LocalClock::changesBetween(base::Instant first, base::Instant last) const {
    using std::chrono::milliseconds;
    const auto ms = [](auto duration) { return std::chrono::duration_cast<milliseconds>(duration).count(); };
    ClockChanges changes;
    changes.mOffsetMs = {ms(mFixed)};
    if (mZone == nullptr) return changes;
    const auto to = std::chrono::floor<std::chrono::seconds>(last + std::chrono::days{1});
    date::sys_info info = mZone->get_info(std::chrono::floor<std::chrono::seconds>(first - std::chrono::days{1}));
    changes.mOffsetMs = {ms(info.offset)};
    while (info.end <= to) {
        const auto change = info.end;
        info = mZone->get_info(change);
        // A change of the name or of daylight saving alone leaves the clock as it was.
        if (ms(info.offset) == changes.mOffsetMs.back()) continue;
        changes.mChangeMs.push_back(ms(change.time_since_epoch()));
        changes.mOffsetMs.push_back(ms(info.offset));
    }
    return changes;
}

std::size_t ClockChanges::period(std::int64_t utcMs) const {
    return static_cast<std::size_t>(std::upper_bound(mChangeMs.begin(), mChangeMs.end(), utcMs) - mChangeMs.begin());
}

std::int64_t ClockChanges::utcMs(std::int64_t localMs) const {
    // The last period whose local times begin at or before localMs: the local start of
    // period i > 0 is mChangeMs[i - 1] + mOffsetMs[i], rising with i.
    std::size_t i = 0;
    std::size_t low = 1, high = mOffsetMs.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (mChangeMs[middle - 1] + mOffsetMs[middle] <= localMs) {
            i = middle;
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // A time repeated after the clock went back is still one of the period before.
    if (i > 0 && localMs < mChangeMs[i - 1] + mOffsetMs[i - 1]) --i;
    // A time skipped by the clock going forward lies past the end of period i: read with
    // its offset, it falls after the change.
    return localMs - mOffsetMs[i];
}

std::string LocalClock::description() const {
    if (mZone != nullptr) return std::string(mZone->name());
    if (!mFixedGiven) return "UTC";
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(mFixed).count();
    std::string sign = minutes < 0 ? "-" : "+";
    minutes = std::abs(minutes);
    std::string mm = std::to_string(minutes % 60);
    if (mm.size() < 2) mm.insert(0, "0");
    std::string hh = std::to_string(minutes / 60);
    if (hh.size() < 2) hh.insert(0, "0");
    return "UTC" + sign + hh + ":" + mm;
}

std::vector<std::string> knownZoneNames() {
    std::vector<std::string> names;
    try {
        for (const auto& zone : date::get_tzdb().zones) names.emplace_back(zone.name());
    } catch (const std::exception&) {
        // Without a database only UTC and fixed offsets can be offered.
    }
    return names;
}

}  // namespace kelvo::telemetry
