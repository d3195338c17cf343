/*
 * Checks the orderings and models behind the heatmap. The fixture writes the study without network
 * files, so the heatmap uses the percent table; one test writes them too and gets the SRI and the
 * node names instead. The herd order follows HERDS.csv, and average linkage is checked on the
 * study, on two hidden blocks and on a four-individual tree, down to the dendrogram lines drawn
 * from its merges. Heatmap cell values, shades, pair descriptions and the forty-character cut of
 * labels are checked last.
 */
#include "plots/ordering.h"

#include <gtest/gtest.h>

#include <cmath>

#include "plots/heatmap_model.h"
#include "tests/plots/plot_study.h"
#include "tests/support/test_support.h"

using namespace kelvo;

namespace {

using testing_support::TempFolder;

// Turns positions into the study's ids, so each expected order can be written as ids such as 9, 4,
// 3.
std::vector<std::int32_t> idsOf(const plots::ResultData& data, const std::vector<std::size_t>& order) {
    std::vector<std::int32_t> ids;
    for (std::size_t i : order) ids.push_back(data.ids[i]);
    return ids;
}

class OrderingTest : public testing::Test {
protected:
    void SetUp() override {
        plot_testing::writePlotStudy(folder.path(), false);
        data = plots::readResultFolder(folder.path());
    }
    TempFolder folder;
    plots::ResultData data;
};

TEST_F(OrderingTest, ByHerdPutsEachTemplateBeforeItsMembersAndTheRestLast) {
    const plots::Ordering ordering = plots::herdOrdering(data);
    // 4 belongs to both herds and stands under the first; 3's herd keeps 7.
    EXPECT_EQ(idsOf(data, ordering.order), (std::vector<std::int32_t>{9, 4, 3, 7, 8}));
    // Groups begin at 0 (9 and 4), 2 (3 and 7) and 4 (8, which is in no herd).
    EXPECT_EQ(ordering.groupStarts, (std::vector<std::size_t>{0, 2, 4}));
    // For the individuals in file order 7, 3, 9, 4, 8: herd 0 is template 9's, listed first in
    // HERDS.csv, herd 1 is template 3's, and -1 means no herd.
    EXPECT_EQ(plots::firstHerds(data), (std::vector<int>{1, 1, 0, 0, -1}));
}

TEST_F(OrderingTest, AverageLinkageJoinsTheStrongestPairsFirst) {
    const auto order = plots::averageLinkageOrder(data.size(), [&](std::size_t a, std::size_t b) {
        // The strength of a pair comes from PERCENT.csv.
        return plots::pairStrength(data, plots::Measure::Percent, a, b);
    });
    // 7-8 and 3-9 pair first; 4 joins 3-9 (mean 30) rather than 7-8 (0).
    EXPECT_EQ(idsOf(data, order), (std::vector<std::int32_t>{7, 8, 3, 9, 4}));
}

TEST(AverageLinkage, KeepsTwoBlocksApartWhateverTheInputOrder) {
    // Individuals 0..7, alternately in block A (even) and block B (odd).
    const auto order = plots::averageLinkageOrder(
        8, [](std::size_t a, std::size_t b) { return a % 2 == b % 2 ? 10.0 + static_cast<double>((a + b) % 3) : 1.0; });
    ASSERT_EQ(order.size(), 8u);
    // Either block may come first; only the split into halves is checked.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(order[i] % 2, order[0] % 2) << i;
    for (std::size_t i = 4; i < 8; ++i) EXPECT_NE(order[i] % 2, order[0] % 2) << i;
    // No individuals give an empty order, and one gives just itself.
    EXPECT_TRUE(plots::averageLinkageOrder(0, [](std::size_t, std::size_t) { return 0.0; }).empty());
    EXPECT_EQ(plots::averageLinkageOrder(1, [](std::size_t, std::size_t) { return 0.0; }), std::vector<std::size_t>{0});
}

TEST(AverageLinkage, GivesTheTreeOfItsJoins) {
    // 0-1 similar by 10, 2-3 by 8, every other pair by 1: distances 0, 2 and 9.
    const plots::Clustering tree = plots::averageLinkage(4, [](std::size_t a, std::size_t b) {
        // a / 2 puts 0 and 1 in one group and 2 and 3 in the other.
        if (a / 2 != b / 2) return 1.0;
        return a == 0 ? 10.0 : 8.0;
    });
    EXPECT_EQ(tree.order, (std::vector<std::size_t>{0, 1, 2, 3}));
    // The heights are the distances 0, 2 and 9; each merge spans the positions from its first to
    // its last, and the root spans 0 to 3.
    EXPECT_EQ(tree.merges, (std::vector<plots::Merge>{{0, 1, 1, 0.0}, {2, 3, 3, 2.0}, {0, 2, 3, 9.0}}));

    plots::HeatmapModel model;
    model.order = tree.order;
    model.merges = tree.merges;
    const std::vector<plots::TreeLine> lines = plots::dendrogramLines(model);
    // Each of the three merges gives three lines: two uprights and the bar across.
    ASSERT_EQ(lines.size(), 9u);
    // The root: up from the middle of 0-1 (at the leaves) and of 2-3 (at 2/9), and across at the top.
    const auto same = [](const plots::TreeLine& a, const plots::TreeLine& b) {
        return std::abs(a.x1 - b.x1) < 1e-9 && std::abs(a.y1 - b.y1) < 1e-9 && std::abs(a.x2 - b.x2) < 1e-9 &&
               std::abs(a.y2 - b.y2) < 1e-9;
    };
    // Heights are divided by the greatest, 9, so 2 becomes 2/9 and the root sits at 1. Leaves
    // stand at the middle of their cells, i + 0.5, so 0-1 meets at 1.0 and 2-3 at 3.0.
    EXPECT_TRUE(same(lines[6], {1.0, 0.0, 1.0, 1.0}));
    EXPECT_TRUE(same(lines[7], {3.0, 2.0 / 9, 3.0, 1.0}));
    EXPECT_TRUE(same(lines[8], {1.0, 1.0, 3.0, 1.0}));
    EXPECT_TRUE(same(lines[5], {2.5, 2.0 / 9, 3.5, 2.0 / 9}));
    // A model with no merges draws nothing.
    EXPECT_TRUE(plots::dendrogramLines(plots::HeatmapModel()).empty());
}

TEST_F(OrderingTest, TheClusteringOrderCarriesItsTreeAndTheHerdOrderNone) {
    const plots::HeatmapModel clustered = plots::buildHeatmapModel(data, plots::OrderKind::ByClustering);
    // Five individuals take four merges, and the last one spans every position.
    ASSERT_EQ(clustered.merges.size(), data.size() - 1);
    EXPECT_EQ(clustered.merges.back().first, 0u);
    EXPECT_EQ(clustered.merges.back().last, data.size() - 1);
    EXPECT_TRUE(plots::buildHeatmapModel(data, plots::OrderKind::ByHerd).merges.empty());
}

TEST_F(OrderingTest, HeatmapCellsAreTheRowsPercentageWithTheColumn) {
    const plots::HeatmapModel model = plots::buildHeatmapModel(data);
    EXPECT_EQ(model.measure, plots::Measure::Percent);
    EXPECT_EQ(model.labels, (std::vector<std::string>{"9", "4", "3", "7", "8"}));
    // The order is 9, 4, 3, 7, 8, so row 2 is 3 and column 3 is 7. PERCENT.csv gives 3 with 7 as
    // 12.5 and 7 with 3 as 0, so cells are not symmetric.
    EXPECT_FLOAT_EQ(model.value(2, 3), 12.5f);  // 3 with 7
    EXPECT_FLOAT_EQ(model.value(3, 2), 0.0f);   // 7 with 3
    EXPECT_FLOAT_EQ(model.maxValue, 90.0f);     // the diagonal's 100 does not count
    // Cell (1, 1) is 4 with itself, on the diagonal.
    EXPECT_LT(model.shade(1, 1), 0);
    // Cell (3, 4) is 7 with 8, 90, the greatest value, and gets the full shade.
    EXPECT_DOUBLE_EQ(model.shade(3, 4), 1.0);
}

TEST(HeatmapModel, UsesTheSriWithTheNetworkFilesAndDescribesEachPair) {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), true);
    const plots::ResultData data = plots::readResultFolder(folder.path());
    const plots::HeatmapModel model = plots::buildHeatmapModel(data, plots::OrderKind::ByClustering);
    EXPECT_EQ(model.measure, plots::Measure::Sri);
    // With the SRI, 7 and 8 (0.5) join first, and 7 is labelled by its name from the nodes file.
    EXPECT_EQ(model.labels, (std::vector<std::string>{"Ama & <Bo>", "8", "3", "9", "4"}));
    // The SRI is the same both ways.
    EXPECT_FLOAT_EQ(model.value(0, 1), 0.5f);
    EXPECT_FLOAT_EQ(model.value(1, 0), 0.5f);
    EXPECT_FLOAT_EQ(model.maxValue, 0.5f);

    const auto at = [&](std::int32_t id) { return *data.position(id); };
    // The 7-3 edge line has 1 date together out of 4 + 6 + 6 = 16, an SRI of 0.0625, written to
    // three places.
    EXPECT_EQ(plots::pairDescription(data, at(3), at(7)),
              "3 and Ama & <Bo>\n"
              "fix pairs together: 2\n"
              "3 with Ama & <Bo>: 12.5%\n"
              "Ama & <Bo> with 3: 0.0%\n"
              "SRI: 0.062 (together on 1 of 16 dates)");
    // 9 and 8 have no line in the edges file.
    EXPECT_NE(plots::pairDescription(data, at(9), at(8)).find("SRI: 0 (never together)"), std::string::npos);
}

TEST(HeatmapLabels, ANameOfMoreThanFortyCharactersIsCutWhole) {
    const std::string forty(40, 'a');
    const struct {
        std::string name;
        std::string label;
    } cases[] = {
        {"Ama", "Ama"},
        {forty, forty},
        {forty + "b", std::string(39, 'a') + "\u2026"},
        {std::string(5000, 'x'), std::string(39, 'x') + "\u2026"},
        // Characters, not bytes: a name of forty accented letters is kept, and a longer one
        // is cut between two of them.
        {[] {
             std::string text;
             for (int k = 0; k < 40; ++k) text += "\u00e9";
             return text;
         }(),
         [] {
             std::string text;
             for (int k = 0; k < 40; ++k) text += "\u00e9";
             return text;
         }()},
        {"\u00e9" + forty, "\u00e9" + std::string(38, 'a') + "\u2026"},
    };
    // The byte length tells the failing case apart.
    for (const auto& c : cases) EXPECT_EQ(plots::shortLabel(c.name), c.label) << c.name.size();
}

}  // namespace
