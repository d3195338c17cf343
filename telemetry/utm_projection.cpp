/*
 * Reads and picks UTM zones, and projects latitude and longitude to grid easting, northing and
 * point scale with GeographicLib. A zone comes either from text such as "21N" or from the medians
 * of a study's longitudes and latitudes. A UtmProjection built from a zone uses GeographicLib's
 * UTM projection about that zone's central meridian. One built by centredOn uses the exact
 * transverse Mercator, with scale 1, about a meridian it is given. Both kinds add the false
 * easting, and in the south the false northing, after projecting.
 */
#include "telemetry/utm_projection.h"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/TransverseMercator.hpp>
#include <GeographicLib/TransverseMercatorExact.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/error.h"
#include "telemetry/import_error.h"
#include "telemetry/message_text.h"

namespace kelvo::telemetry {

namespace {

constexpr double kFalseEasting = 500000.0;
constexpr double kSouthFalseNorthing = 10000000.0;

}  // namespace

// The values are copied so the caller's span keeps its order. nth_element puts the value of rank
// size/2 at middle, so four values give the third smallest.
double medianOf(std::span<const double> values) {
    std::vector<double> sorted(values.begin(), values.end());
    auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

// The text before the last character must be digits only, reading as a number from 1 to 60: "33s"
// gives zone 33 south. A sign, a space or a text shorter than two characters falls through to
// failImport.
UtmZone UtmZone::parse(std::string_view text) {
    int number = 0;
    if (text.size() >= 2) {
        char hemisphere = text.back();
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 1, number);
        if (error == std::errc{} && end == text.data() + text.size() - 1 && number >= 1 && number <= 60 &&
            (hemisphere == 'N' || hemisphere == 'n' || hemisphere == 'S' || hemisphere == 's')) {
            return {number, hemisphere == 'N' || hemisphere == 'n'};
        }
    }
    failImport("cannot read the UTM zone " + quoted(text) +
               ": auto or a zone number from 1 to 60 followed by N or S (21N) is expected");
}

UtmZone UtmZone::ofMedian(std::span<const double> longitudes, std::span<const double> latitudes) {
    double longitude = medianOf(longitudes);
    // Longitude -57 gives floor(123 / 6) + 1 = 21. Longitude 180 would give 61, which the clamp
    // turns into zone 60. A median latitude of exactly 0 counts as north.
    int number = static_cast<int>(std::floor((longitude + 180.0) / 6.0)) + 1;
    return {std::clamp(number, 1, 60), medianOf(latitudes) >= 0};
}

std::string UtmZone::text() const { return std::to_string(number) + (north ? "N" : "S"); }

// The zone number 0 is never used for projecting; only the hemisphere and the given central
// meridian are.
UtmProjection UtmProjection::centredOn(double longitude, bool north) {
    UtmProjection projection(UtmZone{0, north});
    projection.mCentralMeridian = longitude;
    projection.mCentred = true;
    return projection;
}

GridPoint UtmProjection::project(double latitude, double longitude) const {
    GridPoint point;
    double convergence = 0;
    if (mCentred) {
        // The static is built once, on the first centred call, and every centred projection shares
        // it. Only the central meridian passed to Forward differs between them. The meridian
        // convergence that Forward returns is dropped.
        static const GeographicLib::TransverseMercatorExact centred(GeographicLib::Constants::WGS84_a(),
                                                                    GeographicLib::Constants::WGS84_f(), 1.0);
        centred.Forward(mCentralMeridian, latitude, longitude, point.easting, point.northing, convergence, point.scale);
    } else {
        GeographicLib::TransverseMercator::UTM().Forward(mCentralMeridian, latitude, longitude, point.easting,
                                                         point.northing, convergence, point.scale);
    }
    // The central meridian lies at easting 500,000 m. In the south, adding 10,000,000 m keeps the
    // northings of points south of the equator positive.
    point.easting += kFalseEasting;
    if (!mZone.north) point.northing += kSouthFalseNorthing;
    return point;
}

// Folds the difference into (-180, 180]. With central meridian -177 and longitude 179, 356 becomes
// -4.
double UtmProjection::fromCentralMeridian(double longitude) const {
    double difference = longitude - mCentralMeridian;
    if (difference > 180.0) difference -= 360.0;
    if (difference <= -180.0) difference += 360.0;
    return difference;
}

}  // namespace kelvo::telemetry
