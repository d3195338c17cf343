/*
 * Shows the association network of the result data as a scene of draggable nodes and weighted
 * edges, with a slider that hides edges below a minimum weight, zoom controls, a caption and a
 * legend. The constructor builds the model, places one NodeItem per node through a fitted frame,
 * then shows the edges at or above the first minimum weight. Edges are rebuilt from scratch
 * whenever the minimum weight or the marked pairs change. mEdgesOfNode maps each node to indices
 * shared by mEdgeItems and mShownEdges, so a dragged node, reported by NodeItem, moves only its
 * own lines. pictureSvg and paintPicture redraw the current state, including dragged positions,
 * for export.
 */
#include "ui/network_view.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "plots/colour_scale.h"
#include "plots/svg_writer.h"

namespace kelvo::ui {

namespace {

// Side of the square scene in scene units; the pictures use it too, so on-screen layout and
// exported layout share one frame.
constexpr double kSceneSize = 900;
// Slider resolution: value v stands for the weight maxWeight * v / 1000, e.g. maxWeight 0.8 and v
// 250 give 0.2.
constexpr int kSliderSteps = 1000;

QColor toQColor(plots::Rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

/// Zooms with Ctrl+wheel about the mouse.
class ZoomingView : public QGraphicsView {
public:
    using QGraphicsView::QGraphicsView;

protected:
    // Each Ctrl+wheel event zooms by one step, whatever its size: a positive vertical delta zooms
    // in by 1.25, and any other delta (zero included) zooms out by 0.8, its reciprocal, so
    // in-then-out restores the scale.
    void wheelEvent(QWheelEvent* event) override {
        if (!(event->modifiers() & Qt::ControlModifier)) {
            QGraphicsView::wheelEvent(event);
            return;
        }
        const double factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
        // Anchoring under the mouse keeps the scene point under the cursor fixed while scaling.
        setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        scale(factor, factor);
        event->accept();
    }
};

}  // namespace

/// A node that tells the view when it is dragged, so that its edges follow.
class NodeItem : public QGraphicsEllipseItem {
public:
    // The ellipse is centred on the item's position, so pos() is the node's centre; `index` is its
    // place in the view's mNodes and mEdgesOfNode.
    NodeItem(NetworkView& view, std::size_t index, double radius)
        : QGraphicsEllipseItem(-radius, -radius, 2 * radius, 2 * radius), mView(view), mIndex(index) {
        // Without ItemSendsGeometryChanges, itemChange never receives ItemPositionHasChanged and
        // edges would not follow a drag.
        setFlags(ItemIsMovable | ItemSendsGeometryChanges | ItemIsSelectable);
        setCursor(Qt::OpenHandCursor);
        // Z 1 keeps nodes above every edge: rebuildEdges gives edges z values of at most 0.5.
        setZValue(1);
    }

protected:
    // Fires on every position change, including the first setPos in the view's constructor;
    // nodeMoved ignores that call because mEdgesOfNode is still empty then.
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override {
        if (change == ItemPositionHasChanged) mView.nodeMoved(mIndex);
        return QGraphicsEllipseItem::itemChange(change, value);
    }

private:
    NetworkView& mView;
    std::size_t mIndex;
};

NetworkView::NetworkView(std::shared_ptr<const plots::ResultData> results, QWidget* parent)
    : QWidget(parent), mData(std::move(results)) {
    setObjectName(QStringLiteral("networkView"));
    mModel = plots::buildNetworkModel(*mData);

    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Hide weaker edges:"), this));
    mSlider = new QSlider(Qt::Horizontal, this);
    mSlider->setObjectName(QStringLiteral("networkSlider"));
    mSlider->setRange(0, kSliderSteps);
    mSlider->setMinimumWidth(220);
    controls->addWidget(mSlider, 1);
    mCaption = new QLabel(this);
    mCaption->setObjectName(QStringLiteral("networkCaption"));
    controls->addWidget(mCaption, 1);
    auto* zoomOut = new QPushButton(QStringLiteral("Zoom out"), this);
    auto* zoomIn = new QPushButton(QStringLiteral("Zoom in"), this);
    auto* fit = new QPushButton(QStringLiteral("Fit"), this);
    zoomOut->setObjectName(QStringLiteral("networkZoomOut"));
    zoomIn->setObjectName(QStringLiteral("networkZoomIn"));
    fit->setObjectName(QStringLiteral("networkFit"));
    for (QPushButton* b : {zoomOut, zoomIn, fit}) controls->addWidget(b);
    layout->addLayout(controls);

    mScene = new QGraphicsScene(this);
    mScene->setSceneRect(0, 0, kSceneSize, kSceneSize);
    mScene->setItemIndexMethod(QGraphicsScene::NoIndex);
    mView = new ZoomingView(mScene, this);
    mView->setObjectName(QStringLiteral("networkGraphics"));
    mView->setRenderHint(QPainter::Antialiasing);
    mView->setDragMode(QGraphicsView::ScrollHandDrag);
    mView->setBackgroundBrush(Qt::white);
    layout->addWidget(mView, 1);
    mLegend = new QLabel(this);
    mLegend->setObjectName(QStringLiteral("networkLegend"));
    mLegend->setWordWrap(true);
    mLegend->setTextFormat(Qt::RichText);
    layout->addWidget(mLegend);

    // Names are drawn only for up to 150 nodes, and the frame's margin is 50 rather than 30 to
    // leave them room; pictureSvg repeats this rule so both map layout positions identically.
    const bool labels = mModel.nodes.size() <= 150;
    const double radius = plots::nodeRadius(mModel.nodes.size());
    const plots::Frame frame = plots::fitFrame(mModel.nodes, kSceneSize, kSceneSize, labels ? 50 : 30);
    // On screen the names keep the size of the window's text at any zoom.
    const QFont labelFont = font();
    for (std::size_t i = 0; i < mModel.nodes.size(); ++i) {
        const plots::NetworkNode& node = mModel.nodes[i];
        // Ringed nodes are 1.35 times larger and outlined in black; others get a thin white
        // outline.
        const double r = node.ringed ? radius * 1.35 : radius;
        auto* item = new NodeItem(*this, i, r);
        item->setBrush(toQColor(plots::herdColour(node.herd)));
        item->setPen(node.ringed ? QPen(Qt::black, 2.0) : QPen(Qt::white, 0.8));
        const plots::Point at = frame.map(node.position);
        item->setPos(at.x, at.y);
        QString tip = QString::fromStdString(node.label);
        if (node.isTemplate) tip += QStringLiteral(" (template)");
        // `herd` indexes the templates, and the template entry indexes the names, giving the name
        // of the herd's template.
        tip +=
            node.herd >= 0
                ? QStringLiteral("\nin the herd of %1")
                      .arg(QString::fromStdString(mData->names[mData->templates[static_cast<std::size_t>(node.herd)]]))
                : QStringLiteral("\nin no herd");
        item->setToolTip(tip);
        if (labels) {
            auto* text = new QGraphicsSimpleTextItem(QString::fromStdString(node.label), item);
            QFont nameFont = labelFont;
            nameFont.setBold(node.ringed);
            text->setFont(nameFont);
            // Ignoring transformations keeps the name's pixel size at any zoom; it sits r + 2 to
            // the right of the centre, and the translate raises it by half its height so it is
            // centred vertically.
            text->setFlag(QGraphicsItem::ItemIgnoresTransformations);
            text->setPos(r + 2, 0);
            text->setTransform(QTransform::fromTranslate(2, -text->boundingRect().height() / 2));
            mLabels.push_back(text);
        }
        mScene->addItem(item);
        mNodes.push_back(item);
    }
    // Sized only after every node is placed, so the setPos calls above are ignored by nodeMoved.
    mEdgesOfNode.resize(mModel.nodes.size());

    // -1 cannot equal any clamped weight, so the next call never returns early and always builds
    // the edges and caption, even when the first weight is 0.
    mMinimumWeight = -1;
    setMinimumWeight(mModel.firstMinimumWeight());
    updateLegend();
    connect(mSlider, &QSlider::valueChanged, this,
            [this](int value) { setMinimumWeight(mModel.maxWeight * value / kSliderSteps); });
    connect(zoomIn, &QPushButton::clicked, this, [this] { mView->scale(1.25, 1.25); });
    connect(zoomOut, &QPushButton::clicked, this, [this] { mView->scale(0.8, 0.8); });
    // Fits every item, names included, with a 10-unit margin, unlike the first fit in showEvent,
    // which uses the whole scene square.
    connect(fit, &QPushButton::clicked, this,
            [this] { mView->fitInView(mScene->itemsBoundingRect().adjusted(-10, -10, 10, 10), Qt::KeepAspectRatio); });
}

NetworkView::~NetworkView() {
    // The scene's items go first, while the view they report to is whole.
    for (NodeItem* node : mNodes) node->setFlag(QGraphicsItem::ItemSendsGeometryChanges, false);
}

// The first fit waits for the first show, when the view has its real size; later shows keep the
// user's zoom and scroll.
void NetworkView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (mFitted) return;
    mFitted = true;
    mView->fitInView(QRectF(0, 0, kSceneSize, kSceneSize), Qt::KeepAspectRatio);
}

void NetworkView::setMinimumWeight(double weight) {
    if (weight == mMinimumWeight) return;
    // Negative weights are clamped to 0 after the comparison above.
    mMinimumWeight = std::max(0.0, weight);
    // The blocker stops the slider's valueChanged from calling back here with the rounded weight;
    // e.g. weight 0.2 with maxWeight 0.8 sets the slider to 250 without re-entry.
    const QSignalBlocker block(mSlider);
    mSlider->setValue(
        mModel.maxWeight > 0 ? static_cast<int>(std::lround(mMinimumWeight / mModel.maxWeight * kSliderSteps)) : 0);
    rebuildEdges();
    updateCaption();
}

// Deletes every line and recreates those shown; mEdgeItems, mShownEdges and mEdgesOfNode are
// rebuilt together, so the index of a line is the same in all three.
void NetworkView::rebuildEdges() {
    for (QGraphicsLineItem* item : mEdgeItems) delete item;
    mEdgeItems.clear();
    mShownEdges.clear();
    for (auto& list : mEdgesOfNode) list.clear();
    for (std::size_t e = 0; e < mModel.edges.size(); ++e) {
        const plots::NetworkEdge& edge = mModel.edges[e];
        // The loop stops at the first edge not shown, so it relies on the model's edges being
        // ordered heaviest first.
        if (!plots::NetworkModel::shown(edge, mMinimumWeight)) break;  // heaviest first
        // Share of the heaviest edge, from 0 to 1; with a maximum of 0 every edge counts as full
        // strength.
        const double share = mModel.maxWeight > 0 ? edge.weight / mModel.maxWeight : 1;
        auto* line = new QGraphicsLineItem(QLineF(mNodes[edge.a]->pos(), mNodes[edge.b]->pos()));
        if (mModel.marked.contains(mModel.nodes[edge.a].individual, mModel.nodes[edge.b].individual)) {
            QColor colour = toQColor(plots::kMarkColour);
            colour.setAlphaF(0.9F);
            // Marked edges are 2 to 5 units wide, and their z from -0.5 to 0.5 keeps them above
            // every unmarked edge.
            line->setPen(QPen(colour, 2 + 3 * share, Qt::SolidLine, Qt::RoundCap));
            line->setZValue(share - 0.5);  // over the unmarked edges
        } else {
            QColor colour(0x3c, 0x3c, 0x3c);
            // For an unmarked edge of share 0.5: alpha 0.42, width 2.2, z -1.5; the z range -2 to
            // -1 stays below marked edges and nodes.
            colour.setAlphaF(static_cast<float>(0.12 + 0.6 * share));
            line->setPen(QPen(colour, 0.4 + 3.6 * share, Qt::SolidLine, Qt::RoundCap));
            line->setZValue(share - 2);  // stronger edges over weaker ones, all under the nodes
        }
        mScene->addItem(line);
        mEdgesOfNode[edge.a].push_back(mEdgeItems.size());
        mEdgesOfNode[edge.b].push_back(mEdgeItems.size());
        mEdgeItems.push_back(line);
        mShownEdges.push_back(e);
    }
}

// Equal pairs change nothing; otherwise edges are rebuilt for their colours and the legend for the
// marked entry.
void NetworkView::setMarkedPairs(plots::MarkedPairs marked) {
    if (marked == mModel.marked) return;
    mModel.marked = std::move(marked);
    rebuildEdges();
    updateLegend();
}

// Only edges currently shown are reported, as node-index pairs in heaviest-first order.
std::vector<std::pair<std::size_t, std::size_t>> NetworkView::markedEdges() const {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t e : mShownEdges) {
        const plots::NetworkEdge& edge = mModel.edges[e];
        if (mModel.marked.contains(mModel.nodes[edge.a].individual, mModel.nodes[edge.b].individual)) {
            pairs.emplace_back(edge.a, edge.b);
        }
    }
    return pairs;
}

