/*
 * Turns fix instants into the study's integer Date codes: a local calendar date, a local date and
 * hour, or a running number of fixed-width minute bins. BinSpec::parse reads the bin setting, and
 * TimeBins applies it through a LocalClock. For minute bins, the constructor must be given the
 * earliest fix, because it sets the start of bin 1, which code(), binCount() and binStart() all
 * count from.
 */
#include "telemetry/time_bins.h"

#include <date/date.h>

#include <charconv>
#include <limits>

#include "base/error.h"
#include "telemetry/import_error.h"
#include "telemetry/message_text.h"

namespace kelvo::telemetry {

// Accepts "day", "hour", or a whole number of minutes followed directly by m with nothing else:
// "30m" gives 30, while "0m", "1441m" and "30 m" fail.
BinSpec BinSpec::parse(std::string_view text) {
    if (text == "day") return {};
    if (text == "hour") return {Kind::Hour, 0};
    int minutes = 0;
    if (text.size() >= 2 && text.back() == 'm') {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 1, minutes);
        if (error == std::errc{} && end == text.data() + text.size() - 1 && minutes >= 1 && minutes <= 1440) {
            return {Kind::Minutes, minutes};
        }
    }
    failImport("cannot read the bin " + quoted(text) +
               ": day, hour or a number of minutes from 1 to 1440 followed by m (30m) is expected");
}

std::string BinSpec::description() const {
    switch (kind) {
        case Kind::Day: return "day (Date is the local calendar date, yyyymmdd)";
        case Kind::Hour: return "hour (Date is the local date and hour, yyyymmddhh)";
        case Kind::Minutes: break;
    }
    return std::to_string(minutes) + " minutes (Date is the running number of the bin, from 1)";
}

// Bin 1 starts at the last multiple of the width, counted from the local day's start, at or before
// the earliest fix. With 30-minute bins and a fix 587 minutes after the day's start, 587/30 is 19,
// so bin 1 starts 570 minutes in.
TimeBins::TimeBins(BinSpec spec, const LocalClock& clock, base::Instant earliest) : mSpec(spec), mClock(clock) {
    if (spec.kind != BinSpec::Kind::Minutes) return;
    auto day = std::chrono::floor<date::days>(clock.localTime(earliest));
    base::Instant midnight = clock.startOfDay(day);
    auto before = (earliest - midnight) / width();
    mFirstBinStart = midnight + before * width();
}

std::int32_t TimeBins::code(base::Instant instant) const {
    if (mSpec.kind == BinSpec::Kind::Minutes) {
        // Numbers bins from 1, so an instant at the first bin's start gets 1.
        auto number = (instant - mFirstBinStart) / width() + 1;
        if (number > std::numeric_limits<std::int32_t>::max()) {
            failImport("too many bins of " + std::to_string(mSpec.minutes) +
                       (mSpec.minutes == 1 ? " minute" : " minutes") + " for a Date code: the fix at " +
                       base::timestampText(instant) + " would be bin " + std::to_string(number) + ", past " +
                       std::to_string(std::numeric_limits<std::int32_t>::max()) + "; choose wider bins");
        }
        return static_cast<std::int32_t>(number);
    }
    base::Instant local = mClock.localTime(instant);
    auto day = std::chrono::floor<date::days>(local);
    date::year_month_day ymd{day};
    // year*10000 + month*100 + day packs the date as the decimal digits yyyymmdd; hour codes shift
    // this two more digits and add the hour.
    std::int64_t code = static_cast<int>(ymd.year()) * 10000LL + static_cast<unsigned>(ymd.month()) * 100LL +
                        static_cast<unsigned>(ymd.day());
    if (mSpec.kind == BinSpec::Kind::Hour) {
        code = code * 100 + std::chrono::floor<std::chrono::hours>(local - day).count();
    }
    if (code < 0 || code > std::numeric_limits<std::int32_t>::max()) {
        failImport("the date " + base::timestampText(local) + " has no Date code of 32 bits" +
                   (mSpec.kind == BinSpec::Kind::Hour ? " (codes of hours end with the year 2147)" : ""));
    }
    return static_cast<std::int32_t>(code);
}

std::int64_t TimeBins::binCount(base::Instant latest) const {
    if (mSpec.kind != BinSpec::Kind::Minutes) return 0;
    // This is the number of the bin holding `latest`, so bins 1 through it cover every fix up to
    // `latest`.
    return (latest - mFirstBinStart) / width() + 1;
}

base::Instant TimeBins::binStart(std::int64_t number) const { return mFirstBinStart + (number - 1) * width(); }

}  // namespace kelvo::telemetry
