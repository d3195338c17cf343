#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/local_clock.h"

namespace kelvo::telemetry {

/// What a fix's Date code stands for.
struct BinSpec {
    enum class Kind { Day, Hour, Minutes };
    Kind kind = Kind::Day;
    int minutes = 0;  ///< the width of a bin, for Kind::Minutes

    /// "day", "hour" or "30m" (1 to 1440 minutes); fails naming the text otherwise.
    static BinSpec parse(std::string_view text);
    /// "day (local calendar date yyyymmdd)" and the like, for the report.
    std::string description() const;
};

/// The Date codes of fixes: the local calendar date yyyymmdd, the local date and hour
/// yyyymmddhh, or for minute bins a running number from 1. Minute bins are spans of equal
/// length counted from the local midnight that starts the earliest fix's date, bin 1 being
/// the earliest fix's.
class TimeBins {
public:
    TimeBins(BinSpec spec, const LocalClock& clock, base::Instant earliest);

    std::int32_t code(base::Instant instant) const;
    /// The number of minute bins up to the one of `latest` (0 for day and hour bins).
    std::int64_t binCount(base::Instant latest) const;
    /// The start of minute bin `number` (from 1).
    base::Instant binStart(std::int64_t number) const;
    std::chrono::minutes width() const { return std::chrono::minutes{mSpec.minutes}; }

private:
    BinSpec mSpec;
    const LocalClock& mClock;
    base::Instant mFirstBinStart{};
};

}  // namespace kelvo::telemetry
