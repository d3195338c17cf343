/*
 * Draws a heatmap of pairwise values between individuals, on screen and for export. heatmapCells
 * turns the model into an image with one pixel per cell. heatmapLayout works out, for a given cell
 * size, where the title, names, cells, tree and colour bar go. Painting, sizing and the mouse's
 * cell look-up all use that one layout, so they agree. HeatmapView owns the model and its image
 * and shows them through a zoomable canvas in a scroll area, with a colour scale kept beside it; a
 * new order rebuilds both, while new marks and zoom only resize and repaint.
 */
#include "ui/heatmap_view.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

#include "plots/colour_scale.h"
#include "plots/svg_writer.h"

namespace kelvo::ui {

namespace {

// The largest font size, in pixels, of the row and column names.
constexpr double kLabelFontLimit = 11;
// Cells smaller than this get no names at all.
constexpr double kSmallestLabelledCell = 7;
constexpr double kBarWidth = 16;
/// The room of the colour scale right of its gap to the cells: the bar and its numbers.
constexpr double kScaleWidth = 90;
/// The room above the colour bar for its label.
constexpr double kScaleLabelRoom = 18;
/// The smallest cell, in pixels of the device, that herd lines are drawn between.
constexpr double kSmallestDividedCell = 2;
/// The most individuals whose cells a PDF holds as rectangles, as the SVG picture does.
constexpr std::size_t kLargestCellByCell = 300;

QColor toQColor(plots::Rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

// Returns the room the names take beside and above the cells, and sets their font size: 0.8 of the
// cell, at most 11, or 0 when cells are under 7. Cell 10 gives size 8 and cell 14 gives 11, while
// cell 6 gives no names and a fixed room of 20. With names, the room is the widest name's advance
// at that size plus 10.
double labelSpace(const plots::HeatmapModel& model, double cell, double* fontSize) {
    *fontSize = cell >= kSmallestLabelledCell ? std::min(kLabelFontLimit, cell * 0.8) : 0;
    if (*fontSize == 0) return 20;
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(static_cast<int>(*fontSize));
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const std::string& label : model.labels) {
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(label)));
    }
    return widest + 10;
}

QFont titleFont() {
    QFont title(QStringLiteral("Liberation Sans"));
    title.setPixelSize(13);
    title.setBold(true);
    return title;
}

/// Where the title, names, cells and colour bar of a heatmap go, for cells of `cell` units.
struct HeatmapLayout {
    double fontSize = 0;  ///< of the row and column names; 0: none shown
    double labels = 0;    ///< the room of the names
    double side = 0;      ///< of the square of cells
    double width = 0;     ///< of the whole picture
    double left = 0;      ///< of the cells, from the picture's left
    double top = 0;       ///< of the cells, from the picture's top
    /// The title, in as many lines as the picture's width takes: a few individuals make a
    /// picture narrower than the title.
    QStringList title;
    double titleLineSpacing = 0;
};

HeatmapLayout heatmapLayout(const plots::HeatmapModel& model, double cell, bool withScale) {
    HeatmapLayout layout;
    layout.labels = labelSpace(model, cell, &layout.fontSize);
    layout.side = cell * static_cast<double>(model.size());
    const QFontMetricsF metrics(titleFont());
    const QStringList words =
        (QStringLiteral("Heatmap: ") + QString::fromStdString(model.measureName())).split(QLatin1Char(' '));
    // The width is the names, a gap of 10, the square, then either a gap of 24 and the scale or a
    // margin of 20. Names needing 60, cell 14 and 20 individuals give side 280, left 70 and,
    // without the scale, width 370.
    layout.width = layout.labels + 10 + layout.side + (withScale ? 24 + kScaleWidth : 20);
    // Without the scale, a few small cells still leave each of the title's words room.
    for (const QString& word : words)
        layout.width = std::max(layout.width, std::ceil(metrics.horizontalAdvance(word)) + 20);
    layout.left = layout.labels + 10;

    // The title is wrapped greedily into the width less 20 and no word is ever split; a word
    // longer than the room still gets a line of its own, which the widening above keeps inside the
    // picture.
    const double room = layout.width - 20;
    QString line;
    for (const QString& word : words) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > room) {
            layout.title << line;
            line = word;
        } else {
            line = longer;
        }
    }
    layout.title << line;
    layout.titleLineSpacing = std::ceil(metrics.lineSpacing());
    // The cells start below the room of the column names, 34 more for the first title line, one
    // line spacing for each further title line, and the tree's band when there are merges to draw.
    layout.top = layout.labels + 34 + layout.titleLineSpacing * static_cast<double>(layout.title.size() - 1) +
                 (model.merges.empty() ? 0 : plots::kDendrogramBand);
    return layout;
}

