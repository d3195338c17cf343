#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvo::telemetry {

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

/// Whether a zone text asks for a transverse Mercator centred on the study ("tm").
inline bool isCentredZone(std::string_view text) { return text == "tm" || text == "TM"; }

/// The median of `values` (the upper one of an even count); `values` is not empty.
double medianOf(std::span<const double> values);

/// The transverse Mercator projection of one UTM zone on the WGS84 ellipsoid (GeographicLib's),
/// for every fix of a study, whichever zone the fix lies in; or, for a study too wide for
/// one zone, a transverse Mercator of its own.
class UtmProjection {
public:
    explicit UtmProjection(UtmZone zone) : mZone(zone), mCentralMeridian(zone.centralMeridian()) {}
    /// A transverse Mercator centred on `longitude`, true to scale on that meridian, with
    /// UTM's false easting and, in the south, its false northing. It is GeographicLib's
    /// exact projection, as good far from the central meridian as near it.
    static UtmProjection centredOn(double longitude, bool north);

    GridPoint project(double latitude, double longitude) const;
    /// Degrees of longitude east (positive) or west of the central meridian, -180 to 180.
    double fromCentralMeridian(double longitude) const;
    const UtmZone& zone() const { return mZone; }
    double centralMeridian() const { return mCentralMeridian; }
    bool isUtm() const { return !mCentred; }

private:
    UtmZone mZone;
    double mCentralMeridian;
    bool mCentred = false;
};

}  // namespace kelvo::telemetry
