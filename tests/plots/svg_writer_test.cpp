/*
 * Checks the SVG writers: heatmaps and network pictures are built from models of the hand-made
 * study and checked by counting known substrings (element tags, stroke colours, label texts) and
 * by reading coordinates back with regular expressions. The SvgTest fixture writes the study with
 * its network files and reads the folder before each test. Further tests cover herd dividers,
 * wrapping of long titles, scaling into a requested box, number formatting, the first edge
 * threshold, large heatmaps drawn as one embedded PNG, and base64.
 */
#include "plots/svg_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <regex>
#include <set>

#include "plots/colour_scale.h"
#include "plots/network_model.h"
#include "plots/png_image.h"
#include "tests/plots/plot_study.h"
#include "tests/support/test_support.h"

using namespace kelvo;

namespace {

using testing_support::TempFolder;

// Counts overlapping matches too, because each search restarts one character after the previous
// match's start; "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class SvgTest : public testing::Test {
protected:
    void SetUp() override {
        plot_testing::writePlotStudy(folder.path(), true);
        data = plots::readResultFolder(folder.path());
    }
    TempFolder folder;
    plots::ResultData data;
};

// Draws both pictures in the starting locale, then switches to a locale with a decimal comma and
// reads and draws again; the bytes must not change.
TEST_F(SvgTest, TheSameResultsGiveTheSameBytesInAnyLocale) {
    const std::string heatmap = plots::heatmapSvg(plots::buildHeatmapModel(data));
    const std::string network = plots::networkSvg(plots::buildNetworkModel(data), 0.2);
    // A locale that writes a decimal comma must not reach the numbers.
    const char* comma = std::setlocale(LC_ALL, "de_DE.UTF-8");
    // If neither locale is installed, setlocale returns null and the second drawing simply runs in
    // the unchanged locale.
    if (comma == nullptr) comma = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    const plots::ResultData again = plots::readResultFolder(folder.path());
    EXPECT_EQ(plots::heatmapSvg(plots::buildHeatmapModel(again)), heatmap);
    EXPECT_EQ(plots::networkSvg(plots::buildNetworkModel(again), 0.2), network);
    // Restores the C locale so later tests are unaffected.
    std::setlocale(LC_ALL, "C");
    // A digit, comma, digit sequence would be a number written with a decimal comma.
    EXPECT_FALSE(std::regex_search(heatmap, std::regex("[0-9],[0-9]")));
}

TEST_F(SvgTest, TheNetworkDrawsEveryNodeTheTemplatesRingedAndOnlyTheEdgesShown) {
    const plots::NetworkModel model = plots::buildNetworkModel(data);
    EXPECT_EQ(model.measure, plots::Measure::Sri);
    ASSERT_EQ(model.edges.size(), 4u);
    // The strongest weight is the SRI of 7-8, 0.5.
    EXPECT_DOUBLE_EQ(model.maxWeight, 0.5);
    EXPECT_EQ(model.shownCount(0.2), 2u);  // 7-8 and 3-9; 3-4 (0.1) and 7-3 (0.0625) hidden
    // A minimum of 0 shows all four edges.
    EXPECT_EQ(model.shownCount(0), 4u);
    const std::string svg = plots::networkSvg(model, 0.2);
    EXPECT_EQ(occurrences(svg, "<line "), 2u);
    EXPECT_EQ(occurrences(svg, "<circle "), 5u + 2u);            // the nodes and the legend's two
    EXPECT_EQ(occurrences(svg, "stroke=\"#000000\""), 2u + 1u);  // the two templates and the legend's
    // The label is XML-escaped in the text, and its raw form appears nowhere.
    EXPECT_NE(svg.find(">Ama &amp; &lt;Bo&gt;</text>"), std::string::npos);
    EXPECT_EQ(svg.find("<Bo>"), std::string::npos);
    // The document ends with the closing tag and a newline.
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
}

