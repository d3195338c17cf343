#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;

namespace kelvo::ui {

/// "Version " followed by the version numbers, each in plain decimal form.
QString versionText(int major, int minor, int revision);

/// The splash screen: a photograph with the product's name, author, platform and
/// version laid on it in white. No title bar and no taskbar button; centred.
class frmSplash : public QWidget {
    Q_OBJECT
public:
    explicit frmSplash(QWidget* parent = nullptr);

    QLabel* versionLabel() const { return mLblVersion; }
    /// Whether the splash screen has been painted since it was shown.
    bool painted() const { return mPainted; }

signals:
    /// The splash screen was painted for the first time.
    void firstPainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFrame* mFrame1 = nullptr;
    QLabel* mLblVersion = nullptr;
    bool mPainted = false;
};

/// Shows the splash screen and keeps it on the screen for `pause` milliseconds from the
/// moment it is first painted (a window manager maps a window some time after it is
/// shown; after `longestWait` milliseconds without a paint the pause starts anyway), then
/// closes it and calls `then`. The program's own event loop runs throughout, so the
/// screen is painted, and repainted when uncovered; keys and clicks given during the pause
/// are dropped, not handled.
void showSplashScreen(frmSplash& splash, int pause, std::function<void()> then, int longestWait = 5000);

/// The system the program runs on, as the platform label names it.
QString platformName();

}  // namespace kelvo::ui
