/*
 * Tests how timestamp texts become instants, how a LocalClock gives UTC offsets, how the
 * ClockChanges table it builds converts between local and UTC counts, and how TimeBins give each
 * instant a bin code. Texts become instants through base::parseTimestamp, which the helper at
 * wraps. A LocalClock comes from an IANA zone name or a fixed-offset text, and bad input to either
 * throws ImportError. A clock and the earliest fix together set the calendar that TimeBins counts
 * in. The tests share no state beyond that helper.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/timestamp.h"
#include "telemetry/import_error.h"
#include "telemetry/local_clock.h"
#include "telemetry/time_bins.h"

using namespace kelvo;

namespace {

using base::Instant;
using base::parseTimestamp;

// Parses text as a UTC timestamp. It uses EXPECT_TRUE, not ASSERT_TRUE, because ASSERT_TRUE cannot
// sit in a function that returns a value. A bad text is reported and the default Instant is
// returned, so the calling test keeps running.
base::Instant at(const char* text) {
    auto instant = base::parseTimestamp(text);
    EXPECT_TRUE(instant) << text;
    return instant.value_or(base::Instant{});
}

TEST(Timestamp, ReadsMovebankAndIsoForms) {
    struct Case {
        const char* text;
        const char* utc;  // as base::timestampText shows it; nullptr: not a time
    };
    // Fractions are cut to milliseconds, not rounded (.123456 gives .123). Outer spaces are
    // trimmed. An offset turns local time into UTC: 02:30:54 at -03:30 becomes 06:00:54, and
    // 00:30:54 at +05 goes back a day to 19:30:54. Invalid dates, a bare date, a space before Z
    // and an offset of +15:00 all fail.
    const Case cases[] = {
        {"2016-11-01 02:30:54.000", "2016-11-01 02:30:54.000"},
        {"2016-11-01 02:30:54", "2016-11-01 02:30:54.000"},
        {"2016-11-01 02:30:54.5", "2016-11-01 02:30:54.500"},
        {"2016-11-01 02:30:54.123456", "2016-11-01 02:30:54.123"},
        {"2016-11-01T02:30:54Z", "2016-11-01 02:30:54.000"},
        {"2016-11-01T02:30:54.250Z", "2016-11-01 02:30:54.250"},
        {"2016-11-01T02:30:54-03:30", "2016-11-01 06:00:54.000"},
        {"2016-11-01T02:30:54+0200", "2016-11-01 00:30:54.000"},
        {"2016-11-01T00:30:54+05", "2016-10-31 19:30:54.000"},
        {" 2024-02-29 23:59:59 ", "2024-02-29 23:59:59.000"},
        {"2023-02-29 12:00:00", nullptr},
        {"2016-13-01 00:00:00", nullptr},
        {"2016-11-01 24:00:00", nullptr},
        {"2016-11-01 02:60:00", nullptr},
        {"2016-11-01", nullptr},
        {"2016/11/01 02:30:54", nullptr},
        {"2016-11-01 02:30:54.", nullptr},
        {"2016-11-01T02:30:54 Z", nullptr},
        {"2016-11-01T02:30:54+15:00", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto instant = base::parseTimestamp(c.text);
        if (c.utc == nullptr) {
            EXPECT_FALSE(instant);
        } else {
            // ASSERT_TRUE ends this case here, so an empty result is never dereferenced.
            ASSERT_TRUE(instant);
            EXPECT_EQ(base::timestampText(*instant), c.utc);
        }
    }
}

TEST(LocalClock, FollowsDaylightSavingOfTheZone) {
    auto edmonton = telemetry::LocalClock::zone("America/Edmonton");
    EXPECT_EQ(edmonton.description(), "America/Edmonton");
    // 09:00:00 UTC is 02:00 MST, the moment Edmonton's clock goes forward, so the offset changes
    // exactly there and not a second before.
    EXPECT_EQ(edmonton.offsetAt(at("2021-03-14 08:59:59")), std::chrono::hours{-7});
    EXPECT_EQ(edmonton.offsetAt(at("2021-03-14 09:00:00")), std::chrono::hours{-6});
    // 08:00:00 UTC is 02:00 MDT, where the clock falls back to -7.
    EXPECT_EQ(edmonton.offsetAt(at("2021-11-07 07:59:59")), std::chrono::hours{-6});
    EXPECT_EQ(edmonton.offsetAt(at("2021-11-07 08:00:00")), std::chrono::hours{-7});
    // Looked up out of time order, past a cached period and back.
    EXPECT_EQ(edmonton.offsetAt(at("2021-03-14 08:59:59")), std::chrono::hours{-7});
    auto stJohns = telemetry::LocalClock::zone("America/St_Johns");
    // 02:30:54 UTC at -2:30 is 00:00:54 local, which localTimestampText writes with its offset.
    EXPECT_EQ(base::localTimestampText(at("2016-11-01 02:30:54"), stJohns.offsetAt(at("2016-11-01 02:30:54"))),
              "2016-11-01T00:00:54-02:30");  // daylight saving until 2016-11-06
    // Only the default clock reports isUtc. A fixed offset of zero does not, as ReadsFixedOffsets
    // checks.
    EXPECT_TRUE(telemetry::LocalClock().isUtc());
    EXPECT_EQ(telemetry::LocalClock().description(), "UTC");
}

/// Local times looked up both ways in a table of the clock's changes, read with the offset
/// in effect before a change where the change skips or repeats them.
TEST(LocalClock, ChangesTableReadsLocalTimesBothWays) {
    // Turns a text into the Instant's tick count. Local times are written as if UTC, so both sides
    // of each case compare in the same units.
    const auto ms = [](const char* utc) { return at(utc).time_since_epoch().count(); };
    // The span covers both 2021 changes, forward in March and back in November.
    const telemetry::ClockChanges edmonton = telemetry::LocalClock::zone("America/Edmonton")
                                                 .changesBetween(at("2021-03-01 00:00:00"), at("2021-12-01 00:00:00"));
    const struct {
        const char* local;  // the clock's time, written as if UTC
        const char* utc;
    } cases[] = {
        {"2021-03-14 01:59:59", "2021-03-14 08:59:59"},  // just before the clock goes forward
        {"2021-03-14 02:00:00", "2021-03-14 09:00:00"},  // skipped: read at -7, on the change
        {"2021-03-14 02:30:00", "2021-03-14 09:30:00"},  // skipped: 03:30 on the clock after it
        {"2021-03-14 03:00:00", "2021-03-14 09:00:00"},  // the change on the clock after it
        {"2021-07-01 12:00:00", "2021-07-01 18:00:00"},
        {"2021-11-07 00:59:59", "2021-11-07 06:59:59"},
        {"2021-11-07 01:30:00", "2021-11-07 07:30:00"},  // repeated: the first time, at -6
        {"2021-11-07 02:00:00", "2021-11-07 09:00:00"},
        {"2021-02-01 12:00:00", "2021-02-01 19:00:00"},  // before the table: its first offset
        {"2022-01-01 00:00:00", "2022-01-01 07:00:00"},  // after it: its last
    };
    // utcMs reads a local count as UTC. For example, skipped 02:30 is read at -7, giving 09:30
    // UTC, which shows as 03:30 after the change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(edmonton.utcMs(ms(c.local)), ms(c.utc));
    }
    // localMs maps both 07:30 and 08:30 UTC to 01:30, the repeated hour. utcMs of 01:30 returns
    // only the first of them, so the two directions are not inverses there.
    EXPECT_EQ(edmonton.localMs(ms("2021-11-07 07:30:00")), ms("2021-11-07 01:30:00"));
    EXPECT_EQ(edmonton.localMs(ms("2021-11-07 08:30:00")), ms("2021-11-07 01:30:00"));
    EXPECT_EQ(edmonton.localMs(ms("2021-03-14 09:00:00")), ms("2021-03-14 03:00:00"));
    // A zone without changes in the span, a fixed offset and UTC: one offset throughout.
    const telemetry::ClockChanges regina = telemetry::LocalClock::zone("America/Regina")
                                               .changesBetween(at("2021-01-01 00:00:00"), at("2022-01-01 00:00:00"));
    // Regina has no change in the span, so a time that Edmonton skips is still read at -6.
    EXPECT_EQ(regina.utcMs(ms("2021-03-14 02:30:00")), ms("2021-03-14 08:30:00"));
    // +5:30 means 05:30 local is 00:00 UTC.
    EXPECT_EQ(telemetry::LocalClock::fixedOffset("5:30")
                  .changesBetween(at("2021-01-01 00:00:00"), at("2021-01-02 00:00:00"))
                  .utcMs(ms("2021-01-01 05:30:00")),
              ms("2021-01-01 00:00:00"));
    // A default ClockChanges table converts with a zero offset.
    EXPECT_EQ(telemetry::ClockChanges().localMs(ms("2021-01-01 05:30:00")), ms("2021-01-01 05:30:00"));
}

TEST(LocalClock, ReadsFixedOffsets) {
    struct Case {
        const char* text;
        int minutes;
        const char* shown;
    };
    // Decimal hours become minutes: 5.75 × 60 = 345 and +1.1 × 60 = 66. Trailing zeros are
    // accepted, and -0 is shown as +00:00. The range -12 to +14 is inclusive at both ends.
    const Case cases[] = {{"-7", -420, "UTC-07:00"},    {"+5.5", 330, "UTC+05:30"},   {"5:45", 345, "UTC+05:45"},
                          {"-3:30", -210, "UTC-03:30"}, {"0", 0, "UTC+00:00"},        {"14", 840, "UTC+14:00"},
                          {"-12", -720, "UTC-12:00"},   {"+14:00", 840, "UTC+14:00"}, {"-0", 0, "UTC+00:00"},
                          {"09:30", 570, "UTC+09:30"},  {"5.75", 345, "UTC+05:45"},   {"-3.50000", -210, "UTC-03:30"},
                          {"+1.1", 66, "UTC+01:06"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto clock = telemetry::LocalClock::fixedOffset(c.text);
        EXPECT_EQ(clock.offsetAt(base::Instant{}), std::chrono::minutes{c.minutes});
        EXPECT_EQ(clock.description(), c.shown);
        // A fixed clock is never UTC, even at offset 0.
        EXPECT_FALSE(clock.isUtc());
    }
}

TEST(LocalClock, RefusesUnknownZonesAndBadOffsets) {
    struct Case {
        const char* zone;
        const char* offset;
        const char* start;  // the start of the message
    };
    // Messages are compared by prefix only. The order of checks shows in the cases: 14.01 × 60 =
    // 840.6 fails as not whole, while 14.1 × 60 = 846 is whole and fails as more than 14 hours. So
    // the whole-minute check comes before the range check. Leading spaces, exponents, nan, inf,
    // doubled signs and minutes of 60 are all refused.
    const Case cases[] = {
        {"Mars/Olympus", nullptr, "unknown time zone \"Mars/Olympus\" (an IANA zone such as America/Edmonton is"},
        {nullptr, "seven", "cannot read the UTC offset \"seven\" (hours such as -7, +5.5 or 5:45): not a number of"},
        {nullptr, "15", "cannot read the UTC offset \"15\" (hours such as -7, +5.5 or 5:45): more than 14 hours"},
        {nullptr, "5.01",
         "cannot read the UTC offset \"5.01\" (hours such as -7, +5.5 or 5:45): not a whole number of"},
        {nullptr, "5:7", "cannot read the UTC offset \"5:7\""},
        {nullptr, "", "cannot read the UTC offset \"\""},
        // Texts a number reader would take but that are no offset, or one that moves dates.
        {nullptr, "nan", "cannot read the UTC offset \"nan\" (hours such as -7, +5.5 or 5:45): not a number of hours"},
        {nullptr, "inf", "cannot read the UTC offset \"inf\" (hours such as -7, +5.5 or 5:45): not a number of hours"},
        {nullptr, "--5", "cannot read the UTC offset \"--5\" (hours such as -7, +5.5 or 5:45): not a number of hours"},
        {nullptr, "+-14.5", "cannot read the UTC offset \"+-14.5\" (hours such as -7, +5.5 or 5:45): not a number"},
        {nullptr, "+-100", "cannot read the UTC offset \"+-100\" (hours such as -7, +5.5 or 5:45): not a number"},
        {nullptr, "1:-5", "cannot read the UTC offset \"1:-5\" (hours such as -7, +5.5 or 5:45): not a number"},
        {nullptr, "1:60", "cannot read the UTC offset \"1:60\" (hours such as -7, +5.5 or 5:45): not a number"},
        {nullptr, "1:+5", "cannot read the UTC offset \"1:+5\""},
        {nullptr, "1e1", "cannot read the UTC offset \"1e1\" (hours such as -7, +5.5 or 5:45): not a number"},
        {nullptr, " 5", "cannot read the UTC offset \" 5\" (hours such as -7, +5.5 or 5:45): not a number"},
        {nullptr, "5.", "cannot read the UTC offset \"5.\" (hours such as -7, +5.5 or 5:45): not a number"},
        {nullptr, ".5", "cannot read the UTC offset \".5\" (hours such as -7, +5.5 or 5:45): not a number"},
        {nullptr, "+", "cannot read the UTC offset \"+\" (hours such as -7, +5.5 or 5:45): not a number"},
        {nullptr, "100", "cannot read the UTC offset \"100\" (hours such as -7, +5.5 or 5:45): more than two digits"},
        {nullptr, "+0100",
         "cannot read the UTC offset \"+0100\" (hours such as -7, +5.5 or 5:45): more than two "
         "digits of hours (hours and minutes are written H:MM)"},
        {nullptr, "-12:01",
         "cannot read the UTC offset \"-12:01\" (hours such as -7, +5.5 or 5:45): more than 12 hours "
         "behind UTC (offsets run from -12:00 to +14:00)"},
        {nullptr, "-13", "cannot read the UTC offset \"-13\" (hours such as -7, +5.5 or 5:45): more than 12 hours"},
        {nullptr, "14.01", "cannot read the UTC offset \"14.01\" (hours such as -7, +5.5 or 5:45): not a whole"},
        {nullptr, "14.1", "cannot read the UTC offset \"14.1\" (hours such as -7, +5.5 or 5:45): more than 14 hours"},
        {nullptr, "5.0000001",
         "cannot read the UTC offset \"5.0000001\" (hours such as -7, +5.5 or 5:45): not a whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // Each case sets exactly one of zone or offset. If neither throws, ADD_FAILURE records the
        // miss. An exception other than ImportError escapes this catch and fails the test.
        try {
            if (c.zone != nullptr) telemetry::LocalClock::zone(c.zone);
            if (c.offset != nullptr) telemetry::LocalClock::fixedOffset(c.offset);
            ADD_FAILURE() << "no failure";
        } catch (const telemetry::ImportError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.start)) << e.what();
        }
    }
}

TEST(TimeBins, DayAndHourCodesAreLocalCalendarTimes) {
    auto edmonton = telemetry::LocalClock::zone("America/Edmonton");
    struct Case {
        const char* utc;
        std::int32_t day;
        std::int32_t hour;
    };
    // Day codes are the local YYYYMMDD and hour codes the local YYYYMMDDHH. For example,
    // 06:59:59.999 UTC at -7 is 23:59:59.999 on the 12th, giving 2021031223.
    const Case cases[] = {
        {"2021-03-13 06:59:59.999", 20210312, 2021031223},  // a millisecond before local midnight (MST)
        {"2021-03-13 07:00:00", 20210313, 2021031300},      // local midnight
        {"2021-03-14 08:59:00", 20210314, 2021031401},      // 01:59 MST
        {"2021-03-14 09:00:00", 20210314, 2021031403},      // 03:00 MDT: 02:00 is skipped
        {"2021-03-15 05:59:59", 20210314, 2021031423},      // midnight is an hour earlier in UTC now
        {"2021-03-15 06:00:00", 20210315, 2021031500},     {"2021-11-07 07:30:00", 20211107, 2021110701},  // 01:30 MDT
        {"2021-11-07 08:30:00", 20211107, 2021110701},  // 01:30 MST, the hour again
    };
    // Both bin sets take the first case as the earliest fix.
    telemetry::TimeBins days(telemetry::BinSpec::parse("day"), edmonton, at(cases[0].utc));
    telemetry::TimeBins hours(telemetry::BinSpec::parse("hour"), edmonton, at(cases[0].utc));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utc);
        // After the fall-back, 07:30 and 08:30 UTC share hour code 2021110701, so that bin spans
        // two UTC hours. On the forward day, hour 02 never appears.
        EXPECT_EQ(days.code(at(c.utc)), c.day);
        EXPECT_EQ(hours.code(at(c.utc)), c.hour);
    }
}

TEST(TimeBins, MinuteBinsCountFromTheLocalMidnightOfTheEarliestFix) {
    // -3.5 hours is -210 minutes, the offset passed to localTimestampText below.
    auto offset = telemetry::LocalClock::fixedOffset("-3.5");
    // 2016-11-01 02:30:54 UTC is 2016-10-31 23:00:54 local; bins of 45 minutes from local
    // midnight put it in the one from 22:30.
    telemetry::TimeBins bins(telemetry::BinSpec::parse("45m"), offset, at("2016-11-01 02:30:54"));
    // Bins are aligned to local midnight but numbered from 1 at the bin holding the earliest fix.
    // 23:00:54 local is 1380.9 minutes after midnight, which falls in the 31st 45-minute bin,
    // starting at 22:30. That bin is code 1.
    EXPECT_EQ(base::localTimestampText(bins.binStart(1), std::chrono::minutes{-210}), "2016-10-31T22:30:00-03:30");
    EXPECT_EQ(bins.code(at("2016-11-01 02:30:54")), 1);
    EXPECT_EQ(bins.code(at("2016-11-01 02:44:59.999")), 1);
    // 02:45 UTC is 23:15 local, the start of the next bin.
    EXPECT_EQ(bins.code(at("2016-11-01 02:45:00")), 2);
    // One day later is 1440 / 45 = 32 bins further on, so 2 + 32 = 34.
    EXPECT_EQ(bins.code(at("2016-11-02 02:45:00")), 34);
    // binCount is the code of the bin holding the given instant, here the same 34.
    EXPECT_EQ(bins.binCount(at("2016-11-02 02:45:00")), 34);
}

TEST(TimeBins, ReadsBinTexts) {
    EXPECT_EQ(telemetry::BinSpec::parse("day").kind, telemetry::BinSpec::Kind::Day);
    EXPECT_EQ(telemetry::BinSpec::parse("hour").kind, telemetry::BinSpec::Kind::Hour);
    EXPECT_EQ(telemetry::BinSpec::parse("1440m").minutes, 1440);
    // Minute bins run from 1m to 1440m, one day at most. The number must be followed directly by
    // m. A bare number, a space, a sign, other suffixes and no number at all are rejected.
    for (const char* bad : {"", "m", "0m", "1441m", "30", "30 m", "-5m", "days", "30min"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(telemetry::BinSpec::parse(bad), telemetry::ImportError);
    }
}

}  // namespace
