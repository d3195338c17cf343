#pragma once

#include <cstdint>
#include <ostream>

namespace kelvo::simulation {

/// A simulated telemetry study: herds that wander over a study area, meet and part
/// again (merge and split), and collared animals that now and then change herd.
struct StudyShape {
    int individuals = 60;
    int herds = 6;
    int dates = 30;
    /// Fixes on each date, shared round-robin among the individuals.
    int fixesPerDate = 120;
    /// How far, in metres, an animal strays from its herd's centre (standard deviation).
    double spread = 150.0;
    /// Side of the square study area, in metres.
    double area = 20000.0;
    /// Chance per animal and date of moving to another herd.
    double switchChance = 0.02;
    /// Chance per herd and date of joining another herd for a while.
    double meetChance = 0.03;
    std::uint64_t seed = 1;
    /// The first date, as yyyymmdd; dates follow day by day.
    int firstDate = 20100101;
    /// Whether each fix has its instant, in a sixth column Time: an animal's fixes of a
    /// date are spread evenly over the date's day in UTC, the first at midnight (1,440
    /// fixes a date: one a minute).
    bool timed = false;
};

/// Writes the study in the program's input format: the header "ID,Date,ID2,X,Y" (and
/// ",Time" when timed),
/// then one line per fix (ID 1..individuals, Date as yyyymmdd, ID2 the hour of the
/// fix, X and Y as UTM-like metres with two decimals), each line ended by CR LF,
/// animal after animal. Returns the number of fixes written.
std::int64_t writeStudy(std::ostream& out, const StudyShape& shape);

}  // namespace kelvo::simulation
