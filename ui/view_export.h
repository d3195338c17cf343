#pragma once

#include <QSize>
#include <QString>
#include <string>

class QPainter;
class QRect;

namespace kelvo::ui {

/// A view of the results that can be drawn into a picture file.
class ExportableView {
public:
    virtual ~ExportableView() = default;
    /// The size the picture is drawn at when none is asked for, in points (1/72 inch): the
    /// page of a PDF file; a PNG file has as many pixels as its resolution gives.
    virtual QSize pictureSize() const = 0;
    /// Draws the whole view into `target`, on white.
    virtual void paintPicture(QPainter& painter, const QRect& target) const = 0;
    /// The picture as the SVG text the plots' writer gives for the view's model, shown at
    /// `size` (its own size when empty), so that an exported view and a run's plot agree;
    /// empty for a view that has no such picture, which is then drawn with paintPicture().
    virtual std::string pictureSvg(QSize /*size*/) const { return {}; }
};

/// Saves the painter, fills `target` white and scales the picture of size `natural` to fit
/// into it from its top left corner; the caller draws in the picture's own units and then
/// restores the painter.
void beginPictureIn(QPainter& painter, const QRect& target, QSize natural);

/// The resolution of a PNG file when none is chosen: fit for print.
inline constexpr int kDefaultPngDpi = 300;
/// The resolutions a PNG file may be written at, in dots per inch.
inline constexpr int kSmallestPngDpi = 36;
inline constexpr int kLargestPngDpi = 1200;

/// The pixels of a picture of `points` printed at `dpi` dots per inch.
QSize pixelsAt(QSize points, int dpi);

/// Writes the view as a PNG, SVG or PDF file, chosen by the ending of `path` (any other
/// ending is a fault), of `size` (or the view's own size when empty; for an SVG file of a
/// view with pictureSvg(), the size of that picture). A PNG file states `dpi` as its
/// resolution and, without a size asked for, has the pixels of the view's size at it.
/// The file is written whole or not at all. Returns an empty text, or the cause with the
/// file's name.
QString exportView(const ExportableView& view, const QString& path, QSize size = QSize(), int dpi = kDefaultPngDpi);

/// The endings exportView() takes, for a file dialog.
QString exportFilter();

}  // namespace kelvo::ui
