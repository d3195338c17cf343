#include "telemetry/utm_projection.h"

#include <gtest/gtest.h>

#include <vector>

#include "telemetry/import_error.h"

using namespace kelvo;

namespace {

using telemetry::UtmProjection;
using telemetry::UtmZone;

// GeographicLib's published conversions (GeoConvert's documentation): 33.3N 44.4E is
// 38N 444140.54 3684706.36, and that grid point read back with nine decimals is
// 33.30000003988349N 44.39999994689769E, which must therefore give the grid point to the
// millimetre.
TEST(UtmProjection, GivesGeographicLibsPublishedPointsToTheMillimetre) {
    UtmProjection zone38n({38, true});
    auto forward = zone38n.project(33.3, 44.4);
    EXPECT_NEAR(forward.easting, 444140.54, 0.005);
    EXPECT_NEAR(forward.northing, 3684706.36, 0.005);
    auto back = zone38n.project(33.30000003988349, 44.39999994689769);
    EXPECT_NEAR(back.easting, 444140.540, 0.0005);
    EXPECT_NEAR(back.northing, 3684706.360, 0.0005);
}

TEST(UtmProjection, SouthernZonesHaveTheFalseNorthing) {
    // On the equator a point at the central meridian is at 500000 east, 0 north in the
    // northern zone and 10,000,000 north in the southern one; the scale there is 0.9996.
    auto north = UtmProjection({36, true}).project(0, 33);
    auto south = UtmProjection({36, false}).project(0, 33);
    EXPECT_NEAR(north.easting, 500000, 1e-6);
    EXPECT_NEAR(north.northing, 0, 1e-6);
    EXPECT_NEAR(south.northing, 10000000, 1e-6);
    EXPECT_NEAR(south.scale, 0.9996, 1e-12);
    // South of the equator the northing grows northwards from the false northing.
    auto kruger = UtmProjection({36, false}).project(-24.99, 31.59);
    EXPECT_GT(kruger.northing, 7000000);
    EXPECT_LT(kruger.northing, 10000000);
    EXPECT_LT(kruger.easting, 500000);
}

TEST(UtmProjection, MeasuresLongitudeFromTheCentralMeridian) {
    UtmProjection zone1({1, true});  // central meridian -177
    EXPECT_DOUBLE_EQ(zone1.fromCentralMeridian(-175.5), 1.5);
    EXPECT_DOUBLE_EQ(zone1.fromCentralMeridian(179.0), -4.0);  // across the antimeridian
    EXPECT_DOUBLE_EQ(UtmProjection({21, true}).fromCentralMeridian(-54.0), 3.0);
}

TEST(UtmZone, TakesTheMedianLongitudeAndLatitude) {
    struct Case {
        std::vector<double> longitudes;
        std::vector<double> latitudes;
        const char* zone;
    };
    const Case cases[] = {
        {{-54.1, -54.2, -53.9}, {49.6, 49.5, 49.7}, "21N"},
        {{-54.0}, {49.6}, "22N"},                         // a zone begins at its western edge
        {{-53.99, -54.01, -54.02}, {10, 11, 12}, "21N"},  // most fixes west of -54
        {{31.5, 31.6, 31.4}, {-24.9, -25.0, 1.0}, "36S"},
        {{-180.0}, {0.0}, "1N"},
        {{180.0}, {0.0}, "60N"},
        {{-113.5, -113.4, 100.0, 100.0, -113.6}, {53.5, 53.5, 53.5, 53.5, 53.5}, "12N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(UtmZone::ofMedian(c.longitudes, c.latitudes).text(), c.zone);
    }
}

TEST(UtmZone, ReadsZoneTexts) {
    EXPECT_EQ(UtmZone::parse("21N").text(), "21N");
    EXPECT_EQ(UtmZone::parse("36s").text(), "36S");
    EXPECT_EQ(UtmZone::parse("1n").centralMeridian(), -177);
    for (const char* bad : {"", "21", "N", "0N", "61S", "21X", "21 N", "+21N", "21NN"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(UtmZone::parse(bad), telemetry::ImportError);
    }
}

}  // namespace
