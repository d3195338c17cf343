#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::plots {

struct Point {
    double x = 0;
    double y = 0;
};

struct LayoutEdge {
    std::size_t a = 0;
    std::size_t b = 0;
    double weight = 1;  ///< above 0; the strongest edge pulls hardest
};

struct LayoutOptions {
    std::uint64_t seed = 1;
    int iterations = 300;
    /// No two nodes end closer than this, in units of the ideal edge length.
    double minDistance = 0.4;
};

/// A force-directed layout (Fruchterman and Reingold): nodes repel their neighbours
/// within twice the ideal edge length (found through a grid), edges pull in proportion to
/// their weight, a weak pull keeps loose nodes near the middle, and the step shrinks each
/// round. A last pass pushes apart nodes closer than `minDistance`. The ideal edge length
/// is 1. The same nodes, edges and seed give the same positions, bit for bit.
std::vector<Point> forceLayout(std::size_t nodes, const std::vector<LayoutEdge>& edges,
                               const LayoutOptions& options = {});

/// Pushes apart pairs closer than `minDistance` until none is left (or a round limit).
void separateNodes(std::vector<Point>& points, double minDistance);

}  // namespace kelvo::plots