/// The cells one rectangle per run of a colour along a row; white is left to the background.
void paintCellRectangles(QPainter& painter, const QImage& cells, QPointF topLeft, double cell) {
    painter.save();
    painter.setPen(Qt::NoPen);
    // Without antialiasing, rectangles that meet along an edge leave no faint seam between them.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRgb white = qRgb(255, 255, 255);
    for (int r = 0; r < cells.height(); ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(cells.constScanLine(r));
        int c = 0;
        // Each run of equal colours becomes one rectangle: a row A A B W W, with W white, gives a
        // rectangle two cells wide, one a cell wide, and nothing more.
        while (c < cells.width()) {
            int end = c + 1;
            while (end < cells.width() && line[end] == line[c]) ++end;
            if (line[c] != white) {
                painter.fillRect(QRectF(topLeft.x() + cell * c, topLeft.y() + cell * r, cell * (end - c), cell),
                                 QColor::fromRgb(line[c]));
            }
            c = end;
        }
    }
    painter.restore();
}

// The marks' legend goes under the square of cells, or under the 160 units kept for the colour bar
// when the square is shorter.
double heatmapLegendY(const HeatmapLayout& layout) { return layout.top + std::max(layout.side, 160.0) + 26; }

/// Outlines the two cells of each marked pair and names the marks under the cells.
void paintMarks(QPainter& painter, const plots::HeatmapModel& model, QPointF topLeft, double cell, QPointF legend) {
    const std::size_t n = model.size();
    // rowOf maps an individual to the row that shows it, with n meaning no row; it is sized to the
    // largest individual in the order, so marks are looked up directly.
    std::vector<std::size_t> rowOf(n == 0 ? 0 : *std::max_element(model.order.begin(), model.order.end()) + 1, n);
    for (std::size_t row = 0; row < n; ++row) rowOf[model.order[row]] = row;
    const QColor mark = toQColor(plots::kMarkColour);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(mark, plots::markOutlineWidth(cell), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    for (const auto& [a, b] : model.marked.pairs) {
        // A pair naming an individual outside the map, or one without a row, is skipped.
        if (a >= rowOf.size() || b >= rowOf.size() || rowOf[a] == n || rowOf[b] == n) continue;
        // A pair has a cell on each side of the diagonal, and both are outlined.
        for (const auto& [r, c] : {std::pair(rowOf[a], rowOf[b]), std::pair(rowOf[b], rowOf[a])}) {
            painter.drawRect(QRectF(topLeft.x() + cell * static_cast<double>(c),
                                    topLeft.y() + cell * static_cast<double>(r), cell, cell));
        }
    }
    painter.setPen(QPen(mark, 1.5));
    // The legend is a small outlined square in the mark colour, with the marks' meaning beside it.
    painter.drawRect(QRectF(legend.x(), legend.y() - 8, 9, 9));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(legend.x() + 14, legend.y()), QString::fromStdString(model.marked.meaning));
    painter.restore();
}

}  // namespace

// One pixel per cell, so the image is enlarged when drawn; an empty model still gives a 1 by 1
// white image rather than a null one.
QImage heatmapCells(const plots::HeatmapModel& model) {
    const auto n = static_cast<int>(model.size());
    QImage image(std::max(n, 1), std::max(n, 1), QImage::Format_RGB32);
    image.fill(Qt::white);
    // The scale in 1024 steps: far finer than the eye tells apart, and n x n look-ups only.
    std::array<QRgb, 1025> steps{};
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const plots::Rgb rgb = plots::scaleColour(static_cast<double>(s) / 1024.0);
        steps[s] = qRgb(rgb.r, rgb.g, rgb.b);
    }
    const plots::Rgb none = plots::kNoValueColour;
    for (int r = 0; r < n; ++r) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
        for (int c = 0; c < n; ++c) {
            const double shade = model.shade(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
            // The diagonal, an individual with itself, takes the no-value colour; a shade of 0 or
            // less stays white.
            if (r == c) {
                line[c] = qRgb(none.r, none.g, none.b);
            } else if (shade <= 0) {
                line[c] = qRgb(255, 255, 255);
            } else {
                // Shades are clamped to 1 and mapped to steps 1 to 1024, so any positive shade
                // gets a colour: 0.5 gives lround(511.5) = 512, which is step 513, the colour of
                // 513/1024.
                line[c] = steps[static_cast<std::size_t>(std::lround(std::min(shade, 1.0) * 1023.0)) + 1];
            }
        }
    }
    return image;
}

