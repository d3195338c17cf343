#pragma once

namespace kelvo::ui {

/// Sizes and places of the windows are given in twips; a pixel is 15 twips.
constexpr int pixels(int twips) { return twips / 15; }

}  // namespace kelvo::ui
