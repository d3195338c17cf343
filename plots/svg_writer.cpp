/*
 * Turns heatmap and network models into SVG text. Svg collects each element as a string with every
 * coordinate cut to two decimals. Its constructor writes the header and background, and finish()
 * closes the optional scaling group and the root element. heatmapGeometry, herdDividers,
 * markOutlineWidth, fitFrame and nodeRadius give sizes and positions. heatmapSvg and networkSvg
 * then draw from background to legend, and later elements paint over earlier ones.
 */
#include "plots/svg_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text_items.h"
#include "plots/colour_scale.h"
#include "plots/png_image.h"

namespace kelvo::plots {

namespace {

std::string n2(double value) { return fixedText(value, 2); }

class Svg {
public:
    /// A picture of `width` x `height` units, shown at `shown` when that is set: the
    /// drawing is then scaled to fit from the top left, on white.
    Svg(double width, double height, ShownSize shown) {
        // Both shown sizes must be positive for scaling. For example, a 1000 x 500 drawing shown
        // at 500 x 500 takes scale min(0.5, 1) = 0.5 and fills the top 500 x 250 units, with the
        // rest left white by the outer rectangle.
        const bool scaled = shown.width > 0 && shown.height > 0;
        const double outerWidth = scaled ? shown.width : width;
        const double outerHeight = scaled ? shown.height : height;
        mText =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
            n2(outerWidth) + "\" height=\"" + n2(outerHeight) + "\" viewBox=\"0 0 " + n2(outerWidth) + " " +
            n2(outerHeight) + "\" font-family=\"Liberation Sans, Arial, sans-serif\">\n";
        if (scaled) {
            rect(0, 0, outerWidth, outerHeight, "#ffffff");
            // Six decimals: a scale cut to two would miss the box by up to half a percent.
            mText +=
                "<g transform=\"scale(" + fixedText(std::min(shown.width / width, shown.height / height), 6) + ")\">\n";
            mClose = "</g>\n";
        }
        rect(0, 0, width, height, "#ffffff");
    }
    void rect(double x, double y, double w, double h, const std::string& fill) {
        mText += "<rect x=\"" + n2(x) + "\" y=\"" + n2(y) + "\" width=\"" + n2(w) + "\" height=\"" + n2(h) +
                 "\" fill=\"" + fill + "\"/>\n";
    }
    void line(double x1, double y1, double x2, double y2, const std::string& stroke, double width, double opacity = 1) {
        mText += "<line x1=\"" + n2(x1) + "\" y1=\"" + n2(y1) + "\" x2=\"" + n2(x2) + "\" y2=\"" + n2(y2) +
                 "\" stroke=\"" + stroke + "\" stroke-width=\"" + n2(width) + "\"";
        // The opacity attribute is written only below 1, so fully opaque lines carry none.
        if (opacity < 1) mText += " stroke-opacity=\"" + n2(opacity) + "\"";
        mText += "/>\n";
    }
    void circle(double x, double y, double r, const std::string& fill, const std::string& stroke, double width) {
        mText += "<circle cx=\"" + n2(x) + "\" cy=\"" + n2(y) + "\" r=\"" + n2(r) + "\" fill=\"" + fill +
                 "\" stroke=\"" + stroke + "\" stroke-width=\"" + n2(width) + "\"/>\n";
    }
    void text(double x, double y, double size, const std::string& content, const std::string& extra = {}) {
        mText += "<text x=\"" + n2(x) + "\" y=\"" + n2(y) + "\" font-size=\"" + n2(size) + "\"" +
                 (extra.empty() ? "" : " " + extra) + ">" + xmlEscaped(content) + "</text>\n";
    }
    void outline(double x, double y, double w, double h, const std::string& stroke, double width) {
        mText += "<rect x=\"" + n2(x) + "\" y=\"" + n2(y) + "\" width=\"" + n2(w) + "\" height=\"" + n2(h) +
                 "\" fill=\"none\" stroke=\"" + stroke + "\" stroke-width=\"" + n2(width) + "\"/>\n";
    }
    void raw(const std::string& text) { mText += text; }
    // mClose is empty unless the constructor opened a scaling group, which it closes here before
    // the root element.
    std::string finish() { return mText + mClose + "</svg>\n"; }

private:
    std::string mText;
    std::string mClose;
};

std::size_t longestLabel(const std::vector<std::string>& labels) {
    std::size_t longest = 0;
    // Counts bytes of the label text, not characters; an empty list gives 0.
    for (const std::string& label : labels) longest = std::max(longest, label.size());
    return longest;
}

}  // namespace

std::string xmlEscaped(const std::string& text) { return base::xmlText(text); }

Frame fitFrame(const std::vector<NetworkNode>& nodes, double width, double height, double margin) {
    Frame frame;
    // With no nodes the default frame is returned: scale 1, no offset.
    if (nodes.empty()) return frame;
    double minX = std::numeric_limits<double>::infinity();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    for (const NetworkNode& node : nodes) {
        minX = std::min(minX, node.position.x);
        maxX = std::max(maxX, node.position.x);
        minY = std::min(minY, node.position.y);
        maxY = std::max(maxY, node.position.y);
    }
    // The spans are floored at 1e-9 so the divisions stay finite when all nodes share an x or a y.
    const double spanX = std::max(maxX - minX, 1e-9);
    const double spanY = std::max(maxY - minY, 1e-9);
    // For x from -1 to 1 and y from 0 to 1 in a 900 square with margin 50: the scale is min(800 /
    // 2, 800 / 1) = 400, offsetX = 50 + 400 = 450 and offsetY = 250. The nodes then span x 50..850
    // and y 250..650, centred.
    frame.scale = std::min((width - 2 * margin) / spanX, (height - 2 * margin) / spanY);
    frame.offsetX = (width - spanX * frame.scale) / 2 - minX * frame.scale;
    frame.offsetY = (height - spanY * frame.scale) / 2 - minY * frame.scale;
    return frame;
}

HeatmapGeometry heatmapGeometry(const HeatmapModel& model) {
    HeatmapGeometry geometry;
    const double n = static_cast<double>(std::max<std::size_t>(model.size(), 1));
    // For n = 100 the cell is 840 / 100 = 8.4 and the font min(11, 6.72) = 6.72. For n = 200 the
    // cell is 4.2, below 6, so fontSize stays 0 (no labels) and labelSpace keeps its default 20.
    geometry.cell = model.size() <= 60 ? 14 : std::max(1.0, 840 / n);
    if (geometry.cell >= 6) {
        geometry.fontSize = std::min(11.0, geometry.cell * 0.8);
        geometry.labelSpace = static_cast<double>(longestLabel(model.labels)) * geometry.fontSize * 0.6 + 8;
    }
    return geometry;
}

// Fifteen percent of the cell, held between 0.8 and 2. A 14-unit cell gives 2.1, clamped to 2.
double markOutlineWidth(double cell) { return std::clamp(cell * 0.15, 0.8, 2.0); }

double nodeRadius(std::size_t n) {
    // 90 / sqrt(n), held between 2.5 and 9: up to 100 nodes give 9, 400 nodes give 4.5, and from
    // 1296 nodes on the radius is 2.5. Zero nodes count as one.
    return std::clamp(90.0 / std::sqrt(static_cast<double>(std::max<std::size_t>(n, 1))), 2.5, 9.0);
}

namespace {

/// The words of `text` in lines of at most `width` characters (a longer word alone).
std::vector<std::string> wrappedWords(const std::string& text, std::size_t width) {
    // Starting from one empty line makes an empty text give a single empty line.
    std::vector<std::string> lines(1);
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find(' ', from);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(from, end - from);
        // A new line starts only when the current one already holds text, so a word longer than
        // `width` sits alone on a line of its own. With width 10, "Heatmap: mean percent" becomes
        // "Heatmap:", "mean" and "percent".
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) lines.emplace_back();
        if (!lines.back().empty()) lines.back() += ' ';
        lines.back() += word;
        from = end + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::size_t> herdDividers(const HeatmapModel& model) {
    // The bounds start at 0 and end at the size. A group start is kept only when it rises past the
    // previous bound and lies inside the matrix, which drops duplicates, 0 and out-of-range
    // starts.
    std::vector<std::size_t> bounds{0};
    for (std::size_t start : model.groupStarts) {
        if (start > bounds.back() && start < model.size()) bounds.push_back(start);
    }
    bounds.push_back(model.size());
    std::vector<std::size_t> dividers;
    for (std::size_t k = 1; k + 1 < bounds.size(); ++k) {
        // With size 6 and starts {0, 2, 3, 4}, the bounds are {0, 2, 3, 4, 6}. 2 gets a divider (a
        // group of 2 before it), 3 does not (lone individuals on both sides), and 4 does (a group
        // of 2 after it).
        if (bounds[k] - bounds[k - 1] > 1 || bounds[k + 1] - bounds[k] > 1) dividers.push_back(bounds[k]);
    }
    return dividers;
}

std::string heatmapSvg(const HeatmapModel& model, ShownSize shown) {
    constexpr std::size_t kLargestCellByCell = 300;
    const HeatmapGeometry g = heatmapGeometry(model);
    const std::size_t n = model.size();
    const double side = g.cell * static_cast<double>(n);
    const double left = g.labelSpace + 10;
    const double barX = left + side + 24;
    const double width = barX + 90;
    // The title wraps at blanks to the picture's width, about 0.62 em a character in bold.
    constexpr double kTitleSize = 13, kTitleLine = 17;
    // The wrap width is at least 12 characters; a width of 400 gives 380 / 8.06, cut to 47.
    const auto titleChars = static_cast<std::size_t>(std::max(12.0, (width - 20) / (kTitleSize * 0.62)));
    const std::vector<std::string> title = wrappedWords("Heatmap: " + model.measureName(), titleChars);
    const double tree = model.merges.empty() ? 0 : kDendrogramBand;
    // The matrix starts below the label room, the title lines after the first, and the tree band,
    // which is present only when the model has merges.
    const double top = g.labelSpace + 34 + kTitleLine * static_cast<double>(title.size() - 1) + tree;
    // The matrix area is reserved at least 160 units tall so the colour bar and legend have room
    // even for a tiny matrix.
    const double height = top + std::max(side, 160.0) + 20 + (model.marked.empty() ? 0 : kMarkLegendRoom);
    Svg svg(width, height, shown);
    for (std::size_t k = 0; k < title.size(); ++k) {
        svg.text(10, 18 + kTitleLine * static_cast<double>(k), kTitleSize, title[k], "font-weight=\"bold\"");
    }

    if (n > kLargestCellByCell) {
        // One pixel per cell in an embedded PNG: a rectangle per cell would run to a
        // hundred megabytes for thousands of individuals.
        std::vector<std::uint8_t> rgb;
        // The buffer holds rows top to bottom, three bytes per cell; the diagonal takes the
        // no-value colour, as in the rectangle branch. For n above 300 the cell is 840 / n, so the
        // image is stretched to 840 units with pixelated rendering.
        rgb.reserve(n * n * 3);
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < n; ++c) {
                const Rgb colour = r == c ? kNoValueColour : scaleColour(model.shade(r, c));
                rgb.insert(rgb.end(), {colour.r, colour.g, colour.b});
            }
        }
        const auto side32 = static_cast<std::uint32_t>(n);
        svg.raw(
            "<image x=\"" + n2(left) + "\" y=\"" + n2(top) + "\" width=\"" + n2(side) + "\" height=\"" + n2(side) +
            "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" xlink:href=\"data:image/png;base64," +
            base64(pngFile(side32, side32, rgb)) + "\"/>\n");
    }
    // The size test sits in the loop condition, so large matrices, already drawn as an image, skip
    // this loop.
    for (std::size_t r = 0; n <= kLargestCellByCell && r < n; ++r) {
        std::size_t c = 0;
        while (c < n) {
            const Rgb colour = r == c ? kNoValueColour : scaleColour(model.shade(r, c));
            // A run extends over neighbouring cells of the same colour but stops before the
            // diagonal cell, which gets its own colour. For row 2 with colours A A | A B around
            // the diagonal, the runs are cells 0..1, cell 2 (diagonal), cell 3 and cell 4.
            std::size_t end = c + 1;
            while (end < n && end != r && scaleColour(model.shade(r, end)) == colour) ++end;
            // White runs are skipped because the background is already white.
            if (colour != Rgb{0xff, 0xff, 0xff}) {
                svg.rect(left + g.cell * static_cast<double>(c), top + g.cell * static_cast<double>(r),
                         g.cell * static_cast<double>(end - c), g.cell, hexColour(colour));
            }
            c = end;
        }
    }
    for (std::size_t start : herdDividers(model)) {
        const double at = g.cell * static_cast<double>(start);
        svg.line(left, top + at, left + side, top + at, "#8c8c8c", 0.6);
        svg.line(left + at, top, left + at, top + side, "#8c8c8c", 0.6);
    }
    svg.raw("<rect x=\"" + n2(left) + "\" y=\"" + n2(top) + "\" width=\"" + n2(side) + "\" height=\"" + n2(side) +
            "\" fill=\"none\" stroke=\"#404040\" stroke-width=\"0.8\"/>\n");
    if (!model.marked.empty()) {
        // rowOf maps an individual, as listed in model.order, to its displayed row, with n meaning
        // "not shown". model.order must hold an entry for each of the n rows.
        std::vector<std::size_t> rowOf(
            model.order.empty() ? 0 : *std::max_element(model.order.begin(), model.order.end()) + 1, n);
        for (std::size_t row = 0; row < n; ++row) rowOf[model.order[row]] = row;
        const std::string mark = hexColour(kMarkColour);
        const double stroke = markOutlineWidth(g.cell);
        for (const auto& [a, b] : model.marked.pairs) {
            if (a >= rowOf.size() || b >= rowOf.size() || rowOf[a] == n || rowOf[b] == n) continue;
            // Each marked pair is outlined on both sides of the diagonal so that the marks stay
            // symmetric.
            for (const auto& [r, c] : {std::pair(rowOf[a], rowOf[b]), std::pair(rowOf[b], rowOf[a])}) {
                svg.outline(left + g.cell * static_cast<double>(c), top + g.cell * static_cast<double>(r), g.cell,
                            g.cell, mark, stroke);
            }
        }
        const double legendY = top + std::max(side, 160.0) + 20 + 6;
        svg.outline(10, legendY - 8, 9, 9, mark, 1.5);
        svg.text(24, legendY, 10, model.marked.meaning);
    }
    // The clustering tree over the column names, its root at the top of its band.
    const double treeBottom = top - g.labelSpace - kDendrogramMargin;
    // The tree stands above the column names in its band, less a margin at each end. Its y values
    // rise from treeBottom as fractions of treeHeight, and its x values are in cell units.
    const double treeHeight = tree - 2 * kDendrogramMargin;
    for (const TreeLine& line : dendrogramLines(model)) {
        svg.line(left + g.cell * line.x1, treeBottom - treeHeight * line.y1, left + g.cell * line.x2,
                 treeBottom - treeHeight * line.y2, "#555555", 0.8);
    }
    if (g.fontSize > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            // Shifting by 0.35 of the font size puts the text's middle, rather than its baseline,
            // on the cell centre.
            const double middle = g.cell * (static_cast<double>(i) + 0.5) + g.fontSize * 0.35;
            svg.text(left - 4, top + middle, g.fontSize, model.labels[i], "text-anchor=\"end\"");
            const double x = left + middle;
            const double y = top - 4;
            // Column labels are rotated about their own anchor, so they read upward from just
            // above the matrix.
            svg.text(x, y, g.fontSize, model.labels[i], "transform=\"rotate(-90 " + n2(x) + " " + n2(y) + ")\"");
        }
    }
    // The colour scale: 0 at the bottom, the largest value at the top.
    const double barHeight = std::min(std::max(side, 160.0), 300.0);
    constexpr int kSteps = 60;
    for (int step = 0; step < kSteps; ++step) {
        const double share = (step + 0.5) / kSteps;
        // Each of the 60 steps takes the colour of its midpoint share, with step 0 at the bottom.
        // The extra 0.3 makes neighbours overlap so no background shows between them. With a
        // 160-unit bar, step 0 starts at top + 157.33 and is 2.97 tall.
        svg.rect(barX, top + barHeight * (1 - static_cast<double>(step + 1) / kSteps), 16, barHeight / kSteps + 0.3,
                 hexColour(scaleColour(share)));
    }
    svg.raw("<rect x=\"" + n2(barX) + "\" y=\"" + n2(top) + "\" width=\"16\" height=\"" + n2(barHeight) +
            "\" fill=\"none\" stroke=\"#404040\" stroke-width=\"0.6\"/>\n");
    svg.text(barX, top - 8, 10, model.scaleName());
    // SRI ticks take two decimals and percentages one; the ticks stand at 0, half of the largest
    // value and the largest value, from bottom to top.
    const int decimals = model.measure == Measure::Sri ? 2 : 1;
    for (int tick = 0; tick <= 2; ++tick) {
        const double y = top + barHeight * (1 - tick / 2.0);
        svg.line(barX + 16, y, barX + 20, y, "#404040", 0.6);
        svg.text(barX + 23, y + 4, 10, fixedText(static_cast<double>(model.maxValue) * tick / 2.0, decimals));
    }
    return svg.finish();
}

