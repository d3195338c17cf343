#include "local_clock.h"

#include <date/tz.h>

#include <charconv>
#include <cmath>

#include "error.h"
#include "import_error.h"

namespace telemetry {

LocalClock LocalClock::zone(std::string_view name) {
    LocalClock clock;
    try {
        clock.mZone = date::locate_zone(name);
    } catch (const std::exception& e) {
        failImport("unknown time zone " + analysis::quoteText(name) +
                   " (an IANA zone such as America/Edmonton is expected): " + analysis::shownText(e.what()));
    }
    return clock;
}

LocalClock LocalClock::fixedOffset(std::string_view hours) {
    const auto bad = [&](const char* why) {
        failImport("cannot read the UTC offset " + analysis::quoteText(hours) +
                   " (hours such as -7, +5.5 or 5:45): " + why);
    };
    std::string_view text = hours;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double minutes = 0;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        int whole = 0;
        int part = 0;
        auto [hEnd, hError] = std::from_chars(text.data(), text.data() + colon, whole);
        auto [mEnd, mError] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), part);
        if (hError != std::errc{} || mError != std::errc{} || hEnd != text.data() + colon ||
            mEnd != text.data() + text.size() || colon + 3 != text.size() || part > 59) {
            bad("not a number of hours");
        }
        minutes = whole * 60.0 + part;
    } else {
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size()) bad("not a number of hours");
        minutes = value * 60.0;
    }
    if (minutes > 14 * 60) bad("more than 14 hours");
    if (std::abs(minutes - std::round(minutes)) > 1e-9) bad("not a whole number of minutes");
    LocalClock clock;
    auto whole = static_cast<long>(std::lround(minutes));
    clock.mFixed = std::chrono::minutes{negative ? -whole : whole};
    clock.mFixedGiven = true;
    return clock;
}

std::chrono::seconds LocalClock::offsetAt(Instant instant) const {
    if (mZone == nullptr) return mFixed;
    if (instant >= mPeriodBegin && instant < mPeriodEnd) return mPeriodOffset;
    date::sys_info info = mZone->get_info(std::chrono::floor<std::chrono::seconds>(instant));
    mPeriodBegin = info.begin;
    mPeriodEnd = info.end;
    mPeriodOffset = info.offset;
    return info.offset;
}

Instant LocalClock::startOfDay(std::chrono::sys_days day) const {
    if (mZone == nullptr) return Instant{day} - mFixed;
    date::local_days local{day.time_since_epoch()};
    date::local_info info = mZone->get_info(local);
    if (info.result == date::local_info::nonexistent) return Instant{info.second.begin};
    return Instant{day} - info.first.offset;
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

}  // namespace telemetry
