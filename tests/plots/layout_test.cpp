#include "plots/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

double distance(plot::Point a, plot::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

double closestPair(const std::vector<plot::Point>& points) {
    double closest = INFINITY;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) closest = std::min(closest, distance(points[i], points[j]));
    }
    return closest;
}

/// Two cliques of ten, 0..9 and 10..19, joined by nothing.
std::vector<plot::LayoutEdge> twoCliques() {
    std::vector<plot::LayoutEdge> edges;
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
    const auto first = plot::forceLayout(20, edges, {.seed = 7});
    const auto second = plot::forceLayout(20, edges, {.seed = 7});
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(plot::Point)), 0);
    const auto other = plot::forceLayout(20, edges, {.seed = 8});
    EXPECT_NE(std::memcmp(first.data(), other.data(), first.size() * sizeof(plot::Point)), 0);
}

TEST(ForceLayout, KeepsLinkedNodesTogetherAndGroupsApart) {
    const auto points = plot::forceLayout(20, twoCliques());
    double within = 0;
    double between = 0;
    for (std::size_t a = 0; a < 20; ++a) {
        for (std::size_t b = a + 1; b < 20; ++b) {
            ((a < 10) == (b < 10) ? within : between) += distance(points[a], points[b]);
        }
    }
    within /= 90;
    between /= 100;
    EXPECT_LT(within * 2, between);
}

struct SpreadCase {
    const char* name;
    std::size_t nodes;
    std::vector<plot::LayoutEdge> edges;
};

TEST(ForceLayout, NoTwoNodesEndCloserThanTheLeastDistance) {
    std::vector<plot::LayoutEdge> star;
    for (std::size_t i = 1; i < 200; ++i) star.push_back({0, i, 1.0});
    std::vector<plot::LayoutEdge> chain;
    for (std::size_t i = 1; i < 300; ++i) chain.push_back({i - 1, i, static_cast<double>(i % 7 + 1)});
    const SpreadCase cases[] = {
        {"no edges", 60, {}},
        {"a star pulls 199 nodes onto one", 200, star},
        {"a weighted chain of 300", 300, chain},
        {"two cliques", 20, twoCliques()},
    };
    for (const SpreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto points = plot::forceLayout(c.nodes, c.edges);
        EXPECT_GE(closestPair(points), 0.4 * 0.999);
        for (const plot::Point& p : points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
}

TEST(SeparateNodes, PullsApartNodesOnTheSameSpot) {
    std::vector<plot::Point> points(30, plot::Point{5, 5});
    plot::separateNodes(points, 1.0);
    EXPECT_GE(closestPair(points), 0.999);
}

}  // namespace