std::string networkSvg(const NetworkModel& model, double minWeight, ShownSize shown) {
    constexpr double kSize = 900;
    // Labels are drawn only up to 150 nodes, and then the frame keeps a wider margin of 50 so they
    // fit.
    const bool labels = model.nodes.size() <= 150;
    const double radius = nodeRadius(model.nodes.size());
    const Frame frame = fitFrame(model.nodes, kSize, kSize, labels ? 50 : 30);
    Svg svg(kSize, kSize + 40 + (model.marked.empty() ? 0 : kMarkLegendRoom), shown);
    const std::string measure = model.measure == Measure::Sri ? "SRI" : "mean percent";
    svg.text(
        10, 18, 13,
        "Association network: edges weighted by " + measure +
            (minWeight > 0 ? ", those below " + fixedText(minWeight, model.measure == Measure::Sri ? 3 : 1) + " hidden"
                           : ""),
        "font-weight=\"bold\"");
    // Edges are drawn from last to first, so the edges at the front of model.edges end up on top.
    for (auto edge = model.edges.rbegin(); edge != model.edges.rend(); ++edge) {
        if (!NetworkModel::shown(*edge, minWeight)) continue;
        // With no positive largest weight, every shown edge is drawn at full share. Plain edges
        // range from 0.4 to 4 units wide and from 0.12 to 0.72 opacity; marked edges range from 2
        // to 5 wide at opacity 0.9.
        const double share = model.maxWeight > 0 ? edge->weight / model.maxWeight : 1;
        const Point a = frame.map(model.nodes[edge->a].position);
        const Point b = frame.map(model.nodes[edge->b].position);
        if (model.marked.contains(model.nodes[edge->a].individual, model.nodes[edge->b].individual)) {
            svg.line(a.x, a.y + 20, b.x, b.y + 20, hexColour(kMarkColour), 2 + 3 * share, 0.9);
        } else {
            svg.line(a.x, a.y + 20, b.x, b.y + 20, "#3c3c3c", 0.4 + 3.6 * share, 0.12 + 0.6 * share);
        }
    }
    // Nodes come after the edges so they cover the line ends; everything drawn sits 20 units lower
    // to leave room for the title.
    for (const NetworkNode& node : model.nodes) {
        const Point p = frame.map(node.position);
        const double r = node.ringed ? radius * 1.35 : radius;
        svg.circle(p.x, p.y + 20, r, hexColour(herdColour(node.herd)), node.ringed ? "#000000" : "#ffffff",
                   node.ringed ? 2.0 : 0.8);
        if (labels) {
            svg.text(p.x + r + 2, p.y + 20 + 3.5, 9, node.label, node.ringed ? "font-weight=\"bold\"" : "");
        }
    }
    // The legend sits under the 900-unit drawing, inside the 40 units added to the height.
    const double legendY = kSize + 26;
    if (model.ringsTemplates()) {
        svg.circle(24, legendY - 4, radius * 1.35, "#ffffff", "#000000", 2.0);
        svg.text(44, legendY, 11, "template");
    } else {
        svg.text(10, legendY, 11, "all templates");
    }
    svg.circle(124, legendY - 4, radius, hexColour(herdColour(-1)), "#ffffff", 0.8);
    svg.text(140, legendY, 11, "in no herd");
    svg.text(230, legendY, 11, "other colours: the first herd an individual belongs to");
    if (!model.marked.empty()) {
        svg.line(14, legendY + 14, 34, legendY + 14, hexColour(kMarkColour), 3, 0.9);
        svg.text(44, legendY + 18, 11, model.marked.meaning);  // within kMarkLegendRoom
    }
    return svg.finish();
}

}  // namespace kelvo::plots
