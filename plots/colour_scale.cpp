/*
 * Maps values to plot colours: a share from 0 to 1 becomes a blend of neighbouring stops on a
 * nine-stop sequential scale, and a herd number becomes a palette colour or a generated hue. It
 * also writes a colour as hex text.
 */
#include "plots/colour_scale.h"

#include <array>
#include <cmath>

namespace kelvo::plots {

namespace {

// A sequential scale from pale yellow to navy that stays readable in grey print.
constexpr std::array<Rgb, 9> kScaleStops = {{
    {0xff, 0xff, 0xd9},
    {0xed, 0xf8, 0xb1},
    {0xc7, 0xe9, 0xb4},
    {0x7f, 0xcd, 0xbb},
    {0x41, 0xb6, 0xc4},
    {0x1d, 0x91, 0xc0},
    {0x22, 0x5e, 0xa8},
    {0x25, 0x34, 0x94},
    {0x08, 0x1d, 0x58},
}};

constexpr std::array<Rgb, 12> kHerdColours = {{
    {0x1f, 0x77, 0xb4},
    {0xff, 0x7f, 0x0e},
    {0x2c, 0xa0, 0x2c},
    {0xd6, 0x27, 0x28},
    {0x94, 0x67, 0xbd},
    {0x8c, 0x56, 0x4b},
    {0xe3, 0x77, 0xc2},
    {0x17, 0xbe, 0xcf},
    {0xbc, 0xbd, 0x22},
    {0x39, 0x3b, 0x79},
    {0xad, 0x49, 0x4a},
    {0x63, 0x79, 0x39},
}};

std::uint8_t mix(std::uint8_t from, std::uint8_t to, double share) {
    // to - from is computed as int, so a falling channel gives a negative step before rounding.
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * share));
}

}  // namespace

Rgb scaleColour(double t) {
    // !(t > 0) also catches NaN, so NaN, zero and negative values are all white.
    if (!(t > 0)) return {0xff, 0xff, 0xff};
    if (t >= 1) return kScaleStops.back();
    // Nine stops leave eight spans: t = 0.3 gives place 2.4, so stop 2 is mixed 40% toward stop 3.
    // Since t is below 1 here, stop + 1 stays in range.
    const double place = t * static_cast<double>(kScaleStops.size() - 1);
    const auto stop = static_cast<std::size_t>(place);
    const double share = place - static_cast<double>(stop);
    const Rgb& from = kScaleStops[stop];
    const Rgb& to = kScaleStops[stop + 1];
    return {mix(from.r, to.r, share), mix(from.g, to.g, share), mix(from.b, to.b, share)};
}

namespace {

/// A colour of hue `hue` (degrees), lightness and saturation (0 to 1).
Rgb fromHsl(double hue, double lightness, double saturation) {
    const double chroma = (1 - std::fabs(2 * lightness - 1)) * saturation;
    // For a non-negative hue, sector lies in [0, 6), and the default case takes sector 5.
    const double sector = std::fmod(hue, 360.0) / 60.0;
    const double second = chroma * (1 - std::fabs(std::fmod(sector, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(sector)) {
        case 0: r = chroma, g = second; break;
        case 1: r = second, g = chroma; break;
        case 2: g = chroma, b = second; break;
        case 3: g = second, b = chroma; break;
        case 4: r = second, b = chroma; break;
        default: r = chroma, b = second; break;
    }
    const double light = lightness - chroma / 2;
    const auto channel = [light](double v) { return static_cast<std::uint8_t>(std::lround((v + light) * 255)); };
    return {channel(r), channel(g), channel(b)};
}

}  // namespace

Rgb herdColour(int herd) {
    if (herd < 0) return {0xa0, 0xa0, 0xa0};
    const auto k = static_cast<std::size_t>(herd);
    if (k < kHerdColours.size()) return kHerdColours[k];
    // Beyond the palette, hues a golden angle apart in four lightnesses: each colour stands
    // far from those before it and from the palette.
    const auto step = static_cast<double>(k - kHerdColours.size());
    constexpr std::array<double, 4> kLightness = {0.3, 0.45, 0.6, 0.75};
    // For example, herd 13 gives step 1, hue 315 + 137.50776 = 452.50776, less 360 is 92.50776,
    // and lightness 0.45. The lightness repeats every four colours.
    return fromHsl(std::fmod(315.0 + step * 137.50776, 360.0), kLightness[(k - kHerdColours.size()) % 4], 0.7);
}

std::string hexColour(Rgb colour) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "#";
    for (std::uint8_t part : {colour.r, colour.g, colour.b}) {
        // Writes the high nibble, then the low one, as two lowercase digits per channel, so 171
        // gives "ab".
        text += kDigits[part >> 4];
        text += kDigits[part & 15];
    }
    return text;
}

}  // namespace kelvo::plots
