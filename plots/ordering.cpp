/*
 * Orders individuals for drawing in three ways: by herd, by first herd for colouring, or by an
 * average-linkage tree. averageLinkage turns similarities into distances of the form max -
 * similarity, stored in a packed triangle. It merges reciprocal nearest neighbours found by a
 * nearest-neighbour chain and records each join by leaf identity. Only at the end are these turned
 * into places in the final leaf order.
 */
#include "plots/ordering.h"

#include <algorithm>
#include <limits>

namespace kelvo::plots {

Ordering herdOrdering(const ResultData& data) {
    Ordering ordering;
    std::vector<bool> placed(data.size(), false);
    const auto place = [&](std::size_t individual) {
        // An individual is placed only once, and placing an already placed one does nothing. A
        // herd whose members all came earlier therefore adds no group start.
        if (placed[individual]) return;
        placed[individual] = true;
        ordering.order.push_back(individual);
    };
    for (std::size_t t = 0; t < data.templates.size(); ++t) {
        const std::size_t start = ordering.order.size();
        place(data.templates[t]);
        for (std::size_t member : data.herds[t]) place(member);
        if (ordering.order.size() > start) ordering.groupStarts.push_back(start);
    }
    const std::size_t rest = ordering.order.size();
    // Everyone not yet placed follows in list order as one last group, which is added only when
    // anyone is left.
    for (std::size_t i = 0; i < data.size(); ++i) place(i);
    if (ordering.order.size() > rest) ordering.groupStarts.push_back(rest);
    return ordering;
}

std::vector<int> firstHerds(const ResultData& data) {
    std::vector<int> herd(data.size(), -1);
    // Walking the herds from last to first lets the earliest herd that holds an individual write
    // last, so the individual keeps the lowest template index.
    for (std::size_t t = data.templates.size(); t-- > 0;) {
        for (std::size_t member : data.herds[t]) herd[member] = static_cast<int>(t);
        herd[data.templates[t]] = static_cast<int>(t);
    }
    // A template is drawn with its own herd unless an earlier herd already holds it.
    for (std::size_t t = 0; t < data.templates.size(); ++t) {
        // A template that is listed among an earlier herd's members takes the first such herd,
        // even over its own herd.
        for (std::size_t earlier = 0; earlier < t; ++earlier) {
            const auto& members = data.herds[earlier];
            if (std::find(members.begin(), members.end(), data.templates[t]) != members.end()) {
                herd[data.templates[t]] = static_cast<int>(earlier);
                break;
            }
        }
    }
    return herd;
}

namespace {

/// Distances between the clusters of a nearest-neighbour chain, kept for i > j only.
class TriangleTable {
public:
    // There are n (n - 1) / 2 cells, one per pair with i > j; 4 individuals take 6 cells.
    explicit TriangleTable(std::size_t n) : mCells(n * (n > 0 ? n - 1 : 0) / 2) {}
    float& operator()(std::size_t i, std::size_t j) {
        if (i < j) std::swap(i, j);
        // Row i starts after rows 1 to i - 1, which hold i (i - 1) / 2 cells, so (3, 2) is cell 3
        // + 2 = 5. The two indices must differ.
        return mCells[i * (i - 1) / 2 + j];
    }

private:
    std::vector<float> mCells;
};

}  // namespace

Clustering averageLinkage(std::size_t n, const std::function<double(std::size_t, std::size_t)>& similarity) {
    if (n == 0) return {};
    TriangleTable distance(n);
    double largest = 0;
    for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            // Each pair is asked once, smaller index first. largest starts at 0, so it never falls
            // below 0.
            const double s = similarity(j, i);
            distance(i, j) = static_cast<float>(s);
            largest = std::max(largest, s);
        }
    }
    for (std::size_t i = 1; i < n; ++i) {
        // largest is at least every similarity, so every distance is at least 0 and the most
        // similar pair gets the smallest distance.
        for (std::size_t j = 0; j < i; ++j) distance(i, j) = static_cast<float>(largest) - distance(i, j);
    }

    std::vector<std::vector<std::size_t>> leaves(n);
    for (std::size_t i = 0; i < n; ++i) leaves[i] = {i};
    std::vector<std::size_t> active(n);
    for (std::size_t i = 0; i < n; ++i) active[i] = i;
    std::vector<std::size_t> chain;
    // Each join by the first leaf of its left branch and the sizes of both: a cluster's
    // leaves stay together, in their order, in every later cluster.
    struct Join {
        std::size_t firstLeaf;
        std::size_t leftSize;
        std::size_t rightSize;
        double height;
    };
    std::vector<Join> joins;
    joins.reserve(n - 1);
    while (active.size() > 1) {
        // A new chain starts from the first active cluster, and each step pushes the nearest
        // active cluster onto the top.
        if (chain.empty()) chain.push_back(active.front());
        const std::size_t top = chain.back();
        const std::size_t previous =
            chain.size() > 1 ? chain[chain.size() - 2] : std::numeric_limits<std::size_t>::max();
        std::size_t nearest = previous;
        // The previous cluster is the default nearest, and only a strictly smaller distance
        // replaces it. On ties the chain therefore stops at a reciprocal pair instead of cycling.
        float best = previous == std::numeric_limits<std::size_t>::max() ? std::numeric_limits<float>::infinity()
                                                                         : distance(top, previous);
        for (std::size_t other : active) {
            if (other == top) continue;
            const float d = distance(top, other);
            if (d < best) {
                best = d;
                nearest = other;
            }
        }
        if (nearest != previous) {
            chain.push_back(nearest);
            continue;
        }
        // top and previous are each other's nearest: merge them into the lower slot.
        chain.pop_back();
        chain.pop_back();
        const std::size_t keep = std::min(top, previous);
        const std::size_t gone = std::max(top, previous);
        const auto keepSize = static_cast<float>(leaves[keep].size());
        const auto goneSize = static_cast<float>(leaves[gone].size());
        for (std::size_t other : active) {
            if (other == keep || other == gone) continue;
            // This is the average-linkage update: the new distance is the size-weighted mean. For
            // example, sizes 2 and 1 at distances 0.3 and 0.6 give (0.6 + 0.6) / 3 = 0.4. The gone
            // slot is never read again once it is erased from active.
            distance(keep, other) =
                (keepSize * distance(keep, other) + goneSize * distance(gone, other)) / (keepSize + goneSize);
        }
        // The branch whose first leaf is the lower position goes left. Joining {2, 5} with {0}
        // gives the leaves 0, 2, 5 and a join with firstLeaf 0 and sizes 1 and 2.
        std::vector<std::size_t>& first = leaves[keep].front() < leaves[gone].front() ? leaves[keep] : leaves[gone];
        std::vector<std::size_t>& second = &first == &leaves[keep] ? leaves[gone] : leaves[keep];
        joins.push_back({first.front(), first.size(), second.size(), static_cast<double>(best)});
        std::vector<std::size_t> merged;
        merged.reserve(first.size() + second.size());
        merged.insert(merged.end(), first.begin(), first.end());
        merged.insert(merged.end(), second.begin(), second.end());
        leaves[keep] = std::move(merged);
        leaves[gone].clear();
        active.erase(std::find(active.begin(), active.end(), gone));
    }
    Clustering clustering;
    clustering.order = std::move(leaves[active.front()]);
    std::vector<std::size_t> placeOf(n);
    for (std::size_t place = 0; place < n; ++place) placeOf[clustering.order[place]] = place;
    // A cluster's leaves stay contiguous in the final order, so the place of its first leaf plus
    // the branch sizes give the join's places. If leaf 0 ends at place 4, the join above becomes
    // first 4, split 5, last 6.
    for (const Join& join : joins) {
        const std::size_t first = placeOf[join.firstLeaf];
        clustering.merges.push_back(
            {first, first + join.leftSize, first + join.leftSize + join.rightSize - 1, join.height});
    }
    return clustering;
}

}  // namespace kelvo::plots
