/*
 * Checks forceLayout and separateNodes. The same seed must give identical positions down to the
 * bytes and another seed different ones. Two cliques with no edge between them must end farther
 * apart than their own members. Across empty, star, chain and clique graphs no two nodes may end
 * closer than 0.4, and every coordinate must be finite. separateNodes must pull points off a
 * shared spot to at least the distance it is given.
 */
#include "plots/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace kelvo;

namespace {

double distance(plots::Point a, plots::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

double closestPair(const std::vector<plots::Point>& points) {
    // With fewer than two points the result stays infinite, so any lower bound on it passes.
    double closest = INFINITY;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) closest = std::min(closest, distance(points[i], points[j]));
    }
    return closest;
}

/// Two cliques of ten, 0..9 and 10..19, joined by nothing.
std::vector<plots::LayoutEdge> twoCliques() {
    std::vector<plots::LayoutEdge> edges;
    // Within each clique the weight of an edge grows with its lower end, 1 + a, from 1 to 9.
    for (std::size_t base : {0u, 10u}) {
        for (std::size_t a = 0; a < 10; ++a) {
            for (std::size_t b = a + 1; b < 10; ++b)
                edges.push_back({base + a, base + b, 1.0 + static_cast<double>(a)});
        }
    }
    return edges;
}

TEST(ForceLayout, TheSameSeedGivesTheSamePositionsBitForBit) {
    const auto edges = twoCliques();
    const auto first = plots::forceLayout(20, edges, {.seed = 7});
    const auto second = plots::forceLayout(20, edges, {.seed = 7});
    ASSERT_EQ(first.size(), 20u);
    // memcmp compares the raw bytes of all twenty points, a stricter test than comparing values
    // with ==.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(plots::Point)), 0);
    const auto other = plots::forceLayout(20, edges, {.seed = 8});
    // Changing the seed from 7 to 8 must move at least one byte.
    EXPECT_NE(std::memcmp(first.data(), other.data(), first.size() * sizeof(plots::Point)), 0);
}

TEST(ForceLayout, KeepsLinkedNodesTogetherAndGroupsApart) {
    const auto points = plots::forceLayout(20, twoCliques());
    double within = 0;
    double between = 0;
    for (std::size_t a = 0; a < 20; ++a) {
        for (std::size_t b = a + 1; b < 20; ++b) {
            ((a < 10) == (b < 10) ? within : between) += distance(points[a], points[b]);
        }
    }
    // Each clique has 45 inner pairs, 90 for both, and 10 × 10 = 100 pairs cross between them.
    within /= 90;
    between /= 100;
    // The mean distance inside a clique must be under half the mean distance across.
    EXPECT_LT(within * 2, between);
}

struct SpreadCase {
    const char* name;
    std::size_t nodes;
    std::vector<plots::LayoutEdge> edges;
};

TEST(ForceLayout, NoTwoNodesEndCloserThanTheLeastDistance) {
    std::vector<plots::LayoutEdge> star;
    // Node 0 is the centre, joined to each of the other 199.
    for (std::size_t i = 1; i < 200; ++i) star.push_back({0, i, 1.0});
    std::vector<plots::LayoutEdge> chain;
    // Weights cycle through 2 to 7 and then 1: i = 1 gives 2, i = 6 gives 7, i = 7 gives 1.
    for (std::size_t i = 1; i < 300; ++i) chain.push_back({i - 1, i, static_cast<double>(i % 7 + 1)});
    const SpreadCase cases[] = {
        {"no edges", 60, {}},
        {"a star pulls 199 nodes onto one", 200, star},
        {"a weighted chain of 300", 300, chain},
        {"two cliques", 20, twoCliques()},
    };
    for (const SpreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto points = plots::forceLayout(c.nodes, c.edges);
        // The floor is 0.4 less a tenth of a percent, to allow for rounding.
        EXPECT_GE(closestPair(points), 0.4 * 0.999);
        for (const plots::Point& p : points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
}

TEST(SeparateNodes, PullsApartNodesOnTheSameSpot) {
    // Thirty points on one spot give no direction between any two of them to push along.
    std::vector<plots::Point> points(30, plots::Point{5, 5});
    plots::separateNodes(points, 1.0);
    EXPECT_GE(closestPair(points), 0.999);
}

}  // namespace