TEST_F(SvgTest, WhereEveryIndividualIsATemplateNoneIsRinged) {
    // Makes every individual a template by adding each one that is not yet a template, with a herd
    // holding only itself.
    plots::ResultData all = data;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (std::find(all.templates.begin(), all.templates.end(), i) != all.templates.end()) continue;
        all.templates.push_back(i);
        all.herds.push_back({i});
    }
    const plots::NetworkModel model = plots::buildNetworkModel(all);
    // When every node is a template, ringing marks nothing apart, so no ring is drawn and the
    // legend says "all templates" instead.
    EXPECT_FALSE(model.ringsTemplates());
    for (const plots::NetworkNode& node : model.nodes) EXPECT_TRUE(node.isTemplate) << node.label;
    const std::string svg = plots::networkSvg(model, 0);
    EXPECT_EQ(occurrences(svg, "stroke=\"#000000\""), 0u);
    EXPECT_EQ(occurrences(svg, "font-weight=\"bold\""), 1u);  // the title's only
    EXPECT_EQ(occurrences(svg, ">all templates</text>"), 1u);
    // Some templates: those are ringed.
    EXPECT_TRUE(plots::buildNetworkModel(data).ringsTemplates());
}

// Each label is escaped and appears twice, once for its row and once for its column.
TEST_F(SvgTest, TheHeatmapLabelsEveryRowAndColumnAndMarksTheHerds) {
    const plots::HeatmapModel model = plots::buildHeatmapModel(data);
    const std::string svg = plots::heatmapSvg(model);
    for (const std::string& label : model.labels) {
        EXPECT_EQ(occurrences(svg, ">" + plots::xmlEscaped(label) + "</text>"), 2u) << label;
    }
    // Two inner herd boundaries, each drawn across and down.
    EXPECT_EQ(occurrences(svg, "stroke=\"#8c8c8c\""), 2u * 2u);
    EXPECT_EQ(occurrences(svg, ">SRI</text>"), 1u);  // the colour scale's label
    // A tree over the columns in the clustering order only: three lines a join.
    EXPECT_EQ(occurrences(svg, "stroke=\"#555555\""), 0u);
    const std::string clustered = plots::heatmapSvg(plots::buildHeatmapModel(data, plots::OrderKind::ByClustering));
    // Five individuals need four joins, so the clustering order draws 3 * 4 = 12 tree lines.
    EXPECT_EQ(occurrences(clustered, "stroke=\"#555555\""), 3u * (data.size() - 1));
}

