#pragma once

#include <span>
#include <string>
#include <string_view>

namespace telemetry {

/// A UTM zone: its number (1 to 60) and hemisphere.
struct UtmZone {
    int number = 0;
    bool north = true;

    /// "21N", "33s"; fails naming the text otherwise.
    static UtmZone parse(std::string_view text);
    /// The zone of the median longitude, in the hemisphere of the median latitude.
    static UtmZone ofMedian(std::span<const double> longitudes, std::span<const double> latitudes);
    /// "21N".
    std::string text() const;
    /// The zone's central meridian in degrees.
    double centralMeridian() const { return number * 6.0 - 183.0; }
};

/// A point in the zone's grid: easting and northing in metres and the point scale factor.
struct GridPoint {
    double easting = 0;
    double northing = 0;
    double scale = 1;
};

/// The transverse Mercator projection of one UTM zone on the WGS84 ellipsoid (GeographicLib's),
/// for every fix of a study, whichever zone the fix lies in.
class UtmProjection {
public:
    explicit UtmProjection(UtmZone zone) : mZone(zone) {}
    GridPoint project(double latitude, double longitude) const;
    /// Degrees of longitude east (positive) or west of the central meridian, -180 to 180.
    double fromCentralMeridian(double longitude) const;
    const UtmZone& zone() const { return mZone; }

private:
    UtmZone mZone;
};

}  // namespace telemetry