void NetworkView::updateLegend() {
    const auto swatch = [](const QString& colour, const QString& glyph, const QString& text) {
        return QStringLiteral("<span style=\"color:%1\"><b>%2</b></span>&nbsp;%3").arg(colour, glyph, text);
    };
    QStringList entries;
    entries << (mModel.ringsTemplates() ? swatch(QStringLiteral("#000000"), QStringLiteral("&#9711;"),
                                                 QStringLiteral("template (ringed in black)"))
                                        : QStringLiteral("every individual is a template"))
            << swatch(QString::fromStdString(plots::hexColour(plots::herdColour(-1))), QStringLiteral("&#9679;"),
                      QStringLiteral("in no herd"))
            << QStringLiteral("other colours: the first herd an individual belongs to")
            << QStringLiteral("edges: thicker and darker, stronger");
    if (!mModel.marked.empty()) {
        entries << QStringLiteral("<span style=\"color:%1\"><b>&#8212;&#8212;</b></span>&nbsp;%2")
                       .arg(QString::fromStdString(plots::hexColour(plots::kMarkColour)),
                            QString::fromStdString(mModel.marked.meaning).toHtmlEscaped());
    }
    mLegend->setText(entries.join(QStringLiteral("&nbsp;&nbsp;&nbsp; ")));
}

