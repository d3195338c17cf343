#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "plots/heatmap_model.h"
#include "ui/view_export.h"

class QComboBox;
class QScrollArea;

namespace kelvo::ui {

class HeatmapCanvas;

/// The heatmap tab: the ordering to choose, zoom buttons and the zoomable picture, whose
/// cells tell their pair in a tooltip.
class HeatmapView : public QWidget, public ExportableView {
    Q_OBJECT
public:
    HeatmapView(std::shared_ptr<const plots::ResultData> results, QWidget* parent = nullptr);

    const plots::HeatmapModel& model() const { return mModel; }
    void setOrder(plots::OrderKind kind);
    /// Outlines the cells of these pairs, in every order, until other pairs are marked.
    void setMarkedPairs(plots::MarkedPairs marked);
    const plots::MarkedPairs& markedPairs() const { return mModel.marked; }
    /// Pixels per cell on screen.
    double zoom() const;
    void setZoom(double pixelsPerCell);
    /// The tooltip of the cell under `point` of the picture widget; empty outside the cells.
    QString toolTipAt(QPoint point) const;
    /// The middle of a cell in the picture widget.
    QPoint cellCentre(std::size_t row, std::size_t column) const;
    QWidget* canvas() const;
    /// The colour scale beside the scrolled picture.
    QWidget* scale() const { return mScale; }
    void paintOnScreen(QPainter& painter, double cell) const;

    QSize pictureSize() const override;
    void paintPicture(QPainter& painter, const QRect& target) const override;
    std::string pictureSvg(QSize size) const override;

private:
    std::shared_ptr<const plots::ResultData> mData;
    plots::HeatmapModel mModel;
    QImage mCells;
    QComboBox* mOrderBox = nullptr;
    QScrollArea* mScroll = nullptr;
    HeatmapCanvas* mCanvas = nullptr;
    QWidget* mScale = nullptr;
};

/// Draws a heatmap: the cells (one pixel per cell in `cells`) into a square of `cell`
/// units a side each, labels when the cells are large enough, the herd boundaries (see
/// plots::herdDividers(); none where cells are under 2 pixels of the device) and, with
/// `withScale`, the colour scale. `origin` is the top left of the whole picture.
void paintHeatmap(QPainter& painter, const plots::HeatmapModel& model, const QImage& cells, QPointF origin, double cell,
                  bool withScale = true);
/// The size paintHeatmap() takes for cells of `cell` units.
QSizeF heatmapPictureSize(const plots::HeatmapModel& model, double cell, bool withScale = true);
/// Draws the colour scale: its label above `topLeft`, the bar of `barHeight` from it down
/// and the numbers at its right, within 90 units of width.
void paintColourScale(QPainter& painter, const plots::HeatmapModel& model, QPointF topLeft, double barHeight);
/// The image of a model's cells, one pixel each, in the colours of the scale.
QImage heatmapCells(const plots::HeatmapModel& model);

}  // namespace kelvo::ui
