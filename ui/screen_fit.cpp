#include "ui/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace kelvo::ui {

QSize fitWithin(QSize wanted, QRect available) {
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
    window->setMinimumSize(window->minimumSizeHint().boundedTo(fitted));
    window->resize(fitted);
    if (fitted != wanted) {
        const QRect frame(QPoint(0, 0), fitted + kFrameRoom);
        window->move(QPoint(available.left() + std::max(0, (available.width() - frame.width()) / 2),
                            available.top() + std::max(0, (available.height() - frame.height()) / 2)));
    }
}

}  // namespace kelvo::ui