QSizeF heatmapPictureSize(const plots::HeatmapModel& model, double cell, bool withScale) {
    const HeatmapLayout layout = heatmapLayout(model, cell, withScale);
    // The height leaves at least 160 below the top, the least the colour bar is drawn at, plus 20,
    // and room for the marks' legend when there are marks.
    return {layout.width,
            layout.top + std::max(layout.side, 160.0) + 20 + (model.marked.empty() ? 0 : plots::kMarkLegendRoom)};
}

void paintColourScale(QPainter& painter, const plots::HeatmapModel& model, QPointF topLeft, double barHeight) {
    painter.save();
    const double barX = topLeft.x();
    const double top = topLeft.y();
    // The gradient runs from the bottom of the bar, the lowest value, up to its top, in 17 stops.
    QLinearGradient gradient(QPointF(0, top + barHeight), QPointF(0, top));
    for (int stop = 0; stop <= 16; ++stop) {
        // The bottom stop takes the colour just above zero, as the faintest shaded cells do, not
        // the colour of zero itself.
        gradient.setColorAt(stop / 16.0, toQColor(plots::scaleColour(std::max(stop / 16.0, 0.001))));
    }
    painter.fillRect(QRectF(barX, top, kBarWidth, barHeight), gradient);
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 0.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(barX, top, kBarWidth, barHeight));
    QFont tickFont(QStringLiteral("Liberation Sans"));
    tickFont.setPixelSize(10);
    painter.setFont(tickFont);
    // Ticks sit at zero, half and the largest value, written with 2 decimals for the Sri measure
    // and 1 for the others.
    const int decimals = model.measure == plots::Measure::Sri ? 2 : 1;
    for (int tick = 0; tick <= 2; ++tick) {
        const double y = top + barHeight * (1 - tick / 2.0);
        painter.drawLine(QPointF(barX + kBarWidth, y), QPointF(barX + kBarWidth + 4, y));
        painter.drawText(
            QPointF(barX + kBarWidth + 7, y + 4),
            QString::fromStdString(plots::fixedText(static_cast<double>(model.maxValue) * tick / 2.0, decimals)));
    }
    painter.setPen(Qt::black);
    painter.drawText(QPointF(barX, top - 8), QString::fromStdString(model.scaleName()));
    painter.restore();
}

QFont nameFont(double fontSize) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(static_cast<int>(fontSize));
    return font;
}

/// The row names, right-aligned in the `width` from `x`, beside rows from `top` down.
void paintRowNames(QPainter& painter, const plots::HeatmapModel& model, double x, double width, double top, double cell,
                   double fontSize) {
    painter.save();
    painter.setFont(nameFont(fontSize));
    painter.setPen(Qt::black);
    for (std::size_t i = 0; i < model.size(); ++i) {
        painter.drawText(QRectF(x, top + cell * static_cast<double>(i), width, cell), Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdString(model.labels[i]));
    }
    painter.restore();
}

/// The column names, turned upright, ending at `bottom` over columns from `left` across.
void paintColumnNames(QPainter& painter, const plots::HeatmapModel& model, double left, double bottom, double length,
                      double cell, double fontSize) {
    painter.save();
    painter.setFont(nameFont(fontSize));
    painter.setPen(Qt::black);
    for (std::size_t i = 0; i < model.size(); ++i) {
        painter.save();
        // After the turn by -90 degrees the text runs upwards from `bottom`, and the rectangle's
        // one-cell height spans the column to its right.
        painter.translate(left + cell * static_cast<double>(i), bottom);
        painter.rotate(-90);
        painter.drawText(QRectF(0, 0, length, cell), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(model.labels[i]));
        painter.restore();
    }
    painter.restore();
}

