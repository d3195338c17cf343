#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plots/heatmap_model.h"
#include "plots/layout.h"
#include "plots/result_folder.h"

namespace kelvo::plots {

struct NetworkNode {
    std::size_t individual = 0;
    std::string label;
    int herd = -1;  ///< firstHerds(): the herd it is coloured by, -1 for none
    bool isTemplate = false;
    /// Drawn ringed in black: a template, unless every individual is one, where rings
    /// would only thicken every node.
    bool ringed = false;
    Point position;
};

struct NetworkEdge {
    std::size_t a = 0;  ///< node indices, a < b
    std::size_t b = 0;
    double weight = 0;  ///< above 0
};

/// The association network: a node per individual (in list order), an edge per pair
/// whose strength is above 0, heaviest first, laid out by forceLayout() on the strongest
/// ten edges per individual (the weaker ones add little to the picture and much to the time).
struct NetworkModel {
    Measure measure = Measure::Percent;
    std::vector<NetworkNode> nodes;
    std::vector<NetworkEdge> edges;
    double maxWeight = 0;
    std::uint64_t seed = 1;
    /// Whether any node is ringed (see NetworkNode::ringed).
    bool ringsTemplates() const;
    /// Pairs whose edges are drawn in the mark colour, by individual.
    MarkedPairs marked;

    /// Whether an edge is drawn when edges lighter than `minWeight` are hidden.
    static bool shown(const NetworkEdge& edge, double minWeight) { return edge.weight >= minWeight; }
    std::size_t shownCount(double minWeight) const;
    /// The weight below which edges are hidden at first: that of the (4 x nodes)th
    /// strongest edge, so that about four edges per individual show; 0 when there are fewer.
    double firstMinimumWeight() const;
};

NetworkModel buildNetworkModel(const ResultData& data, Measure measure, std::uint64_t seed = 1);
inline NetworkModel buildNetworkModel(const ResultData& data) {
    return buildNetworkModel(data, preferredMeasure(data));
}

}  // namespace kelvo::plots