/// Marked pairs: the heatmap outlines both cells of each in every order and the network
/// draws each shown edge of one in the mark colour, each with a legend line; without
/// marks the pictures are as before.
TEST_F(SvgTest, MarkedPairsAreOutlinedAndTheirEdgesColoured) {
    // Marked pairs are stored smaller position first and sorted; contains() finds a pair in either
    // order.
    const std::size_t p7 = *data.position(7), p8 = *data.position(8), p3 = *data.position(3), p4 = *data.position(4);
    plots::MarkedPairs marked;
    marked.pairs = {std::minmax(p7, p8), std::minmax(p3, p4)};
    std::sort(marked.pairs.begin(), marked.pairs.end());
    marked.meaning = "pairs together more often than chance";
    EXPECT_TRUE(marked.contains(p8, p7));
    EXPECT_FALSE(marked.contains(p3, p7));
    const std::string mark = "stroke=\"" + plots::hexColour(plots::kMarkColour) + "\"";

    for (plots::OrderKind order : {plots::OrderKind::ByHerd, plots::OrderKind::ByClustering}) {
        plots::HeatmapModel model = plots::buildHeatmapModel(data, order);
        const std::string plain = plots::heatmapSvg(model);
        EXPECT_EQ(occurrences(plain, mark), 0u);
        model.marked = marked;
        const std::string svg = plots::heatmapSvg(model);
        EXPECT_EQ(occurrences(svg, mark), 2u * 2u + 1u);  // both cells of each pair, and the legend's
        EXPECT_EQ(occurrences(svg, ">pairs together more often than chance</text>"), 1u);
        // The outlines stand where the rows of a pair meet its columns, both ways.
        std::smatch frame;
        // Takes the x and y of the first rect stroked #404040 at width 0.8 as the top-left corner
        // of the cell grid.
        ASSERT_TRUE(std::regex_search(
            svg, frame,
            std::regex("<rect x=\"([0-9.]+)\" y=\"([0-9.]+)\"[^>]*stroke=\"#404040\" stroke-width=\"0.8\"")));
        const double left = std::stod(frame[1].str());
        const double top = std::stod(frame[2].str());
        const double cell = plots::heatmapGeometry(model).cell;
        // The place of a position in model.order, which is both its row and its column.
        const auto rowOf = [&](std::size_t position) {
            return static_cast<long>(std::find(model.order.begin(), model.order.end(), position) - model.order.begin());
        };
        std::set<std::pair<long, long>> expected;
        for (const auto& [x, y] : marked.pairs) {
            expected.insert({rowOf(x), rowOf(y)});
            expected.insert({rowOf(y), rowOf(x)});
        }
        std::set<std::pair<long, long>> outlined;
        const std::regex outline("<rect x=\"([0-9.]+)\" y=\"([0-9.]+)\" width=\"([0-9.]+)\"[^>]*fill=\"none\" " + mark);
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), outline); it != std::sregex_iterator(); ++it) {
            // Outlines of another width than a cell belong to the legend and are skipped.
            if (std::stod((*it)[3].str()) != cell) continue;  // the legend's
            // Row from y and column from x; lround absorbs the two-decimal rounding in the SVG, so
            // y = top + 2 * cell gives row 2.
            outlined.insert({std::lround((std::stod((*it)[2].str()) - top) / cell),
                             std::lround((std::stod((*it)[1].str()) - left) / cell)});
        }
        EXPECT_EQ(outlined, expected);
    }

    plots::NetworkModel network = plots::buildNetworkModel(data);
    const std::string plain = plots::networkSvg(network, 0);
    network.marked = marked;
    // 7-8 (0.5) and 3-4 (0.1) marked; at 0.2 the edge 3-4 is hidden.
    EXPECT_EQ(occurrences(plots::networkSvg(network, 0), mark), 2u + 1u);
    EXPECT_EQ(occurrences(plots::networkSvg(network, 0.2), mark), 1u + 1u);
    EXPECT_EQ(occurrences(plain, mark), 0u);
    // The one extra line is the legend's line for the marks.
    EXPECT_EQ(occurrences(plots::networkSvg(network, 0), "<line "), occurrences(plain, "<line ") + 1u);
}

// A herd layout to test: the number of individuals, the first position of each group, and the
// divider positions expected.
struct DividerCase {
    const char* what;
    std::size_t n;
    std::vector<std::size_t> groupStarts;
    std::vector<std::size_t> dividers;
};

class HerdDividers : public testing::TestWithParam<DividerCase> {};

void PrintTo(const DividerCase& c, std::ostream* out) { *out << c.what; }

// A model of n individuals in identity order with equal values, so only groupStarts shapes the
// dividers.
plots::HeatmapModel modelOf(std::size_t n, std::vector<std::size_t> groupStarts) {
    plots::HeatmapModel model;
    for (std::size_t i = 0; i < n; ++i) model.order.push_back(i);
    model.labels.assign(n, "x");
    model.values.assign(n * n, 1.0f);
    model.maxValue = 1.0f;
    model.groupStarts = std::move(groupStarts);
    return model;
}