void NetworkView::updateCaption() {
    // SRI weights get three decimals and mean percents one, in the caption's "edges of ... and
    // above: shown of total".
    const int decimals = mModel.measure == plots::Measure::Sri ? 3 : 1;
    const QString measure =
        mModel.measure == plots::Measure::Sri ? QStringLiteral("SRI") : QStringLiteral("mean percent");
    mCaption->setText(QStringLiteral("edges of %1 %2 and above: %3 of %4")
                          .arg(measure, QString::fromStdString(plots::fixedText(mMinimumWeight, decimals)))
                          .arg(mShownEdges.size())
                          .arg(mModel.edges.size()));
}

void NetworkView::nodeMoved(std::size_t node) {
    // Guards the calls made while the constructor places nodes, before mEdgesOfNode is sized.
    if (node >= mEdgesOfNode.size()) return;
    for (std::size_t shown : mEdgesOfNode[node]) {
        const plots::NetworkEdge& edge = mModel.edges[mShownEdges[shown]];
        // Each line is redrawn between the current centres of both its nodes, so either end may be
        // the dragged one.
        mEdgeItems[shown]->setLine(QLineF(mNodes[edge.a]->pos(), mNodes[edge.b]->pos()));
    }
}

std::vector<std::pair<std::size_t, std::size_t>> NetworkView::shownEdges() const {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t e : mShownEdges) pairs.emplace_back(mModel.edges[e].a, mModel.edges[e].b);
    return pairs;
}

