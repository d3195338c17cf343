#pragma once

#include <QString>
#include <QWidget>

class QFrame;
class QLabel;

namespace ui {

/// "Version " followed by the version numbers, each in plain decimal form.
QString versionText(int major, int minor, int revision);

/// The splash screen: a photograph with the product's name, author, platform and
/// version laid on it in white. No title bar and no taskbar button; centred.
class frmSplash : public QWidget {
    Q_OBJECT
public:
    explicit frmSplash(QWidget* parent = nullptr);

    QLabel* versionLabel() const { return mLblVersion; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFrame* mFrame1 = nullptr;
    QLabel* mLblVersion = nullptr;
};

/// The system the program runs on, as the platform label names it.
QString platformName();

}  // namespace ui