// A divider stands between two groups only if one of them has more than one member, never at 0 or
// n: for starts {0, 1, 3, 4, 5} of six the groups are [0], [1, 2], [3], [4], [5], giving dividers
// 1 and 3 around the one real herd.
TEST_P(HerdDividers, PartOnlyHerdsOfMoreThanOne) {
    const DividerCase& c = GetParam();
    const plots::HeatmapModel model = modelOf(c.n, c.groupStarts);
    EXPECT_EQ(plots::herdDividers(model), c.dividers);
    // Each line is drawn across and down.
    EXPECT_EQ(occurrences(plots::heatmapSvg(model), "stroke=\"#8c8c8c\""), 2 * c.dividers.size());
}

INSTANTIATE_TEST_SUITE_P(HeatmapSvg, HerdDividers,
                         testing::Values(DividerCase{"everyone alone", 6, {0, 1, 2, 3, 4, 5}, {}},
                                         DividerCase{"a herd among lone ones", 6, {0, 1, 3, 4, 5}, {1, 3}},
                                         DividerCase{"herds then the lone rest", 7, {0, 3, 5, 6}, {3, 5}},
                                         DividerCase{"a lone one first", 5, {0, 1}, {1}},
                                         DividerCase{"one herd of all", 4, {0}, {}},
                                         DividerCase{"no herds at all", 4, {}, {}}),
                         [](const testing::TestParamInfo<DividerCase>& param) {
                             std::string name;
                             for (const char* c = param.param.what; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

/// A title longer than a small picture is wide wraps at blanks, whole, and the cells make
/// room for its lines.
TEST(HeatmapSvg, TheTitleWrapsToThePictureWidthWhole) {
    TempFolder folder;
    plot_testing::writePlotStudy(folder.path(), false);  // no edge file: the long percent title
    const plots::HeatmapModel model = plots::buildHeatmapModel(plots::readResultFolder(folder.path()));
    const std::string svg = plots::heatmapSvg(model);
    std::smatch width;
    ASSERT_TRUE(std::regex_search(svg, width, std::regex("<svg[^>]* width=\"([0-9.]+)\"")));
    const double wide = std::stod(width[1]);
    const std::regex bold("<text[^>]*font-weight=\"bold\"[^>]*>([^<]*)</text>");
    std::string title;
    std::size_t lines = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bold); it != std::sregex_iterator(); ++it) {
        const std::string line = (*it)[1];
        // Subtracting the distance from '&' to ';' counts an escape as one character: "&apos;"
        // spans 6 characters and is reduced by 5.
        std::size_t characters = line.size();  // an escape such as &apos; is one character
        for (std::size_t at = line.find('&'); at != std::string::npos; at = line.find('&', at + 1)) {
            characters -= line.find(';', at) - at;
        }
        EXPECT_LE(static_cast<double>(characters) * 13 * 0.62, wide - 20) << line;
        title += (title.empty() ? "" : " ") + line;
        ++lines;
    }
    EXPECT_GE(lines, 2u) << "the picture of five animals is narrower than the title";
    EXPECT_EQ(title, plots::xmlEscaped("Heatmap: " + model.measureName()));
}

// Drawing into a requested box keeps the picture's own body unchanged, wraps it in a scale
// transform, and puts a white rect of the box's size under it.
TEST_F(SvgTest, AtAnotherSizeTheSamePictureIsScaledIntoTheBoxAsked) {
    const plots::NetworkModel network = plots::buildNetworkModel(data);
    const struct {
        std::string own;
        std::string shown;
        const char* header;
        const char* scale;
    } cases[] = {
        // The heatmap of five is 268 x 288 units, the network 900 x 940: the box limits one side.
        {plots::heatmapSvg(plots::buildHeatmapModel(data)),
         plots::heatmapSvg(plots::buildHeatmapModel(data), {640, 480}),
         "width=\"640.00\" height=\"480.00\" viewBox=\"0 0 640.00 480.00\"", "scale(1.666667)"},
        {plots::networkSvg(network, 0), plots::networkSvg(network, 0, {450, 940}),
         "width=\"450.00\" height=\"940.00\" viewBox=\"0 0 450.00 940.00\"", "scale(0.500000)"},
    };
    for (const auto& c : cases) {
        // The body is everything after the line holding the opening svg tag, up to the closing
        // tag.
        const std::size_t bodyAt = c.own.find('\n', c.own.find("<svg")) + 1;
        const std::string body = c.own.substr(bodyAt, c.own.size() - bodyAt - std::string("</svg>\n").size());
        const std::string expectedHead = c.shown.substr(0, c.shown.find("<g "));
        EXPECT_NE(expectedHead.find(c.header), std::string::npos) << expectedHead;
        EXPECT_EQ(c.shown.substr(c.shown.find("<g ")),
                  "<g transform=\"" + std::string(c.scale) + "\">\n" + body + "</g>\n</svg>\n");
        // The box asked for is white, under the picture.
        EXPECT_NE(expectedHead.find("<rect x=\"0.00\" y=\"0.00\" " + std::string(c.header).substr(0, 30)),
                  std::string::npos);
    }
}

TEST(FixedText, WritesNoNegativeZeroAndRoundsToTheDigitsAsked) {
    // Rounding -0.001 to two digits would print as "-0.00"; the sign is dropped.
    EXPECT_EQ(plots::fixedText(-0.001, 2), "0.00");
    EXPECT_EQ(plots::fixedText(12.345678, 2), "12.35");
    EXPECT_EQ(plots::fixedText(3, 0), "3");
}

}  // namespace

