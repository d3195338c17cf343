#pragma once

#include <string>

#include "plots/heatmap_model.h"
#include "plots/layout.h"
#include "plots/network_model.h"

namespace kelvo::plots {

/// Where a layout lands in a picture: positions scaled alike in x and y and centred in a
/// box of the given size less a margin. The window and the SVG writer use the same frame.
struct Frame {
    double scale = 1;
    double offsetX = 0;
    double offsetY = 0;
    Point map(Point p) const { return {p.x * scale + offsetX, p.y * scale + offsetY}; }
};
Frame fitFrame(const std::vector<NetworkNode>& nodes, double width, double height, double margin);

/// The size of a heatmap cell and of its labels for `n` individuals: cells of 14 units up
/// to 60 individuals, then as many as fit into 840 units (at least 1); labels from 6 units up.
struct HeatmapGeometry {
    double cell = 14;
    double fontSize = 0;  ///< 0: no labels
    double labelSpace = 20;
};
HeatmapGeometry heatmapGeometry(const HeatmapModel& model);

/// Where a heatmap draws its herd lines: at the group starts after the first next to a
/// group of more than one individual. Between two lone individuals a line would only
/// grid the cells.
std::vector<std::size_t> herdDividers(const HeatmapModel& model);

/// The width of the outline of a marked heatmap cell of `cell` units.
double markOutlineWidth(double cell);
/// Room under a heatmap for the legend of its marked pairs.
inline constexpr double kMarkLegendRoom = 18;

/// The room above the column names for the clustering tree, when the order has one; the
/// tree takes it less a margin of kDendrogramMargin below and above.
inline constexpr double kDendrogramBand = 48;
inline constexpr double kDendrogramMargin = 6;

/// Radius of a node for `n` nodes.
double nodeRadius(std::size_t n);

/// The size a picture is shown at, in the units of the SVG file; none set (0): its own size.
struct ShownSize {
    double width = 0;
    double height = 0;
};

/// The pictures as SVG text: the same model gives the same bytes, in any locale. Shown at
/// another size, the picture is scaled to fit into it from the top left, on white.
std::string heatmapSvg(const HeatmapModel& model, ShownSize shown = {});
/// Edges lighter than `minWeight` are left out.
std::string networkSvg(const NetworkModel& model, double minWeight, ShownSize shown = {});
/// With the edges the window shows at first (NetworkModel::firstMinimumWeight()).
inline std::string networkSvg(const NetworkModel& model) { return networkSvg(model, model.firstMinimumWeight()); }

/// Text made safe for XML content and attribute values.
std::string xmlEscaped(const std::string& text);

}  // namespace kelvo::plots
