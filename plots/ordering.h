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

/// Average-linkage clustering (UPGMA) on the distance max - similarity: the leaves of the
/// tree from left to right, the branch holding the smaller position first. `similarity`
/// is asked once for each pair a < b. Memory: n (n - 1) / 2 floats.
std::vector<std::size_t> averageLinkageOrder(std::size_t n,
                                             const std::function<double(std::size_t, std::size_t)>& similarity);

}  // namespace kelvo::plots
