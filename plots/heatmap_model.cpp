/*
 * Turns ResultData into the HeatmapModel that both front ends draw, along with the text shown
 * around it. buildHeatmapModel picks the measure, then orders the individuals by herd or by
 * average-linkage clustering on pairStrength. It fills a row-major value grid in that order and
 * records the largest value off the diagonal. dendrogramLines turns the clustering merges into
 * line segments, while pairDescription, fixedText and shortLabel build tooltip and label text.
 */
#include "plots/heatmap_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "plots/ordering.h"

namespace kelvo::plots {

std::string fixedText(double value, int decimals) {
    if (!std::isfinite(value)) return "0";
    // unit is half of the last printed digit: with 2 decimals it is 0.005, so -0.004 prints "0.00"
    // rather than "-0.00".
    const double unit = std::pow(10.0, -decimals) / 2;
    if (std::fabs(value) < unit) value = 0;  // no "-0.00"
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string shortLabel(const std::string& name) {
    // A byte starts a UTF-8 character unless its top two bits are 10.
    const auto starts = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xc0) != 0x80; };
    std::size_t characters = 0;
    std::size_t cut = name.size();  // where the kLongest-th character begins
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (!starts(at)) continue;
        // cut is where the 40th character begins, so a longer name keeps 39 characters plus the
        // ellipsis, 40 in all. A name of exactly 40 characters is returned as it is.
        if (++characters == kLongestLabel) cut = at;
    }
    if (characters <= kLongestLabel) return name;
    return name.substr(0, cut) + "\u2026";
}

bool MarkedPairs::contains(std::size_t a, std::size_t b) const {
    // Needs pairs sorted, each with first < second, because minmax builds the key in that form.
    const std::pair<std::size_t, std::size_t> key = std::minmax(a, b);
    return std::binary_search(pairs.begin(), pairs.end(), key);
}

double HeatmapModel::shade(std::size_t row, std::size_t column) const {
    if (row == column) return -1;
    // When maxValue is 0, every cell off the diagonal gets shade 0.
    return maxValue > 0 ? value(row, column) / maxValue : 0;
}

std::string HeatmapModel::measureName() const {
    return measure == Measure::Sri ? "simple ratio index" : "percent of the row's fix pairs spent with the column";
}

std::string HeatmapModel::scaleName() const { return measure == Measure::Sri ? "SRI" : "percent"; }

std::vector<TreeLine> dendrogramLines(const HeatmapModel& model) {
    double highest = 0;
    for (const Merge& merge : model.merges) highest = std::max(highest, merge.height);
    // Heights are scaled by the highest merge, so the root sits at 1.
    const auto share = [highest](double height) { return highest > 0 ? height / highest : 0.0; };
    // Where each cluster's branch stands, by its first and last leaf: its middle and height.
    std::map<std::pair<std::size_t, std::size_t>, std::pair<double, double>> branch;
    // A leaf stands at the middle of its cell at height 0. A cluster not yet in branch falls back
    // to the middle of its span at height 0, so merges must come children first for the lines to
    // join.
    const auto branchOf = [&](std::size_t first, std::size_t last) {
        if (first == last) return std::pair(static_cast<double>(first) + 0.5, 0.0);
        const auto found = branch.find({first, last});
        return found != branch.end() ? found->second : std::pair(static_cast<double>(first + last + 1) / 2, 0.0);
    };
    std::vector<TreeLine> lines;
    lines.reserve(model.merges.size() * 3);
    for (const Merge& merge : model.merges) {
        // For example, leaves 0 and 1 joined at the highest height give upright lines at x 0.5 and
        // 1.5 from 0 to 1, one line across at 1, and the branch recorded at (1.0, 1.0).
        const auto [leftX, leftY] = branchOf(merge.first, merge.split - 1);
        const auto [rightX, rightY] = branchOf(merge.split, merge.last);
        const double y = share(merge.height);
        lines.push_back({leftX, leftY, leftX, y});
        lines.push_back({rightX, rightY, rightX, y});
        lines.push_back({leftX, y, rightX, y});
        branch[{merge.first, merge.last}] = {(leftX + rightX) / 2, y};
    }
    return lines;
}

Measure preferredMeasure(const ResultData& data) { return data.network ? Measure::Sri : Measure::Percent; }