namespace {

TEST(NetworkModel, ShowsAboutFourEdgesPerIndividualAtFirst) {
    plots::NetworkModel model;
    model.nodes.resize(2);
    // Two nodes and ten edges weighted 10 down to 1.
    for (int weight = 10; weight >= 1; --weight) model.edges.push_back({0, 1, static_cast<double>(weight)});
    EXPECT_DOUBLE_EQ(model.firstMinimumWeight(), 3.0);  // the eighth strongest
    EXPECT_EQ(model.shownCount(model.firstMinimumWeight()), 8u);
    // With only eight edges left, the first minimum is 0, so every edge shows.
    model.edges.resize(8);
    EXPECT_DOUBLE_EQ(model.firstMinimumWeight(), 0.0);  // no more than eight: all show
}

}  // namespace

namespace {

// 301 individuals give 90,601 cells; they are drawn as a single embedded PNG, keep the document
// under 20,000 bytes, and give the same bytes on a second drawing.
TEST(HeatmapSvg, DrawsThousandsOfCellsAsOneEmbeddedPicture) {
    plots::HeatmapModel model;
    const std::size_t n = 301;
    for (std::size_t i = 0; i < n; ++i) model.order.push_back(i);
    model.labels.assign(n, "x");
    model.values.assign(n * n, 0.0f);
    // One cell, row 5 and column 7, holds the maximum; every other cell is 0.
    model.values[5 * n + 7] = 2.0f;
    model.maxValue = 2.0f;
    const std::string svg = plots::heatmapSvg(model);
    EXPECT_EQ(occurrences(svg, "<image "), 1u);
    EXPECT_NE(svg.find("xlink:href=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);  // the PNG signature
    EXPECT_LT(svg.size(), 20000u);
    EXPECT_EQ(plots::heatmapSvg(model), svg);
}

// Each length of leftover bytes gets its padding: one byte gives two '=', two bytes one '=', three
// none, and four bytes encode as three plus one.
TEST(Base64, EncodesEveryTailLength) {
    EXPECT_EQ(plots::base64(""), "");
    EXPECT_EQ(plots::base64("f"), "Zg==");
    EXPECT_EQ(plots::base64("fo"), "Zm8=");
    EXPECT_EQ(plots::base64("foo"), "Zm9v");
    EXPECT_EQ(plots::base64("foob"), "Zm9vYg==");
}

}  // namespace
