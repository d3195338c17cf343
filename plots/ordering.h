#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "plots/result_folder.h"

namespace kelvo::plots {

/// An order of the individuals and where its groups start (the herds, then the rest).
struct Ordering {
    std::vector<std::size_t> order;
    std::vector<std::size_t> groupStarts;
};

/// By herd: the templates in the order of the herd file, each followed by the members of
/// its herd not placed before (in list order), then everyone else in list order.
Ordering herdOrdering(const ResultData& data);

/// The herd each individual is drawn with: the index of the first template (herd file
/// order) whose herd holds it, or -1 for none.
std::vector<int> firstHerds(const ResultData& data);

/// One join of the clustering tree, in places of its leaf order: the leaves `first` to
/// `last` (inclusive), the right branch from `split` on, joined at `height`, the average
/// distance between the two branches.
struct Merge {
    std::size_t first = 0;
    std::size_t split = 0;
    std::size_t last = 0;
    double height = 0;
    bool operator==(const Merge&) const = default;
};

/// The clustering tree: its leaves from left to right and its joins, each after those of
/// its branches.
struct Clustering {
    std::vector<std::size_t> order;
    std::vector<Merge> merges;
};

/// Average-linkage clustering (UPGMA) on the distance max - similarity: the leaves of the
/// tree from left to right, the branch holding the smaller position first. `similarity`
/// is asked once for each pair a < b. Memory: n (n - 1) / 2 floats.
Clustering averageLinkage(std::size_t n, const std::function<double(std::size_t, std::size_t)>& similarity);
inline std::vector<std::size_t> averageLinkageOrder(std::size_t n,
                                                    const std::function<double(std::size_t, std::size_t)>& similarity) {
    return averageLinkage(n, similarity).order;
}

}  // namespace kelvo::plots
