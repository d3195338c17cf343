/*
 * Generates a simulated telemetry study and streams it out as CSV text. writeStudy works in three
 * passes. First it sets every herd's centre for every date: a random walk, plus meetings in which
 * one herd trails another for kMeetingLength dates. Next it gives each animal a herd on each date.
 * Last it writes the fixes animal by animal, each scattered around its herd's centre for that
 * date. One mt19937_64 seeded from shape.seed makes every draw, always in the same order, so the
 * same shape always gives the same text.
 */
#include "bench/study_simulator.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace kelvo;

namespace kelvo::simulation {

namespace {

// Added to every X and Y so that positions look like UTM-like metres rather than small offsets
// inside the area.
constexpr double kEastingBase = 400000.0;
constexpr double kNorthingBase = 5000000.0;
// A meeting lasts this many dates counting the date it starts, because the countdown is taken down
// once on that date too.
constexpr int kMeetingLength = 8;  // dates two herds stay together once they meet

struct Point {
    double x;
    double y;
};

// Packs a calendar day as yyyymmdd, for example 2010-01-31 becomes 20100131.
int dateCode(std::chrono::sys_days day) {
    std::chrono::year_month_day ymd(day);
    return static_cast<int>(ymd.year()) * 10000 + static_cast<int>(static_cast<unsigned>(ymd.month())) * 100 +
           static_cast<int>(static_cast<unsigned>(ymd.day()));
}

// Splits a yyyymmdd code back into year, month and day, so that 20100101 gives 2010-01-01; the
// caller then adds whole days to it.
std::chrono::sys_days dayOf(int code) {
    using namespace std::chrono;
    return sys_days(year_month_day(year(code / 10000), month(static_cast<unsigned>(code / 100 % 100)),
                                   day(static_cast<unsigned>(code % 100))));
}

// Writes the value with exactly two decimals through std::to_chars, which does not depend on the
// locale; 48 characters leaves room for any value the simulation produces.
void appendFixed2(std::string& out, double value) {
    char buf[48];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    out.append(buf, end);
}

}  // namespace

std::int64_t writeStudy(std::ostream& out, const StudyShape& shape) {
    // Counts below 1 are raised to 1, so zero or negative herds or dates still give a well-formed
    // study and the `herds - 1` bound below stays valid.
    const int individuals = std::max(1, shape.individuals);
    const int herds = std::max(1, shape.herds);
    const int dates = std::max(1, shape.dates);
    std::mt19937_64 random(shape.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Each animal's offset from its herd's centre is drawn with standard deviation `spread` in
    // metres; during meetings half of that is used.
    std::normal_distribution<double> stray(0.0, shape.spread);
    std::uniform_int_distribution<int> anyHerd(0, herds - 1);

    // Herd centres per date: a random walk inside the area, and now and then a
    // meeting, during which a herd follows another one closely and then parts.
    std::vector<Point> centre(static_cast<std::size_t>(herds * dates));
    // Centres are stored date-major at d * herds + h, so each date's herds lie next to each other.
    auto at = [&](int h, int d) -> Point& { return centre[static_cast<std::size_t>(d * herds + h)]; };
    // Per-herd meeting state: the herd being trailed and the dates still to go; -1 and 0 mean no
    // meeting.
    std::vector<int> partner(static_cast<std::size_t>(herds), -1);
    std::vector<int> meetingLeft(static_cast<std::size_t>(herds), 0);
    for (int h = 0; h < herds; ++h) at(h, 0) = {unit(random) * shape.area, unit(random) * shape.area};
    // Each axis moves by up to half a step either way per date; with area 30,000 and spread 300
    // the step is 750, a move of up to ±375 m.
    const double step = std::max(shape.spread, shape.area / 40.0);
    for (int d = 1; d < dates; ++d) {
        for (int h = 0; h < herds; ++h) {
            Point p = at(h, d - 1);
            // The clamp keeps the walk inside [0, area]; a meeting below can still put a centre a
            // little outside.
            p.x = std::clamp(p.x + (unit(random) - 0.5) * step, 0.0, shape.area);
            p.y = std::clamp(p.y + (unit(random) - 0.5) * step, 0.0, shape.area);
            at(h, d) = p;
        }
        // This pass runs after every herd has made its walk for date d, so a host's position read
        // here belongs to the same date.
        for (int h = 0; h < herds; ++h) {
            auto k = static_cast<std::size_t>(h);
            // A new meeting can start only once the last one is over. When anyHerd draws the herd
            // itself, no meeting starts that date.
            if (meetingLeft[k] == 0 && herds > 1 && unit(random) < shape.meetChance) {
                int other = anyHerd(random);
                if (other != h) {
                    partner[k] = other;
                    meetingLeft[k] = kMeetingLength;
                }
            }
            if (meetingLeft[k] > 0) {
                Point host = at(partner[k], d);
                // The trailing herd sits near its host, scattered by half the spread on each axis.
                at(h, d) = {host.x + stray(random) * 0.5, host.y + stray(random) * 0.5};
                --meetingLeft[k];
            }
        }
    }

    // Herd of each animal per date.
    std::vector<int> herdOf(static_cast<std::size_t>(individuals * dates));
    for (int i = 0; i < individuals; ++i) {
        // Animals start round-robin: with 500 animals and 25 herds, animals 0, 25, 50 and so on
        // begin in herd 0. A switch may draw the herd the animal is already in.
        int herd = i % herds;
        for (int d = 0; d < dates; ++d) {
            if (unit(random) < shape.switchChance) herd = anyHerd(random);
            // Stored individual-major at i * dates + d, matching the order of the output loop.
            herdOf[static_cast<std::size_t>(i * dates + d)] = herd;
        }
    }

    const std::chrono::sys_days first = dayOf(shape.firstDate);
    std::vector<int> codes(static_cast<std::size_t>(dates));
    for (int d = 0; d < dates; ++d) codes[static_cast<std::size_t>(d)] = dateCode(first + std::chrono::days(d));

    // Lines end in CR LF, the header included.
    std::string buffer = shape.timed ? "ID,Date,ID2,X,Y,Time\r\n" : "ID,Date,ID2,X,Y\r\n";
    // Built only for timed output, once per date, so each line appends a ready prefix instead of
    // formatting the date again.
    std::vector<std::string> dayTexts(static_cast<std::size_t>(dates));  // ",yyyy-mm-ddT"
    for (int d = 0; d < dates; ++d) {
        const int code = codes[static_cast<std::size_t>(d)];
        char text[24];
        std::snprintf(text, sizeof text, ",%04d-%02d-%02dT", code / 10000, code / 100 % 100, code % 100);
        dayTexts[static_cast<std::size_t>(d)] = text;
    }
    std::int64_t written = 0;
    // A negative fixesPerDate is treated as 0, which gives a header and no fixes.
    const int perDate = std::max(0, shape.fixesPerDate);
    for (int i = 0; i < individuals; ++i) {
        for (int d = 0; d < dates; ++d) {
            // Fix k of a date goes to animal k mod individuals.
            int fixes = perDate / individuals + (i < perDate % individuals ? 1 : 0);
            Point c = at(herdOf[static_cast<std::size_t>(i * dates + d)], d);
            for (int f = 0; f < fixes; ++f) {
                buffer += std::to_string(i + 1);
                buffer += ',';
                buffer += std::to_string(codes[static_cast<std::size_t>(d)]);
                buffer += ',';
                // ID2 is the fix's hour slot f * 24 / fixes; with 2 fixes a date they fall at
                // hours 0 and 12.
                buffer += std::to_string(fixes > 0 ? f * 24 / fixes : 0);
                buffer += ',';
                appendFixed2(buffer, kEastingBase + c.x + stray(random));
                buffer += ',';
                appendFixed2(buffer, kNorthingBase + c.y + stray(random));
                if (shape.timed) {
                    // `fixes` is at least 1 inside this loop, so there is no division by zero;
                    // 1,440 fixes give seconds 0, 60, 120 and so on.
                    const std::int64_t second = std::int64_t{f} * 86400 / fixes;
                    char clock[24];
                    std::snprintf(clock, sizeof clock, "%02d:%02d:%02dZ", static_cast<int>(second / 3600),
                                  static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
                    buffer += dayTexts[static_cast<std::size_t>(d)];
                    buffer += clock;
                }
                buffer += "\r\n";
                ++written;
            }
            // The buffer is flushed once it passes 1 MiB, checked after each animal-date, so
            // memory stays bounded whatever the study's size.
            if (buffer.size() > (1 << 20)) {
                out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                buffer.clear();
            }
        }
    }
    // Stream failures are not checked here; the count returned is the number of lines made, and
    // the caller reads the stream's state.
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    return written;
}

}  // namespace kelvo::simulation
