/*
 * Checks the SVG writers against the small study that plot_testing::writePlotStudy puts into a
 * fresh temporary folder before each fixture test, network files included. Each fixture test reads
 * that result folder, builds a heatmap or network model and renders it to text. The checks cover
 * output that stays byte for byte the same under a decimal-comma locale, edges drawn only when
 * their weight passes the threshold, names escaped for XML, and each heatmap label drawn for both
 * its row and its column. A last test checks fixedText's rounding and sign on its own.
 */
#include "svg_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <regex>

#include "network_model.h"
#include "plot_study.h"
#include "test_support.h"

namespace {

using testing_support::TempFolder;

// The search restarts one character past each hit, so overlapping matches all count: "aa" is found
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class SvgTest : public testing::Test {
protected:
    void SetUp() override {
        plot_testing::writePlotStudy(folder.path(), true);
        data = plot::readResultFolder(folder.path());
    }
    TempFolder folder;
    plot::ResultData data;
};

TEST_F(SvgTest, TheSameResultsGiveTheSameBytesInAnyLocale) {
    const std::string heatmap = plot::heatmapSvg(plot::buildHeatmapModel(data));
    const std::string network = plot::networkSvg(plot::buildNetworkModel(data), 0.2);
    // A locale that writes a decimal comma must not reach the numbers.
    const char* comma = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (comma == nullptr) comma = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    // The folder is read again under the comma locale, so parsing the CSV numbers is tested as
    // well as writing them.
    const plot::ResultData again = plot::readResultFolder(folder.path());
    EXPECT_EQ(plot::heatmapSvg(plot::buildHeatmapModel(again)), heatmap);
    EXPECT_EQ(plot::networkSvg(plot::buildNetworkModel(again), 0.2), network);
    // The "C" locale is restored before the regex and before any later test runs.
    std::setlocale(LC_ALL, "C");
    // A digit, a comma and a digit would be a number written with a decimal comma.
    EXPECT_FALSE(std::regex_search(heatmap, std::regex("[0-9],[0-9]")));
}

TEST_F(SvgTest, TheNetworkDrawsEveryNodeTheTemplatesRingedAndOnlyTheEdgesShown) {
    const plot::NetworkModel model = plot::buildNetworkModel(data);
    EXPECT_EQ(model.measure, plot::Measure::Sri);
    ASSERT_EQ(model.edges.size(), 4u);
    EXPECT_DOUBLE_EQ(model.maxWeight, 0.5);
    // The edge weights are the edges file's SRI values: 7-8 is 0.5, 3-9 is 0.25, 3-4 is 0.1 and
    // 7-3 is 0.0625, so 0.5 is also maxWeight.
    EXPECT_EQ(model.shownCount(0.2), 2u);  // 7-8 and 3-9; 3-4 (0.1) and 7-3 (0.0625) hidden
    EXPECT_EQ(model.shownCount(0), 4u);
    const std::string svg = plot::networkSvg(model, 0.2);
    EXPECT_EQ(occurrences(svg, "<line "), 2u);
    // The study has five individuals, so five node circles.
    EXPECT_EQ(occurrences(svg, "<circle "), 5u + 2u);            // the nodes and the legend's two
    EXPECT_EQ(occurrences(svg, "stroke=\"#000000\""), 2u + 1u);  // the two templates and the legend's
    // Individual 7 is named "Ama & <Bo>" in the nodes file; the ampersand and angle brackets must
    // come out as entities.
    EXPECT_NE(svg.find(">Ama &amp; &lt;Bo&gt;</text>"), std::string::npos);
    EXPECT_EQ(svg.find("<Bo>"), std::string::npos);
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
}

TEST_F(SvgTest, TheHeatmapLabelsEveryRowAndColumnAndMarksTheHerds) {
    const plot::HeatmapModel model = plot::buildHeatmapModel(data);
    const std::string svg = plot::heatmapSvg(model);
    for (const std::string& label : model.labels) {
        // The label is escaped here the same way the writer escapes it, since names may hold
        // markup characters.
        EXPECT_EQ(occurrences(svg, ">" + plot::xmlEscaped(label) + "</text>"), 2u) << label;
    }
    // Two inner herd boundaries, each drawn across and down.
    EXPECT_EQ(occurrences(svg, "stroke=\"#8c8c8c\""), 2u * 2u);
}

TEST(FixedText, WritesNoNegativeZeroAndRoundsToTheDigitsAsked) {
    // -0.001 rounds to zero at two digits, and the minus sign must not survive.
    EXPECT_EQ(plot::fixedText(-0.001, 2), "0.00");
    EXPECT_EQ(plot::fixedText(12.345678, 2), "12.35");
    EXPECT_EQ(plot::fixedText(3, 0), "3");
}

}  // namespace
