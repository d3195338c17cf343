/*
 * Checks that herdColour gives herds 0 to 39 colours that differ plainly from one another, from
 * the grey of herd -1 and from white. The helpers turn an sRGB colour into CIE L*a*b* and measure
 * CIE76 differences in that space, where the threshold of 10 applies.
 */
#include "plots/colour_scale.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using namespace kelvo;

namespace {

/// CIE L*a*b* of an sRGB colour (D65).
std::array<double, 3> lab(plots::Rgb colour) {
    // Undoes the sRGB transfer curve: channel values up to 0.04045 are linear, larger ones follow
    // the power curve.
    const auto linear = [](std::uint8_t v) {
        const double u = v / 255.0;
        return u > 0.04045 ? std::pow((u + 0.055) / 1.055, 2.4) : u / 12.92;
    };
    const double r = linear(colour.r), g = linear(colour.g), b = linear(colour.b);
    // X and Z are divided by the D65 white's X and Z, so white maps to 1 on all three axes; Y
    // needs no division.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    // Cube root above the threshold, and a straight segment below it near zero.
    const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

/// The CIE76 colour difference: about 2 is just noticeable, 10 plainly different.
double difference(plots::Rgb a, plots::Rgb b) {
    const auto la = lab(a);
    const auto lb = lab(b);
    return std::hypot(la[0] - lb[0], la[1] - lb[1], la[2] - lb[2]);
}

}  // namespace

TEST(HerdColours, FortyHerdsAreEachPlainlyDifferent) {
    constexpr std::size_t kHerds = 40;
    std::vector<plots::Rgb> colours;
    for (std::size_t herd = 0; herd < kHerds; ++herd) colours.push_back(plots::herdColour(static_cast<int>(herd)));
    // From one another, from no herd's grey and from the white of the picture.
    const std::vector<plots::Rgb> others = {plots::herdColour(-1), plots::Rgb{0xff, 0xff, 0xff}};
    for (std::size_t a = 0; a < kHerds; ++a) {
        for (std::size_t b = a + 1; b < kHerds; ++b) {
            // b starts at a + 1, so each of the 780 pairs is checked once.
            EXPECT_GE(difference(colours[a], colours[b]), 10.0) << "herds " << a << " and " << b;
        }
        for (const plots::Rgb& other : others) {
            EXPECT_GE(difference(colours[a], other), 10.0) << "herd " << a << " and " << plots::hexColour(other);
        }
    }
}
