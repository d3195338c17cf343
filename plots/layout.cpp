/*
 * Places graph nodes in the plane with a force-directed simulation, then pushes apart nodes that
 * ended too close. Each round of forceLayout and of separateNodes builds a new Grid from the
 * current positions, so the pair pass visits only nodes in neighbouring cells, and each unordered
 * pair once. Both passes add up every node's shift before moving any node, so the order in which
 * pairs are visited does not change the result. All randomness comes from one seeded mt19937_64,
 * and coincident nodes are split along directions derived from their indices, so the output
 * repeats exactly.
 */
#include "plots/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace kelvo::plots {

namespace {

/// The nodes sorted into square cells of a given side, so that the neighbours of a node
/// within that side are found in its own and the eight cells around.
class Grid {
public:
    // Holds a reference to points, so a Grid must not outlive them. Nodes are bucketed by a
    // counting sort. The count of each cell goes into mStart one slot to the right, and a prefix
    // sum turns the counts into start offsets. Each node is then written at its cell's next free
    // slot, so the nodes within a cell stay in ascending index.
    Grid(const std::vector<Point>& points, double side) : mPoints(points) {
        double minX = std::numeric_limits<double>::infinity();
        double minY = minX;
        double maxX = -minX;
        double maxY = -minX;
        for (const Point& p : points) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        // Far-flung nodes would make a grid of mostly empty cells; larger cells keep it small.
        const double cellsWanted = 4.0 * static_cast<double>(points.size()) + 16.0;
        while (((maxX - minX) / side + 1) * ((maxY - minY) / side + 1) > cellsWanted) side *= 2;
        mSide = side;
        mMinX = minX;
        mMinY = minY;
        // With maxX - minX = 10 and side 4 this gives 3 columns, and the node at maxX falls in
        // column 2, the last one.
        mColumns = static_cast<std::size_t>((maxX - minX) / side) + 1;
        mRows = static_cast<std::size_t>((maxY - minY) / side) + 1;
        mStart.assign(mColumns * mRows + 1, 0);
        mCellOf.resize(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            mCellOf[i] = cell(column(points[i].x), row(points[i].y));
            ++mStart[mCellOf[i] + 1];
        }
        for (std::size_t c = 1; c < mStart.size(); ++c) mStart[c] += mStart[c - 1];
        mNodes.resize(points.size());
        std::vector<std::size_t> fill(mStart.begin(), mStart.end() - 1);
        for (std::size_t i = 0; i < points.size(); ++i) mNodes[fill[mCellOf[i]]++] = i;
    }

    /// Calls `visit(j)` for every node j > i in the cells around node i.
    template <typename Visit>
    void forNeighbours(std::size_t i, Visit visit) const {
        const std::size_t c = column(mPoints[i].x);
        const std::size_t r = row(mPoints[i].y);
        // The ranges are clamped at the grid's edges. Cells are at least the requested side wide,
        // so every node within that side of node i lies in one of these nine cells or fewer.
        // Visiting only j > i reports each unordered pair once, because the callers apply the
        // force to both nodes.
        for (std::size_t rr = r > 0 ? r - 1 : 0; rr <= std::min(r + 1, mRows - 1); ++rr) {
            for (std::size_t cc = c > 0 ? c - 1 : 0; cc <= std::min(c + 1, mColumns - 1); ++cc) {
                const std::size_t at = cell(cc, rr);
                for (std::size_t k = mStart[at]; k < mStart[at + 1]; ++k) {
                    if (mNodes[k] > i) visit(mNodes[k]);
                }
            }
        }
    }

private:
    std::size_t column(double x) const {
        // The clamp to [0, mColumns - 1] keeps a node inside the grid when rounding at the far
        // edge, or movement after the grid was built, would place it outside the box.
        return std::min(mColumns - 1, static_cast<std::size_t>(std::max(0.0, (x - mMinX) / mSide)));
    }
    std::size_t row(double y) const {
        return std::min(mRows - 1, static_cast<std::size_t>(std::max(0.0, (y - mMinY) / mSide)));
    }
    std::size_t cell(std::size_t c, std::size_t r) const { return r * mColumns + c; }