void paintHeatmap(QPainter& painter, const plots::HeatmapModel& model, const QImage& cells, QPointF origin, double cell,
                  bool withScale) {
    const HeatmapLayout layout = heatmapLayout(model, cell, withScale);
    const double fontSize = layout.fontSize;
    const double labels = layout.labels;
    const double side = layout.side;
    const double left = origin.x() + layout.left;
    const double top = origin.y() + layout.top;
    painter.save();
    painter.setFont(titleFont());
    painter.setPen(Qt::black);
    for (qsizetype line = 0; line < layout.title.size(); ++line) {
        painter.drawText(
            QPointF(origin.x() + 10, origin.y() + 18 + layout.titleLineSpacing * static_cast<double>(line)),
            layout.title[line]);
    }

    // Each pixel of the cell image is enlarged as a sharp block rather than blended with its
    // neighbours.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // A PDF would store the picture of the cells as a JPEG, whose colours are not those of
    // the scale: up to kLargestCellByCell individuals the cells are drawn as rectangles,
    // above as a picture stored without loss.
    const bool toPdf = painter.paintEngine() != nullptr && painter.paintEngine()->type() == QPaintEngine::Pdf;
    if (toPdf && model.size() <= kLargestCellByCell) {
        paintCellRectangles(painter, cells, QPointF(left, top), cell);
    } else {
        painter.setRenderHint(QPainter::LosslessImageRendering, true);
        painter.drawImage(QRectF(left, top, side, side), cells);
    }
    const QPen boundary(QColor(0x8c, 0x8c, 0x8c), 0.6);
    painter.setPen(boundary);
    // Where cells are smaller than a couple of pixels, the lines would cover them.
    const std::vector<std::size_t> dividers = cell * std::abs(painter.deviceTransform().m11()) >= kSmallestDividedCell
                                                  ? plots::herdDividers(model)
                                                  : std::vector<std::size_t>();
    for (std::size_t start : dividers) {
        const double at = cell * static_cast<double>(start);
        painter.drawLine(QPointF(left, top + at), QPointF(left + side, top + at));
        painter.drawLine(QPointF(left + at, top), QPointF(left + at, top + side));
    }
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 0.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(left, top, side, side));
    if (!model.marked.empty()) {
        paintMarks(painter, model, QPointF(left, top), cell,
                   QPointF(origin.x() + 10, origin.y() + heatmapLegendY(layout)));
    }

    if (!model.merges.empty()) {
        // The clustering tree over the column names, its root at the top of its band.
        const double treeBottom = top - labels - plots::kDendrogramMargin;
        const double treeHeight = plots::kDendrogramBand - 2 * plots::kDendrogramMargin;
        painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 0.8));
        for (const plots::TreeLine& line : plots::dendrogramLines(model)) {
            painter.drawLine(QPointF(left + cell * line.x1, treeBottom - treeHeight * line.y1),
                             QPointF(left + cell * line.x2, treeBottom - treeHeight * line.y2));
        }
    }
    if (fontSize > 0) {
        // When cells are too small for names, none are drawn; otherwise the row names get the
        // width from the picture's left edge to 4 units short of the cells.
        paintRowNames(painter, model, origin.x(), left - origin.x() - 4, top, cell, fontSize);
        paintColumnNames(painter, model, left, top - 4, labels, cell, fontSize);
    }

    if (withScale) {
        // The bar is as tall as the square, but never shorter than 160 nor taller than 300.
        const double barHeight = std::min(std::max(side, 160.0), 300.0);
        paintColourScale(painter, model, QPointF(left + side + 24, top), barHeight);
    }
    painter.restore();
}

/// The picture on screen, sized to the zoom, with a tooltip per cell.
class HeatmapCanvas : public QWidget {
public:
    HeatmapCanvas(HeatmapView& view, QWidget* parent) : QWidget(parent), mView(view) {
        setMouseTracking(true);
        setBackgroundRole(QPalette::Base);
        setAutoFillBackground(true);
    }
    // The zoom, in pixels per cell on screen, which setZoom keeps within 0.1 to 40.
    double cell = 14;
    // The picture on screen never has the colour scale; ColourScaleWidget draws it beside the
    // scroll area instead.
    QSize sizeHint() const override { return heatmapPictureSize(mView.model(), cell, false).toSize() + QSize(1, 1); }

