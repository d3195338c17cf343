/*
 * Shows a spin box of dots per inch for a PNG export and, under it, the pixel size and printed
 * size that a picture of mPoints (in points) would have at that resolution. Each change of the box
 * calls showSize, which rewrites the label from pixelsAt and the point size, so the label always
 * follows the box.
 */
#include "ui/png_resolution_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/view_export.h"

namespace kelvo::ui {

PngResolutionDialog::PngResolutionDialog(QSize points, int dpi, QWidget* parent) : QDialog(parent), mPoints(points) {
    setObjectName(QStringLiteral("pngResolutionDialog"));
    setWindowTitle(QStringLiteral("PNG Resolution"));
    mDpi = new QSpinBox(this);
    mDpi->setObjectName(QStringLiteral("spnDpi"));
    mDpi->setRange(kSmallestPngDpi, kLargestPngDpi);
    mDpi->setSingleStep(50);
    mDpi->setSuffix(QStringLiteral(" dots per inch"));
    // The range is set first so that QSpinBox clamps an offered dpi outside it to the nearest
    // bound.
    mDpi->setValue(dpi);
    mSize = new QLabel(this);
    mSize->setObjectName(QStringLiteral("lblPngSize"));
    auto* form = new QFormLayout;
    auto* label = new QLabel(QStringLiteral("&Resolution:"), this);
    label->setBuddy(mDpi);
    form->addRow(label, mDpi);
    form->addRow(QString(), mSize);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The constructor calls showSize once itself, because setValue ran before this connection and
    // so sent no signal to it.
    connect(mDpi, &QSpinBox::valueChanged, this, &PngResolutionDialog::showSize);
    showSize();
    mDpi->setFocus();
    // Selecting the whole value lets typed digits replace it rather than append to it.
    mDpi->selectAll();
}

int PngResolutionDialog::dpi() const { return mDpi->value(); }

QString PngResolutionDialog::sizeText() const { return mSize->text(); }

void PngResolutionDialog::showSize() {
    const QSize pixels = pixelsAt(mPoints, dpi());
    // A point is 1/72 inch and an inch is 2.54 cm, so the printed size does not depend on the dpi;
    // 288 points gives 288 × 0.03528 = 10.16, shown as "10.2".
    constexpr double kCmPerPoint = 2.54 / 72;
    mSize->setText(QStringLiteral("%1 x %2 pixels, %3 x %4 cm printed")
                       .arg(pixels.width())
                       .arg(pixels.height())
                       .arg(mPoints.width() * kCmPerPoint, 0, 'f', 1)
                       .arg(mPoints.height() * kCmPerPoint, 0, 'f', 1));
}

}  // namespace kelvo::ui
