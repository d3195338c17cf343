#pragma once

#include <QDialog>
#include <QSize>

class QLabel;
class QSpinBox;

namespace kelvo::ui {

/// Asks for the resolution of a PNG file, in dots per inch, and tells the pixels and the
/// printed size it gives a picture of a size in points.
class PngResolutionDialog : public QDialog {
    Q_OBJECT
public:
    PngResolutionDialog(QSize points, int dpi, QWidget* parent = nullptr);

    int dpi() const;
    QSpinBox* dpiBox() const { return mDpi; }
    /// "1192 x 983 pixels, 10.1 x 8.3 cm printed".
    QString sizeText() const;

private:
    void showSize();

    QSize mPoints;
    QSpinBox* mDpi = nullptr;
    QLabel* mSize = nullptr;
};

}  // namespace kelvo::ui