    const std::vector<Point>& mPoints;
    double mSide = 1;
    double mMinX = 0;
    double mMinY = 0;
    std::size_t mColumns = 1;
    std::size_t mRows = 1;
    // mStart[c] up to mStart[c + 1] is the range of mNodes that holds the nodes of cell c, so
    // mStart has one entry more than there are cells.
    std::vector<std::size_t> mStart;
    // The cell of each node, by node index, used to place it during construction.
    std::vector<std::size_t> mCellOf;
    std::vector<std::size_t> mNodes;
};

/// A number in [0, 1) from the generator's bits, the same on every standard library.
double unitRandom(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

/// A direction for two nodes on the same spot, fixed by their indices.
Point splitDirection(std::size_t i, std::size_t j) {
    // The result is a whole number of degrees from 0 to 359, so both passes push a given
    // coincident pair apart in the same direction on every run.
    const double angle = static_cast<double>((i * 7919 + j * 104729) % 360) * (3.14159265358979323846 / 180.0);
    return {std::cos(angle), std::sin(angle)};
}

}  // namespace

std::vector<Point> forceLayout(std::size_t nodes, const std::vector<LayoutEdge>& edges, const LayoutOptions& options) {
    std::vector<Point> points(nodes);
    if (nodes == 0) return points;
    // This is the starting square: 100 nodes are scattered over 15 x 15, and gravity later pulls
    // them toward its centre.
    const double side = std::sqrt(static_cast<double>(nodes)) * 1.5;
    std::mt19937_64 random(options.seed);
    for (Point& p : points) {
        p.x = unitRandom(random) * side;
        p.y = unitRandom(random) * side;
    }
    double strongest = 0;
    // Each edge's pull is scaled by weight / strongest, so the heaviest edge pulls with factor 1.
    // With no edges, or none above 0, strongest stays 0 and every edge uses factor 1.
    for (const LayoutEdge& e : edges) strongest = std::max(strongest, e.weight);

    constexpr double kReach = 2.0;  // repulsion ends at twice the ideal edge length
    constexpr double kGravity = 0.05;
    const Point centre{side / 2, side / 2};
    std::vector<Point> shift(nodes);
    const double startStep = side / 10 + 1;
    for (int round = 0; round < options.iterations; ++round) {
        std::fill(shift.begin(), shift.end(), Point{});
        // Each round builds a new grid on the moved positions, with cells of kReach, so that all
        // pairs within reach are found. Pairs farther apart are skipped at d2 >= kReach^2.
        const Grid grid(points, kReach);
        for (std::size_t i = 0; i < nodes; ++i) {
            grid.forNeighbours(i, [&](std::size_t j) {
                double dx = points[i].x - points[j].x;
                double dy = points[i].y - points[j].y;
                double d2 = dx * dx + dy * dy;
                if (d2 >= kReach * kReach) return;
                // Nodes on the same spot have no direction between them, so a fixed direction of
                // length 1e-3 is used. That gives a push of 1e6 x 1e-3 = 1000, which the step
                // limit below then caps.
                if (d2 < 1e-12) {
                    const Point away = splitDirection(i, j);
                    dx = away.x * 1e-3;
                    dy = away.y * 1e-3;
                    d2 = 1e-6;
                }
                const double push = 1.0 / d2;  // k^2 / d, along (dx, dy) / d
                shift[i].x += dx * push;
                shift[i].y += dy * push;
                shift[j].x -= dx * push;
                shift[j].y -= dy * push;
            });
        }
        for (const LayoutEdge& e : edges) {
            const double dx = points[e.a].x - points[e.b].x;
            const double dy = points[e.a].y - points[e.b].y;
            const double d = std::sqrt(dx * dx + dy * dy);
            // For d = 2 and a weight equal to strongest, the shift is 2 x 2 = 4 along the edge,
            // that is d^2. Edge ends must be indices below nodes.
            const double pull = d * (strongest > 0 ? e.weight / strongest : 1.0);  // d^2 / k, along (dx, dy) / d
            shift[e.a].x -= dx * pull;
            shift[e.a].y -= dy * pull;
            shift[e.b].x += dx * pull;
            shift[e.b].y += dy * pull;
        }
        // The step falls linearly from startStep to about 0.01. With 100 nodes startStep is 2.5;
        // at round 150 of 300 the step is 1.26, and at the last round about 0.018. With iterations
        // at 0 or less no round runs, and the random start goes straight to separateNodes.
        const double step = startStep * (1.0 - static_cast<double>(round) / options.iterations) + 0.01;
        for (std::size_t i = 0; i < nodes; ++i) {
            // Gravity adds 5% of the node's offset from the centre. The total shift is then cut to
            // the step length with its direction kept, and a node whose shift is zero stays where
            // it is.
            shift[i].x += (centre.x - points[i].x) * kGravity;
            shift[i].y += (centre.y - points[i].y) * kGravity;
            const double length = std::sqrt(shift[i].x * shift[i].x + shift[i].y * shift[i].y);
            if (length <= 0) continue;
            const double moved = std::min(length, step);
            points[i].x += shift[i].x / length * moved;
            points[i].y += shift[i].y / length * moved;
        }
    }
    separateNodes(points, options.minDistance);
    return points;
}

void separateNodes(std::vector<Point>& points, double minDistance) {
    // Fewer than two points, or a distance that is 0, negative or NaN, leave the points unchanged;
    // the negated comparison is what catches NaN.
    if (points.size() < 2 || !(minDistance > 0)) return;
    // Each pair is pushed a little past the distance, so that a round rarely undoes another.
    const double target = minDistance * 1.02;
    for (int round = 0; round < 200; ++round) {
        bool moved = false;
        // The grid uses the target as its side, so every pair closer than the target is visited.
        const Grid grid(points, target);
        std::vector<Point> shift(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            grid.forNeighbours(i, [&](std::size_t j) {
                double dx = points[i].x - points[j].x;
                double dy = points[i].y - points[j].y;
                const double d = std::sqrt(dx * dx + dy * dy);
                if (d >= target) return;
                // Each node of a pair moves half the gap. With minDistance 0.4 the target is
                // 0.408, so nodes 0.2 apart move 0.104 each and end exactly 0.408 apart, unless
                // other pairs move them too.
                double half = (target - d) / 2;
                // A coincident pair has no direction of its own, so it is split along
                // splitDirection by target / 2 each, ending a full target apart.
                if (d < 1e-9) {
                    const Point away = splitDirection(i, j);
                    dx = away.x;
                    dy = away.y;
                    half = target / 2;
                } else {
                    dx /= d;
                    dy /= d;
                }
                shift[i].x += dx * half;
                shift[i].y += dy * half;
                shift[j].x -= dx * half;
                shift[j].y -= dy * half;
                moved = true;
            });
        }
        // Shifts are applied only after every pair has been seen. The loop ends early once a round
        // finds no pair closer than the target; otherwise it stops after 200 rounds, even if some
        // close pairs remain.
        if (!moved) return;
        for (std::size_t i = 0; i < points.size(); ++i) {
            points[i].x += shift[i].x;
            points[i].y += shift[i].y;
        }
    }
}

}  // namespace kelvo::plots
