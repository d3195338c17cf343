#pragma once

#include <filesystem>

namespace kelvo::plot_testing {

/// A small result set written by hand. Individuals in list order: 7, 3, 9, 4, 8.
/// Templates: 9 (herd 9, 4), then 3 (herd 3, 7, 4); 8 is in no herd.
/// Percentages (the column's individual with the line's): 7-8 90 both ways, 3-9 80 both
/// ways, 4 with 3 and with 9 30 both ways, 3 with 7 12.5 and 7 with 3 0.
/// With `network`, the edge file holds 7-8 (SRI 0.5), 3-9 (0.25) and 3-4 (0.1), and the
/// node file names 7 "Ama & <Bo>".
void writePlotStudy(const std::filesystem::path& folder, bool network);

}  // namespace kelvo::plot_testing
