#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "plots/ordering.h"
#include "plots/result_folder.h"

namespace kelvo::plots {

/// What the cells and edges show: the percentages of "PERCENT.csv", or the simple ratio
/// index of the edge file when the network files are there.
enum class Measure { Percent, Sri };

enum class OrderKind { ByHerd, ByClustering };

/// Pairs of individuals (list positions) a picture marks: the heatmap outlines their cells,
/// the network draws their edges in the mark colour. `meaning` names them in the legend.
struct MarkedPairs {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  ///< first < second, ascending
    std::string meaning;

    bool empty() const { return pairs.empty(); }
    bool contains(std::size_t a, std::size_t b) const;
    bool operator==(const MarkedPairs&) const = default;
};

/// Labels longer than this many characters are cut and end in "…", so that one long name
/// cannot widen the picture by thousands of units.
inline constexpr std::size_t kLongestLabel = 40;

/// A name as a heatmap label: at most kLongestLabel characters (UTF-8 code points).
std::string shortLabel(const std::string& name);

/// The heatmap as both front ends draw it: row i and column j are the individuals
/// order[i] and order[j]; the cell is the row's percentage with the column (Percent) or
/// the pair's SRI. An individual with itself has no value.
struct HeatmapModel {
    Measure measure = Measure::Percent;
    OrderKind orderKind = OrderKind::ByHerd;
    std::vector<std::size_t> order;
    std::vector<std::size_t> groupStarts;  ///< herd boundaries (by herd only)
    std::vector<Merge> merges;             ///< the clustering tree over the order (by clustering only)
    std::vector<std::string> labels;       ///< in order
    std::vector<float> values;             ///< size() x size(), row by row
    float maxValue = 0;                    ///< the largest value off the diagonal
    MarkedPairs marked;

    std::size_t size() const { return order.size(); }
    float value(std::size_t row, std::size_t column) const { return values[row * order.size() + column]; }
    /// The value as a share of the largest, for the colour scale; below 0 on the diagonal.
    double shade(std::size_t row, std::size_t column) const;
    std::string measureName() const;
    /// The colour scale's label: "SRI" or "percent".
    std::string scaleName() const;
};

/// A line of the clustering tree drawn over the columns: x in cells from the left edge of
/// the cells, y as a share of the highest join (0: the leaves, 1: the root).
struct TreeLine {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
};
/// The tree's lines: for each join, a line up from each branch and one across; none
/// without a tree.
std::vector<TreeLine> dendrogramLines(const HeatmapModel& model);

/// The measure the data allow: SRI with the edge file, else percent.
Measure preferredMeasure(const ResultData& data);

HeatmapModel buildHeatmapModel(const ResultData& data, OrderKind kind, Measure measure);
inline HeatmapModel buildHeatmapModel(const ResultData& data, OrderKind kind = OrderKind::ByHerd) {
    return buildHeatmapModel(data, kind, preferredMeasure(data));
}

/// The symmetric strength of a pair that the clustering and the network use: the SRI, or
/// the mean of the two percentages.
double pairStrength(const ResultData& data, Measure measure, std::size_t a, std::size_t b);

/// What a cell's tooltip says of individuals a and b: the pair, their count, the
/// percentage both ways and, with the edge file, the SRI and its dates.
std::string pairDescription(const ResultData& data, std::size_t a, std::size_t b);

/// Fixed-point text with `decimals` digits after the point, the same in every locale.
std::string fixedText(double value, int decimals);

}  // namespace kelvo::plots
