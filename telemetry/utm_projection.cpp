#include "utm_projection.h"

#include <GeographicLib/TransverseMercator.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "error.h"
#include "import_error.h"

namespace telemetry {

namespace {

constexpr double kFalseEasting = 500000.0;
constexpr double kSouthFalseNorthing = 10000000.0;

double median(std::span<const double> values) {
    std::vector<double> sorted(values.begin(), values.end());
    auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

}  // namespace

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
    failImport("cannot read the UTM zone " + analysis::quoteText(text) +
               ": auto or a zone number from 1 to 60 followed by N or S (21N) is expected");
}

UtmZone UtmZone::ofMedian(std::span<const double> longitudes, std::span<const double> latitudes) {
    double longitude = median(longitudes);
    int number = static_cast<int>(std::floor((longitude + 180.0) / 6.0)) + 1;
    return {std::clamp(number, 1, 60), median(latitudes) >= 0};
}

std::string UtmZone::text() const { return std::to_string(number) + (north ? "N" : "S"); }

GridPoint UtmProjection::project(double latitude, double longitude) const {
    GridPoint point;
    double convergence = 0;
    GeographicLib::TransverseMercator::UTM().Forward(mZone.centralMeridian(), latitude, longitude, point.easting,
                                                     point.northing, convergence, point.scale);
    point.easting += kFalseEasting;
    if (!mZone.north) point.northing += kSouthFalseNorthing;
    return point;
}

double UtmProjection::fromCentralMeridian(double longitude) const {
    double difference = longitude - mZone.centralMeridian();
    if (difference > 180.0) difference -= 360.0;
    if (difference <= -180.0) difference += 360.0;
    return difference;
}

}  // namespace telemetry
