#pragma once

#include <QGraphicsView>
#include <QWidget>
#include <memory>
#include <vector>

#include "plots/network_model.h"
#include "ui/view_export.h"

class QGraphicsScene;
class QGraphicsSimpleTextItem;
class QLabel;
class QSlider;

namespace kelvo::ui {

class NodeItem;

/// The network tab: the individuals as nodes coloured by herd (templates ringed in black),
/// edges as thick and dark as they are strong, a slider that hides the weaker edges, zoom
/// (Ctrl+wheel and buttons), and nodes that can be dragged.
class NetworkView : public QWidget, public ExportableView {
    Q_OBJECT
public:
    NetworkView(std::shared_ptr<const plots::ResultData> results, QWidget* parent = nullptr);
    ~NetworkView() override;

    const plots::NetworkModel& model() const { return mModel; }
    /// Edges lighter than this are hidden; the slider's value.
    double minimumWeight() const { return mMinimumWeight; }
    void setMinimumWeight(double weight);
    /// Draws the edges of these pairs in the mark colour, with a legend entry, until other
    /// pairs are marked.
    void setMarkedPairs(plots::MarkedPairs marked);
    const plots::MarkedPairs& markedPairs() const { return mModel.marked; }
    /// The shown edges drawn as marked, as node index pairs.
    std::vector<std::pair<std::size_t, std::size_t>> markedEdges() const;
    /// The edges drawn now, as node index pairs, heaviest first.
    std::vector<std::pair<std::size_t, std::size_t>> shownEdges() const;
    /// Where node `node` stands in the scene.
    QPointF nodePosition(std::size_t node) const;
    QGraphicsView* graphicsView() const { return mView; }
    QSlider* slider() const { return mSlider; }
    /// The names of the nodes on screen; none above 150 nodes.
    const std::vector<QGraphicsSimpleTextItem*>& labels() const { return mLabels; }

    QSize pictureSize() const override;
    void paintPicture(QPainter& painter, const QRect& target) const override;
    /// The shown edges, and the nodes where they stand, dragged ones too.
    std::string pictureSvg(QSize size) const override;

    /// Called by a node when it is dragged.
    void nodeMoved(std::size_t node);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildEdges();
    void updateCaption();
    void updateLegend();

    std::shared_ptr<const plots::ResultData> mData;
    plots::NetworkModel mModel;
    double mMinimumWeight = 0;
    QGraphicsScene* mScene = nullptr;
    QGraphicsView* mView = nullptr;
    QSlider* mSlider = nullptr;
    QLabel* mCaption = nullptr;
    QLabel* mLegend = nullptr;
    bool mFitted = false;
    std::vector<NodeItem*> mNodes;
    std::vector<QGraphicsSimpleTextItem*> mLabels;       ///< of the nodes, when they are named
    std::vector<QGraphicsLineItem*> mEdgeItems;          // parallel to mShownEdges
    std::vector<std::size_t> mShownEdges;                // indices into mModel.edges
    std::vector<std::vector<std::size_t>> mEdgesOfNode;  // indices into mShownEdges
};

}  // namespace kelvo::ui
