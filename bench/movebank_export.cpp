/*
 * Writes a simulated Movebank CSV export: a header of ten quoted columns, then rounds of rows in
 * which each individual in turn takes a normal random step from a random start, until shape.rows
 * rows are written. All rows of one round share a timestamp, round × minutesBetweenFixes minutes
 * after 2019-05-01 00:00. Rows gather in a string that is handed to the stream whenever it passes
 * about 1 MiB, and once more at the end.
 */
#include "bench/movebank_export.h"

#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace kelvo;

namespace kelvo::simulation {

namespace {

// Appends `value` with exactly `decimals` digits after the point; the 40-character buffer holds a
// nine-decimal coordinate such as -115.412345678.
void appendFixed(std::string& out, double value, int decimals) {
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, end);
}

/// "2019-05-01 00:00:00.000" plus `minutes`.
std::string timestampText(std::int64_t minutes) {
    // 2019-05-01 is day 18017 of the Unix epoch; civil date from days (Howard Hinnant's algorithm).
    std::int64_t days = 18017 + minutes / 1440;
    std::int64_t z = days + 719468;
    // Worked for minutes 0: days 18017, z 737485, era 5, doe 7000, yoe 19, doy 61, mp 2, day 1,
    // month 5, year 2019, giving 2019-05-01.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so January and February (mp 10 and 11) belong to the following
    // year, which the year line adds.
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Rounds start at 0 and minutesBetweenFixes is positive by default, so minutes and the minute
    // of the day stay non-negative here.
    std::int64_t minuteOfDay = minutes % 1440;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:00.000", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day), static_cast<int>(minuteOfDay / 60), static_cast<int>(minuteOfDay % 60));
    return buf;
}

}  // namespace

std::int64_t writeMovebankExport(std::ostream& out, const ExportShape& shape) {
    std::mt19937_64 random(shape.seed);
    std::normal_distribution<double> step(0.0, 0.002);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> longitude(static_cast<std::size_t>(shape.individuals));
    std::vector<double> latitude(longitude.size());
    for (std::size_t i = 0; i < longitude.size(); ++i) {
        longitude[i] = -115.6 + 0.4 * unit(random);
        latitude[i] = 51.1 + 0.3 * unit(random);
    }
    std::string text =
        "\"event-id\",\"visible\",\"timestamp\",\"location-long\",\"location-lat\",\"sensor-type\","
        "\"individual-taxon-canonical-name\",\"tag-local-identifier\",\"individual-local-identifier\","
        "\"study-name\"\n";
    std::int64_t written = 0;
    // The inner loop stops as soon as shape.rows is reached, so the last round may be partial:
    // 1,000,000 rows over 200 individuals is 5,000 full rounds.
    for (std::int64_t round = 0; written < shape.rows; ++round) {
        std::string time = timestampText(round * shape.minutesBetweenFixes);
        for (std::size_t i = 0; i < longitude.size() && written < shape.rows; ++i, ++written) {
            longitude[i] += step(random);
            latitude[i] += step(random);
            double draw = unit(random);
            // One draw decides both flags: below 0.005 the row has empty coordinates and sensor
            // "acceleration", above 0.995 it is marked invisible, so no row is both.
            const bool otherSensor = draw < 0.005;
            const bool invisible = draw > 0.995;
            // Event ids start at 1000000 and rise by one per row written.
            text += "\"" + std::to_string(1000000 + written) + "\",\"" + (invisible ? "false" : "true") + "\",\"" +
                    time + "\",\"";
            if (!otherSensor) appendFixed(text, longitude[i], 9);
            text += "\",\"";
            if (!otherSensor) appendFixed(text, latitude[i], 9);
            // Individual i gets tag 30000 + i and the name "Elk i+1", the same on every row it
            // has.
            text += std::string("\",\"") + (otherSensor ? "acceleration" : "gps") + "\",\"Cervus canadensis\",\"" +
                    std::to_string(30000 + i) + "\",\"Elk " + std::to_string(i + 1) +
                    "\",\"Simulated elk, Bow Valley\"\n";
            // 1 << 20 is 1,048,576 characters.
            if (text.size() > (1 << 20)) {
                out << text;
                text.clear();
            }
        }
    }
    out << text;
    return written;
}

}  // namespace kelvo::simulation
