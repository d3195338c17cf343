#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace kelvo::ui {

/// Room kept beside a window for its frame and title bar, which the window's own size
/// leaves out.
inline constexpr QSize kFrameRoom{16, 48};

/// `wanted`, made no larger than `available` less the room of a frame.
QSize fitWithin(QSize wanted, QRect available);

/// Sizes the window `window` to `wanted` fitted to the available area of the screen it
/// opens on (its parent's, else the primary one): at a large scale factor or on a small
/// screen it shrinks, its minimum size giving way, and is placed within that area, over
/// the middle of its parent's window when that is shown, else in the area's middle.
void sizeToScreen(QWidget* window, QSize wanted);

}  // namespace kelvo::ui