double pairStrength(const ResultData& data, Measure measure, std::size_t a, std::size_t b) {
    if (measure == Measure::Sri) {
        const EdgeRow* edge = data.network ? data.network->edge(a, b) : nullptr;
        return edge ? edge->sri : 0.0;
    }
    // Taking the mean of both directions makes the strength symmetric, though the two percentages
    // are not.
    return (static_cast<double>(data.percent(a, b)) + data.percent(b, a)) / 2;
}

HeatmapModel buildHeatmapModel(const ResultData& data, OrderKind kind, Measure measure) {
    // SRI needs the edge file, so without a network it falls back to percent.
    if (measure == Measure::Sri && !data.network) measure = Measure::Percent;
    HeatmapModel model;
    model.measure = measure;
    model.orderKind = kind;
    const std::size_t n = data.size();
    if (kind == OrderKind::ByHerd) {
        Ordering ordering = herdOrdering(data);
        model.order = std::move(ordering.order);
        model.groupStarts = std::move(ordering.groupStarts);
    } else {
        Clustering clustering =
            averageLinkage(n, [&](std::size_t a, std::size_t b) { return pairStrength(data, measure, a, b); });
        model.order = std::move(clustering.order);
        model.merges = std::move(clustering.merges);
    }
    model.labels.reserve(n);
    for (std::size_t i : model.order) model.labels.push_back(shortLabel(data.names[i]));
    model.values.assign(n * n, 0.0f);
    if (measure == Measure::Percent) {
        // Cell (r, c) comes from line order[c] of the percent file: filled in square blocks,
        // so that the lines read and the cells written stay in the cache.
        constexpr std::size_t kBlock = 64;
        for (std::size_t c0 = 0; c0 < n; c0 += kBlock) {
            for (std::size_t r0 = 0; r0 < n; r0 += kBlock) {
                for (std::size_t c = c0; c < std::min(n, c0 + kBlock); ++c) {
                    const float* line = data.percentLine(model.order[c]);
                    for (std::size_t r = r0; r < std::min(n, r0 + kBlock); ++r) {
                        model.values[r * n + c] = line[model.order[r]];
                    }
                }
            }
        }
    } else {
        std::vector<std::size_t> place(n);
        // place is the inverse of order: individual i sits at row and column place[i]. Pairs with
        // no edge row keep 0.
        for (std::size_t i = 0; i < n; ++i) place[model.order[i]] = i;
        for (const EdgeRow& edge : data.network->edges) {
            const auto sri = static_cast<float>(edge.sri);
            model.values[place[edge.a] * n + place[edge.b]] = sri;
            model.values[place[edge.b] * n + place[edge.a]] = sri;
        }
    }
    for (std::size_t r = 0; r < n; ++r) {
        // The diagonal is zeroed before the maximum is taken, so maxValue never comes from it.
        model.values[r * n + r] = 0;
        for (std::size_t c = 0; c < n; ++c) model.maxValue = std::max(model.maxValue, model.values[r * n + c]);
    }
    return model;
}

std::string pairDescription(const ResultData& data, std::size_t a, std::size_t b) {
    const std::string& nameA = data.names[a];
    const std::string& nameB = data.names[b];
    std::string text = nameA + " and " + nameB + "\n";
    text += "fix pairs together: " + std::to_string(data.count(a, b)) + "\n";
    text += nameA + " with " + nameB + ": " + fixedText(data.percent(a, b), 1) + "%\n";
    text += nameB + " with " + nameA + ": " + fixedText(data.percent(b, a), 1) + "%";
    if (data.network) {
        const EdgeRow* edge = data.network->edge(a, b);
        if (edge) {
            // The total counts dates together, dates of each alone, and dates both were seen but
            // apart. For example, together 3, only A 2, only B 1 and both 5 gives 3 + 2 + 1 + 2 =
            // 8.
            text += "\nSRI: " + fixedText(edge->sri, 3) + " (together on " + std::to_string(edge->datesTogether) +
                    " of " +
                    std::to_string(edge->datesTogether + edge->datesOnlyA + edge->datesOnlyB +
                                   (edge->datesBoth - edge->datesTogether)) +
                    " dates)";
        } else {
            text += "\nSRI: 0 (never together)";
        }
    }
    return text;
}

}  // namespace kelvo::plots