    QPointF cellOrigin() const {
        const HeatmapLayout layout = heatmapLayout(mView.model(), cell, false);
        return {layout.left, layout.top};
    }
    /// The row and column under a point; -1 outside.
    std::pair<int, int> cellAt(QPoint point) const {
        const QPointF origin = cellOrigin();
        const double x = (point.x() - origin.x()) / cell;
        const double y = (point.y() - origin.y()) / cell;
        const auto n = static_cast<double>(mView.model().size());
        // With cell 14 and cells starting at (70, 60), the point (100, 88) gives x 2.14 and y 2,
        // so row 2 and column 2; points left of or above the cells give negatives and so -1.
        if (x < 0 || y < 0 || x >= n || y >= n) return {-1, -1};
        return {static_cast<int>(y), static_cast<int>(x)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        mView.paintOnScreen(painter, cell);
        paintNamesInSight(painter);
    }

    /// Row and column names scrolled out of sight are drawn again at the edges of the part
    /// in sight, over a band of the background, so that every row and column in sight is named.
    void paintNamesInSight(QPainter& painter) const {
        const HeatmapLayout layout = heatmapLayout(mView.model(), cell, false);
        if (layout.fontSize <= 0) return;
        const QRect seen = visibleRegion().boundingRect();
        const QColor background = palette().color(QPalette::Base);
        // As in the whole picture: the row names end 4 units left of the cells, the column
        // names 4 units above them.
        const double rowBand = layout.left;
        const double columnBand = layout.labels + 8;
        // Scrolled right, the row names are out of sight; scrolled down past the top of the names'
        // band, so are the column names.
        const bool rowsHidden = seen.left() > 0;
        const bool columnsHidden = seen.top() > layout.top - columnBand;
        if (rowsHidden) {
            painter.fillRect(QRectF(seen.left(), seen.top(), rowBand, seen.height()), background);
            paintRowNames(painter, mView.model(), seen.left(), layout.left - 4, layout.top, cell, layout.fontSize);
        }
        if (columnsHidden) {
            painter.fillRect(QRectF(seen.left(), seen.top(), seen.width(), columnBand), background);
            // The column names keep their x, which scrolls with the cells, but end at the band's
            // bottom inside the part in sight.
            paintColumnNames(painter, mView.model(), layout.left, seen.top() + layout.labels + 4, layout.labels, cell,
                             layout.fontSize);
            // Where both bands meet, the corner is cleared again so that the two sets of names do
            // not run over each other.
            if (rowsHidden) painter.fillRect(QRectF(seen.left(), seen.top(), rowBand, columnBand), background);
        }
    }
    bool event(QEvent* event) override {
        // Every tooltip request is answered here; off the cells the tooltip is hidden rather than
        // left over from the last cell.
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QString text = mView.toolTipAt(help->pos());
            if (text.isEmpty()) {
                QToolTip::hideText();
            } else {
                QToolTip::showText(help->globalPos(), text, this);
            }
            return true;
        }
        return QWidget::event(event);
    }
    void wheelEvent(QWheelEvent* event) override {
        // Without Ctrl the wheel is left to the scroll area, which scrolls.
        if (!(event->modifiers() & Qt::ControlModifier)) {
            event->ignore();
            return;
        }
        // Each Ctrl+wheel step zooms in by 1.25 or out by 0.8, the same factors as the buttons.
        mView.setZoom(cell * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
        event->accept();
    }

private:
    HeatmapView& mView;
};

/// The colour scale beside the scrolled cells, where it stays in sight.
class ColourScaleWidget : public QWidget {
public:
    ColourScaleWidget(HeatmapView& view, QWidget* parent) : QWidget(parent), mView(view) {
        setFixedWidth(static_cast<int>(kScaleWidth) + 12);
        setMinimumHeight(120);
        setBackgroundRole(QPalette::Base);
        setAutoFillBackground(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // The bar takes the widget's height less the label's room and 30, kept within 60 and 300:
        // a 400-pixel widget gives 352, so 300.
        const double barHeight = std::clamp(height() - kScaleLabelRoom - 30, 60.0, 300.0);
        paintColourScale(painter, mView.model(), QPointF(6, kScaleLabelRoom + 10), barHeight);
    }

private:
    HeatmapView& mView;
};

HeatmapView::HeatmapView(std::shared_ptr<const plots::ResultData> results, QWidget* parent)
    : QWidget(parent), mData(std::move(results)) {
    setObjectName(QStringLiteral("heatmapView"));
    // The view opens ordered by herd, and the cell image is made once per order and reused for
    // every paint.
    mModel = plots::buildHeatmapModel(*mData, plots::OrderKind::ByHerd);
    mCells = heatmapCells(mModel);

    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Order:"), this));
    mOrderBox = new QComboBox(this);
    mOrderBox->setObjectName(QStringLiteral("heatmapOrder"));
    mOrderBox->addItem(QStringLiteral("By herd"), static_cast<int>(plots::OrderKind::ByHerd));
    mOrderBox->addItem(QStringLiteral("By clustering (average linkage)"),
                       static_cast<int>(plots::OrderKind::ByClustering));
    controls->addWidget(mOrderBox);
    controls->addSpacing(16);
    auto* zoomOut = new QPushButton(QStringLiteral("Zoom out"), this);
    auto* zoomIn = new QPushButton(QStringLiteral("Zoom in"), this);
    auto* fit = new QPushButton(QStringLiteral("Fit"), this);
    zoomOut->setObjectName(QStringLiteral("heatmapZoomOut"));
    zoomIn->setObjectName(QStringLiteral("heatmapZoomIn"));
    fit->setObjectName(QStringLiteral("heatmapFit"));
    for (QPushButton* b : {zoomOut, zoomIn, fit}) controls->addWidget(b);
    controls->addSpacing(16);
    auto* hint = new QLabel(
        QStringLiteral("%1 individuals; Ctrl+wheel and Ctrl+plus or minus zoom; a cell's tooltip tells its pair")
            .arg(mModel.size()),
        this);
    hint->setObjectName(QStringLiteral("heatmapHint"));
    hint->setWordWrap(true);  // in two lines where the window has been narrowed to the screen
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addWidget(hint, 1);
    layout->addLayout(controls);

    mScroll = new QScrollArea(this);
    mScroll->setObjectName(QStringLiteral("heatmapScroll"));
    mScroll->setBackgroundRole(QPalette::Base);
    mCanvas = new HeatmapCanvas(*this, mScroll);
    mCanvas->setObjectName(QStringLiteral("heatmapCanvas"));
    // The zoom starts at the cell size that heatmapGeometry picks for the model.
    mCanvas->cell = plots::heatmapGeometry(mModel).cell;
    mCanvas->resize(mCanvas->sizeHint());
    mScroll->setWidget(mCanvas);
    // The names kept in sight move with every scroll: the whole part in sight is painted again.
    for (QScrollBar* bar : {mScroll->horizontalScrollBar(), mScroll->verticalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, mCanvas, [this] { mCanvas->update(); });
    }
    auto* picture = new QHBoxLayout;
    picture->addWidget(mScroll, 1);
    mScale = new ColourScaleWidget(*this, this);
    mScale->setObjectName(QStringLiteral("heatmapScale"));
    picture->addWidget(mScale);
    layout->addLayout(picture, 1);

    connect(mOrderBox, &QComboBox::currentIndexChanged, this,
            [this] { setOrder(static_cast<plots::OrderKind>(mOrderBox->currentData().toInt())); });
    connect(zoomIn, &QPushButton::clicked, this, [this] { setZoom(zoom() * 1.25); });
    connect(zoomOut, &QPushButton::clicked, this, [this] { setZoom(zoom() * 0.8); });
    // Ctrl+= is Ctrl++ without Shift on most keyboards.
    const std::pair<QKeySequence, QPushButton*> keys[] = {{QKeySequence(QKeySequence::ZoomIn), zoomIn},
                                                          {QKeySequence(Qt::CTRL | Qt::Key_Equal), zoomIn},
                                                          {QKeySequence(QKeySequence::ZoomOut), zoomOut}};
    for (const auto& [key, button] : keys) {
        auto* shortcut = new QShortcut(key, this);
        // The shortcuts work whenever the focus is anywhere inside the view, not only on the
        // buttons.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
    zoomIn->setToolTip(QStringLiteral("Ctrl++"));
    zoomOut->setToolTip(QStringLiteral("Ctrl+-"));
    connect(fit, &QPushButton::clicked, this, [this] {
        // Fit divides the shorter side of the viewport, less 120, by the number of individuals: a
        // viewport of 800 by 620 with 50 individuals gives 500 / 50 = 10. An empty model divides
        // by 1, and setZoom clamps the result.
        const double room = std::min(mScroll->viewport()->width(), mScroll->viewport()->height()) - 120.0;
        setZoom(room / static_cast<double>(std::max<std::size_t>(mModel.size(), 1)));
    });
}

void HeatmapView::setOrder(plots::OrderKind kind) {
    // Picking the order already shown does nothing, which also ends the call the combo box makes
    // when its index is set below.
    if (kind == mModel.orderKind) return;
    // The marks belong to the model being rebuilt, so they are moved out and then back into the
    // new one.
    plots::MarkedPairs marked = std::move(mModel.marked);
    mModel = plots::buildHeatmapModel(*mData, kind);
    mModel.marked = std::move(marked);
    mCells = heatmapCells(mModel);
    const int index = mOrderBox->findData(static_cast<int>(kind));
    if (index != mOrderBox->currentIndex()) mOrderBox->setCurrentIndex(index);
    // The picture's size depends on the new model, for instance on whether it has merges and so a
    // tree band, so the canvas is resized.
    mCanvas->resize(mCanvas->sizeHint());
    mCanvas->update();
}

void HeatmapView::setMarkedPairs(plots::MarkedPairs marked) {
    if (marked == mModel.marked) return;
    // The cell image is not rebuilt, since marks are drawn over it; the size may still change with
    // the marks' legend.
    mModel.marked = std::move(marked);
    mCanvas->resize(mCanvas->sizeHint());
    mCanvas->update();
}

double HeatmapView::zoom() const { return mCanvas->cell; }

void HeatmapView::setZoom(double pixelsPerCell) {
    // Every zoom passes through this clamp: the wheel, the buttons, the keys and Fit.
    mCanvas->cell = std::clamp(pixelsPerCell, 0.1, 40.0);
    mCanvas->resize(mCanvas->sizeHint());
    mCanvas->update();
}

QWidget* HeatmapView::canvas() const { return mCanvas; }

// The centre of a cell in canvas coordinates at the current zoom, the point that cellAt maps back
// to that row and column.
QPoint HeatmapView::cellCentre(std::size_t row, std::size_t column) const {
    const QPointF origin = mCanvas->cellOrigin();
    return QPointF(origin.x() + mCanvas->cell * (static_cast<double>(column) + 0.5),
                   origin.y() + mCanvas->cell * (static_cast<double>(row) + 0.5))
        .toPoint();
}

QString HeatmapView::toolTipAt(QPoint point) const {
    const auto [row, column] = mCanvas->cellAt(point);
    if (row < 0) return QString();
    // Rows and columns are positions on screen; the order maps them to individuals before their
    // pair is described.
    return QString::fromStdString(plots::pairDescription(*mData, mModel.order[static_cast<std::size_t>(row)],
                                                         mModel.order[static_cast<std::size_t>(column)]));
}

void HeatmapView::paintOnScreen(QPainter& painter, double cell) const {
    paintHeatmap(painter, mModel, mCells, QPointF(0, 0), cell, false);
}

QSize HeatmapView::pictureSize() const {
    // Export sizes use the cell size that heatmapGeometry picks, not the zoom on screen.
    return heatmapPictureSize(mModel, plots::heatmapGeometry(mModel).cell).toSize();
}

std::string HeatmapView::pictureSvg(QSize size) const {
    // An empty size asks for the SVG picture at its natural size.
    if (size.isEmpty()) return plots::heatmapSvg(mModel);
    return plots::heatmapSvg(mModel, {static_cast<double>(size.width()), static_cast<double>(size.height())});
}

void HeatmapView::paintPicture(QPainter& painter, const QRect& target) const {
    const double cell = plots::heatmapGeometry(mModel).cell;
    const QSizeF natural = heatmapPictureSize(mModel, cell);
    painter.save();
    painter.fillRect(target, Qt::white);
    // One scale for both axes keeps cells square: a natural 400 by 500 drawn into 800 by 800 is
    // scaled by min(2, 1.6) = 1.6, leaving white to the right.
    const double scale = std::min(target.width() / natural.width(), target.height() / natural.height());
    painter.translate(target.topLeft());
    painter.scale(scale, scale);
    paintHeatmap(painter, mModel, mCells, QPointF(0, 0), cell);
    painter.restore();
}

}  // namespace kelvo::ui
