#pragma once

#include <cstdint>
#include <string>

namespace kelvo::plots {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

/// The heatmap's scale: 0 is white, anything above runs from pale yellow through green and
/// blue to dark navy at `t` = 1 (values above 1 are drawn as 1).
Rgb scaleColour(double t);

/// The colour of a cell that holds no value (an individual with itself).
inline constexpr Rgb kNoValueColour{0xd9, 0xd9, 0xd9};

/// The colour of marked pairs: the outline of their heatmap cells and their network edges,
/// apart from the scale's colours and the grey of the other edges.
inline constexpr Rgb kMarkColour{0xe4, 0x1a, 0x1c};

/// A distinct colour for herd `herd` (0, 1, ...): twelve of a qualitative palette, then
/// colours of their own stepped in hue and lightness; -1 (no herd) is grey.
Rgb herdColour(int herd);

/// "#rrggbb".
std::string hexColour(Rgb colour);

}  // namespace kelvo::plots