// No bounds check: `node` must be below the number of nodes.
QPointF NetworkView::nodePosition(std::size_t node) const { return mNodes[node]->pos(); }

QSize NetworkView::pictureSize() const {
    // 900 wide; 40 more units of height hold the title and legend row, plus kMarkLegendRoom for
    // the marked-pairs line.
    return QSize(static_cast<int>(kSceneSize),
                 static_cast<int>(kSceneSize + 40 + (mModel.marked.empty() ? 0 : plots::kMarkLegendRoom)));
}

std::string NetworkView::pictureSvg(QSize size) const {
    plots::NetworkModel model = mModel;
    const plots::Frame frame =
        plots::fitFrame(mModel.nodes, kSceneSize, kSceneSize, mModel.nodes.size() <= 150 ? 50 : 30);
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        // A node not dragged keeps its layout position exactly.
        const plots::Point laid = frame.map(mModel.nodes[i].position);
        const QPointF at = mNodes[i]->pos();
        // An undragged node is compared exactly and skipped, so its position is not passed back
        // through the frame's inverse and altered by rounding.
        if (at == QPointF(laid.x, laid.y)) continue;
        // Inverts the frame's offset and scale, turning a dragged scene position back into layout
        // coordinates for networkSvg.
        model.nodes[i].position = {(at.x() - frame.offsetX) / frame.scale, (at.y() - frame.offsetY) / frame.scale};
    }
    const plots::ShownSize shown{static_cast<double>(size.width()), static_cast<double>(size.height())};
    // An empty size leaves the displayed size at networkSvg's default.
    return plots::networkSvg(model, mMinimumWeight, size.isEmpty() ? plots::ShownSize() : shown);
}

