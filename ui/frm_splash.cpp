/*
 * Builds the splash screen, a fixed-size frameless window whose frame holds a photograph with
 * white labels laid over it, and runs it for a timed pause. The constructor places each label from
 * positions that pixels() converts. showSplashScreen installs an application-wide filter that
 * swallows input and starts the pause at the first paint, or after the longest wait. When the
 * pause ends it removes the filter, calls the follow-up and closes the window.
 */
#include "ui/frm_splash.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>
#include <memory>

#include "ui/resources.h"
#include "ui/twips.h"
#include "ui/version.h"

namespace kelvo::ui {

namespace {

// Makes a white, transparent label sized to its text and placed at (left, top). With
// rightEdgeTwips given, left is ignored and the label is moved so that its right edge sits there;
// this needs the size taken first, so a longer text grows leftwards.
QLabel* whiteLabel(QWidget* parent, const char* name, const QString& text, int left, int top, double points, bool bold,
                   Qt::Alignment alignment, int rightEdgeTwips = -1) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(alignment);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->adjustSize();  // sized to its text
    int x = pixels(left);
    if (rightEdgeTwips >= 0) x = pixels(rightEdgeTwips) - label->width();  // right-aligned: the right edge stays
    label->move(x, pixels(top));
    return label;
}

}  // namespace

QString versionText(int major, int minor, int revision) {
    return QStringLiteral("Version %1.%2.%3").arg(major).arg(minor).arg(revision);
}

// Gives the three kernels it knows their usual names; on any other kernel the system's own product
// name is shown.
QString platformName() {
    QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux")) return QStringLiteral("Linux");
    if (kernel == QLatin1String("winnt")) return QStringLiteral("Windows");
    if (kernel == QLatin1String("darwin")) return QStringLiteral("macOS");
    return QSysInfo::prettyProductName();
}

frmSplash::frmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    loadResources();
    setObjectName(QStringLiteral("frmSplash"));
    setFixedSize(pixels(9825), pixels(4890));

    mFrame1 = new QFrame(this);
    mFrame1->setObjectName(QStringLiteral("Frame1"));
    mFrame1->setGeometry(0, 0, pixels(9825), pixels(4875));
    mFrame1->setFrameShape(QFrame::Box);
    // The splash screen watches the frame's events, so a click released on the photograph closes
    // it.
    mFrame1->installEventFilter(this);

    auto* imgLogo = new QLabel(mFrame1);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    QPixmap photo(QStringLiteral(":/kelvo/splash.jpg"));
    imgLogo->setPixmap(photo);
    imgLogo->setGeometry(pixels(120), pixels(240), photo.width(), photo.height());  // natural size

    whiteLabel(mFrame1, "lblProductName", QStringLiteral("Kelvo Software"), 840, 480, 32.25, true, Qt::AlignLeft);
    whiteLabel(mFrame1, "lblCompanyProduct", QStringLiteral("by the Kelvo team"), 840, 1200, 18, true, Qt::AlignLeft);
    whiteLabel(mFrame1, "lblPlatform", QStringLiteral("Platform: ") + platformName(), 4425, 2880, 15.75, true,
               Qt::AlignRight, 4425 + 3390);
    mLblVersion = whiteLabel(mFrame1, "lblVersion", QStringLiteral("Version"), 6720, 3240, 12, true, Qt::AlignRight);
    // The version label shows the program's version numbers.
    mLblVersion->setText(versionText(kVersionMajor, kVersionMinor, kVersionRevision));
    // The real text changes the width, so the label is sized again and moved so that its right
    // edge stays at 6720 + 885.
    mLblVersion->adjustSize();
    mLblVersion->move(pixels(6720 + 885) - mLblVersion->width(), pixels(3240));
    whiteLabel(mFrame1, "lblPhoto", QStringLiteral("Photo by Sergey Nazarov"), 8040, 360, 6.75, false, Qt::AlignLeft,
               9720);

    // The window is centred in the primary screen's free area; without a primary screen it stays
    // where it was placed by default.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void frmSplash::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // firstPainted fires once only, however often the window is repainted afterwards.
    if (mPainted) return;
    mPainted = true;
    emit firstPainted();
}

namespace {

/// Drops keyboard and mouse input meant for any window of the program while it lives.
class InputBlocker : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true consumes the event, so no widget sees these kinds of input; every other event
    // passes on.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
            case QEvent::ContextMenu: return true;
            default: return false;
        }
    }
};

}  // namespace

void showSplashScreen(frmSplash& splash, int pause, std::function<void()> then, int longestWait) {
    // The blocker and the timer are children of the splash screen and go with it, while the filter
    // on the application sees events meant for every window.
    auto* blocker = new InputBlocker(&splash);
    qApp->installEventFilter(blocker);
    auto* pauseTimer = new QTimer(&splash);
    pauseTimer->setSingleShot(true);
    QObject::connect(pauseTimer, &QTimer::timeout, &splash, [&splash, blocker, then = std::move(then)] {
        qApp->removeEventFilter(blocker);
        // What follows is shown first, so that the program never has no window open.
        if (then) then();
        splash.close();
    });
    // Whichever comes first, the first paint or the longest wait, starts the pause; the other then
    // does nothing. With pause 2000 and longestWait 5000, a paint at 300 ms closes the screen at
    // 2300 ms, and with no paint it closes at 7000 ms.
    auto started = std::make_shared<bool>(false);
    auto startPause = [pauseTimer, pause, started] {
        if (*started) return;
        *started = true;
        pauseTimer->start(pause);
    };
    QObject::connect(&splash, &frmSplash::firstPainted, pauseTimer, startPause);
    QTimer::singleShot(longestWait, pauseTimer, startPause);
    splash.show();
}

void frmSplash::keyPressEvent(QKeyEvent* event) {
    // Keys with no text, such as Shift alone, leave it open; while the blocker is installed no key
    // press gets here.
    if (!event->text().isEmpty()) close();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
    // The event is not consumed: the frame still gets it.
    if (watched == mFrame1 && event->type() == QEvent::MouseButtonRelease) close();
    return QWidget::eventFilter(watched, event);
}

}  // namespace kelvo::ui
