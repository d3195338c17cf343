// Shows the splash screen as the program does and looks at the screen itself during the
// pause: run under an X server with a window manager, which maps a window some time after
// it is shown. Exits 0 when the splash screen was on the screen at every look, input given
// during the pause included.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ui/frm_splash.h"
#include "ui/resources.h"

using namespace kelvo;

namespace {

/// The mean colour of an image, red, green and blue from 0 to 255.
std::vector<double> meanColour(const QImage& image) {
    std::vector<double> sum(3, 0.0);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb pixel = rgb.pixel(x, y);
            sum[0] += qRed(pixel);
            sum[1] += qGreen(pixel);
            sum[2] += qBlue(pixel);
        }
    }
    const double count = std::max(1, rgb.width() * rgb.height());
    for (double& channel : sum) channel /= count;
    return sum;
}

double distance(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (std::size_t k = 0; k < a.size(); ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(d);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs an X server (QT_QPA_PLATFORM=xcb), not %s\n", qPrintable(app.platformName()));
        return 2;
    }
    ui::loadResources();
    ui::frmSplash splash;
    const std::vector<double> expected = meanColour(splash.grab().toImage());

    int failures = 0;
    int looks = 0;
    QElapsedTimer sinceShown;
    for (int at : {800, 1700, 2400}) {
        QTimer::singleShot(at, [&, at] {
            ++looks;
            QScreen* screen = QGuiApplication::primaryScreen();
            const QRect area = splash.frameGeometry();
            const QImage seen = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
            const double off = distance(meanColour(seen), expected);
            const bool onScreen = off < 20.0;
            std::printf(
                "%d ms after it was shown (timer at %d ms): the screen %s the splash screen (colour "
                "distance %.1f)\n",
                static_cast<int>(sinceShown.elapsed()), at, onScreen ? "shows" : "does not show", off);
            if (!onScreen) ++failures;
        });
    }
    // A key and a click given during the pause are dropped: the splash screen, which closes
    // on either once the program handles input, stays for the looks after them.
    QTimer::singleShot(1000, [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&splash, &key);
        QWidget* frame = splash.findChild<QWidget*>(QStringLiteral("Frame1"));
        const QPointF inside(10, 10);
        QMouseEvent click(QEvent::MouseButtonRelease, inside, frame->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(frame, &click);
    });
    bool ended = false;
    sinceShown.start();
    ui::showSplashScreen(splash, 2500, [&] {
        ended = true;
        QTimer::singleShot(0, &app, &QApplication::quit);
    });
    QTimer::singleShot(15000, &app, &QApplication::quit);
    QApplication::exec();
    if (!ended || looks != 3) {
        std::printf("the splash screen %s; the screen was looked at %d times, not 3\n", ended ? "ended" : "did not end",
                    looks);
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
