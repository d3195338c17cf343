/*
 * Fits a window's size to the available area of its screen and, when the window had to shrink,
 * moves it inside that area. fitWithin caps the wanted size at the area less kFrameRoom.
 * sizeToScreen lowers the minimum size so the resize can hold, then centres the framed window over
 * its visible parent window or over the area.
 */
#include "ui/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace kelvo::ui {

QSize fitWithin(QSize wanted, QRect available) {
    // The size is never below 1×1; an area of 1280×720 gives room for 1264×672, so a wanted size
    // of 1000×800 becomes 1000×672.
    const QSize room = (available.size() - kFrameRoom).expandedTo(QSize(1, 1));
    return wanted.boundedTo(room);
}

void sizeToScreen(QWidget* window, QSize wanted) {
    const QScreen* screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        window->resize(wanted);
        return;
    }
    const QRect available = screen->availableGeometry();
    const QSize fitted = fitWithin(wanted, available);
    // A minimum size hint larger than the fitted size would block the resize.
    window->setMinimumSize(window->minimumSizeHint().boundedTo(fitted));
    window->resize(fitted);
    if (fitted != wanted) {
        // Over the middle of the parent's window as a dialog opens, kept on the screen.
        const QWidget* parent = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
        const QPoint middle =
            parent != nullptr && parent->isVisible() ? parent->frameGeometry().center() : available.center();
        const QSize frame = fitted + kFrameRoom;
        const int x = std::clamp(middle.x() - frame.width() / 2, available.left(),
                                 std::max(available.left(), available.right() + 1 - frame.width()));
        const int y = std::clamp(middle.y() - frame.height() / 2, available.top(),
                                 std::max(available.top(), available.bottom() + 1 - frame.height()));
        window->move(QPoint(x, y));
    }
}

}  // namespace kelvo::ui
