/*
 * Writes an ExportableView to a PNG, SVG or PDF file, chosen by the path's suffix. exportView
 * settles the size, opens a QSaveFile and has the view paint into a QImage, QSvgGenerator or
 * QPdfWriter. An SVG comes straight from pictureSvg() instead when the view gives one. The file is
 * committed only after every step succeeded. Views call beginPictureIn at the start of
 * paintPicture and restore the painter themselves.
 */
#include "ui/view_export.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <algorithm>

namespace kelvo::ui {

namespace {

QString shownPath(const QString& path) { return QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(path)); }

QString cannotWrite(const QString& path, const QString& cause) {
    return QStringLiteral("The picture was not written to %1: %2").arg(shownPath(path), cause);
}

}  // namespace

void beginPictureIn(QPainter& painter, const QRect& target, QSize natural) {
    painter.save();
    painter.fillRect(target, Qt::white);
    // The smaller ratio keeps the aspect, e.g. 720 x 328 into 1440 x 1000 scales by 2 and leaves
    // white below.
    const double scale = std::min(static_cast<double>(target.width()) / natural.width(),
                                  static_cast<double>(target.height()) / natural.height());
    painter.translate(target.topLeft());
    painter.scale(scale, scale);
}

QString exportFilter() { return QStringLiteral("PNG image (*.png);;SVG drawing (*.svg);;PDF document (*.pdf)"); }

QSize pixelsAt(QSize points, int dpi) {
    // Points are 1/72 inch, e.g. 720 x 328 points at 300 dpi give 3000 x 1367 pixels.
    return {qRound(points.width() * dpi / 72.0), qRound(points.height() * dpi / 72.0)};
}

QString exportView(const ExportableView& view, const QString& path, QSize size, int dpi) {
    // Kept apart because pictureSvg takes the size as asked, empty for its own, while size is
    // filled in below.
    const QSize asked = size;
    const QString ending = QFileInfo(path).suffix().toLower();
    // Only a PNG size is turned into pixels; SVG and PDF stay in points.
    if (size.isEmpty()) size = ending == QLatin1String("png") ? pixelsAt(view.pictureSize(), dpi) : view.pictureSize();
    if (ending != QLatin1String("png") && ending != QLatin1String("svg") && ending != QLatin1String("pdf")) {
        return cannotWrite(path, QStringLiteral("the name must end in .png, .svg or .pdf"));
    }
    // QSaveFile writes to a temporary file and replaces path only on commit(), so every early
    // return leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return cannotWrite(path, file.errorString());
    const QRect target(QPoint(0, 0), size);
    if (ending == QLatin1String("png")) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        // A failed allocation shows as a null image.
        if (image.isNull()) {
            return cannotWrite(path, QStringLiteral("a picture of %1 x %2 pixels does not fit into memory; choose a "
                                                    "lower resolution")
                                         .arg(size.width())
                                         .arg(size.height()));
        }
        // E.g. 300 dpi gives 11811 dots per metre.
        const int dotsPerMetre = qRound(dpi / 0.0254);
        image.setDotsPerMeterX(dotsPerMetre);
        image.setDotsPerMeterY(dotsPerMetre);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            view.paintPicture(painter, target);
        }
        QImageWriter writer(&file, "png");
        if (!writer.write(image)) return cannotWrite(path, writer.errorString());
    } else if (const std::string svg = ending == QLatin1String("svg") ? view.pictureSvg(asked) : std::string();
               !svg.empty()) {
        file.write(svg.data(), static_cast<qint64>(svg.size()));
    } else if (ending == QLatin1String("svg")) {
        QSvgGenerator generator;
        generator.setOutputDevice(&file);
        generator.setSize(size);
        generator.setViewBox(target);
        generator.setTitle(QFileInfo(path).completeBaseName());
        QPainter painter(&generator);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(target, Qt::white);
        view.paintPicture(painter, target);
    } else {
        QPdfWriter writer(&file);
        // At 72 dpi a point is one device unit, so the page is exactly size and target covers it.
        writer.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);
        writer.setCreator(QStringLiteral("Kelvo Association"));
        QPainter painter(&writer);
        painter.setRenderHint(QPainter::Antialiasing);
        view.paintPicture(painter, target);
    }
    // QSaveFile records write errors, which are caught here before commit.
    if (file.error() != QFileDevice::NoError) return cannotWrite(path, file.errorString());
    if (!file.commit()) return cannotWrite(path, file.errorString());
    return QString();
}

}  // namespace kelvo::ui
