/*
 * Builds the drawn association network from the read results and lays it out. Nodes take their
 * herd from firstHerds and their rings from the template list. Edges come from the edge file's SRI
 * when the measure is SRI and network data exists, and otherwise from pairStrength over every
 * pair. Edges are stable-sorted heaviest first, so firstMinimumWeight and the layout can each take
 * a prefix.
 */
#include "plots/network_model.h"

#include <algorithm>

#include "plots/ordering.h"

namespace kelvo::plots {

std::size_t NetworkModel::shownCount(double minWeight) const {
    return static_cast<std::size_t>(
        std::count_if(edges.begin(), edges.end(), [&](const NetworkEdge& e) { return shown(e, minWeight); }));
}

double NetworkModel::firstMinimumWeight() const {
    const std::size_t wanted = 4 * nodes.size();
    // This relies on edges being sorted heaviest first. With 10 nodes and 50 edges it returns
    // edges[39].weight; with 40 edges or fewer, or with no nodes, it returns 0, so every edge
    // shows.
    return edges.size() > wanted && wanted > 0 ? edges[wanted - 1].weight : 0.0;
}

bool NetworkModel::ringsTemplates() const {
    return std::any_of(nodes.begin(), nodes.end(), [](const NetworkNode& node) { return node.ringed; });
}

NetworkModel buildNetworkModel(const ResultData& data, Measure measure, std::uint64_t seed) {
    // SRI needs the edge file. Without it the model falls back to percentages, and model.measure
    // records the measure actually used.
    if (measure == Measure::Sri && !data.network) measure = Measure::Percent;
    NetworkModel model;
    model.measure = measure;
    model.seed = seed;
    const std::vector<int> herds = firstHerds(data);
    model.nodes.resize(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        model.nodes[i].individual = i;
        model.nodes[i].label = data.names[i];
        model.nodes[i].herd = herds[i];
    }
    for (std::size_t t : data.templates) model.nodes[t].isTemplate = true;
    const bool everyOne =
        std::all_of(model.nodes.begin(), model.nodes.end(), [](const NetworkNode& node) { return node.isTemplate; });
    for (NetworkNode& node : model.nodes) node.ringed = node.isTemplate && !everyOne;

    if (measure == Measure::Sri) {
        for (const EdgeRow& edge : data.network->edges) {
            // Pairs are stored with a < b, whatever order the file lists them in, and pairs with
            // an SRI of 0 are dropped.
            if (edge.sri > 0) model.edges.push_back({std::min(edge.a, edge.b), std::max(edge.a, edge.b), edge.sri});
        }
    } else {
        for (std::size_t a = 0; a < data.size(); ++a) {
            for (std::size_t b = a + 1; b < data.size(); ++b) {
                const double weight = pairStrength(data, measure, a, b);
                if (weight > 0) model.edges.push_back({a, b, weight});
            }
        }
    }
    // A stable sort keeps pairs of equal weight in insertion order, so the same data always gives
    // the same edge list and the same layout.
    std::stable_sort(model.edges.begin(), model.edges.end(),
                     [](const NetworkEdge& x, const NetworkEdge& y) { return x.weight > y.weight; });
    model.maxWeight = model.edges.empty() ? 0 : model.edges.front().weight;

    std::vector<LayoutEdge> layoutEdges;
    // Only the strongest 10 x nodes edges pull in the layout, for example 500 edges for 50
    // individuals.
    const std::size_t pulling = std::min(model.edges.size(), 10 * model.nodes.size());
    layoutEdges.reserve(pulling);
    for (std::size_t e = 0; e < pulling; ++e) {
        layoutEdges.push_back({model.edges[e].a, model.edges[e].b, model.edges[e].weight});
    }
    LayoutOptions options;
    options.seed = seed;
    // Past a thousand nodes fewer rounds: the picture settles as well, in a third of the time.
    if (model.nodes.size() > 1000) options.iterations = 100;
    const std::vector<Point> points = forceLayout(model.nodes.size(), layoutEdges, options);
    for (std::size_t i = 0; i < points.size(); ++i) model.nodes[i].position = points[i];
    return model;
}

}  // namespace kelvo::plots