void NetworkView::paintPicture(QPainter& painter, const QRect& target) const {
    painter.save();
    painter.fillRect(target, Qt::white);
    const QSize natural = pictureSize();
    // One scale fits both the 900-unit width and the natural height, keeping the aspect ratio;
    // e.g. a 450 by 470 target on a 940-unit height gives 0.5.
    const double scale = std::min(target.width() / kSceneSize, target.height() / static_cast<double>(natural.height()));
    painter.translate(target.topLeft());
    painter.scale(scale, scale);
    QFont title(QStringLiteral("Liberation Sans"));
    title.setPixelSize(13);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(10, 18), mCaption->text().prepend(QStringLiteral("Association network: ")));
    // The names as the plots' picture draws them, at its size rather than the screen's.
    for (QGraphicsSimpleTextItem* label : mLabels) label->setVisible(false);
    // The scene is drawn 20 units down, below the title line.
    mScene->render(&painter, QRectF(0, 20, kSceneSize, kSceneSize), QRectF(0, 0, kSceneSize, kSceneSize));
    for (QGraphicsSimpleTextItem* label : mLabels) label->setVisible(true);
    QFont nameFont(QStringLiteral("Liberation Sans"));
    nameFont.setPixelSize(9);
    for (QGraphicsSimpleTextItem* label : mLabels) {
        const auto* node = static_cast<const QGraphicsEllipseItem*>(label->parentItem());
        nameFont.setBold(label->font().bold());
        painter.setFont(nameFont);
        // Each name is drawn half the node's width plus 2 right of its centre, 20 down for the
        // scene's shift and 3.5 more to sit about level with the centre.
        painter.drawText(node->pos() + QPointF(node->rect().width() / 2 + 2, 20 + 3.5), label->text());
    }
    const double radius = plots::nodeRadius(mModel.nodes.size());
    QFont legend(QStringLiteral("Liberation Sans"));
    legend.setPixelSize(11);
    painter.setFont(legend);
    // The legend row lies 26 units below the scene's bottom, within the 40 units pictureSize adds.
    const double y = kSceneSize + 26;
    if (mModel.ringsTemplates()) {
        painter.setPen(QPen(Qt::black, 2.0));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(24, y - 4), radius * 1.35, radius * 1.35);
        painter.drawText(QPointF(44, y), QStringLiteral("template"));
    } else {
        painter.setPen(Qt::black);
        painter.drawText(QPointF(10, y), QStringLiteral("all templates"));
    }
    painter.setPen(QPen(Qt::white, 0.8));
    painter.setBrush(toQColor(plots::herdColour(-1)));
    painter.drawEllipse(QPointF(124, y - 4), radius, radius);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(140, y), QStringLiteral("in no herd"));
    painter.drawText(QPointF(230, y), QStringLiteral("other colours: the first herd an individual belongs to"));
    if (!mModel.marked.empty()) {
        QColor mark = toQColor(plots::kMarkColour);
        mark.setAlphaF(0.9F);
        painter.setPen(QPen(mark, 3));
        painter.drawLine(QPointF(14, y + 14), QPointF(34, y + 14));
        painter.setPen(Qt::black);
        painter.drawText(QPointF(44, y + 18), QString::fromStdString(mModel.marked.meaning));
    }
    painter.restore();
}

}  // namespace kelvo::ui
