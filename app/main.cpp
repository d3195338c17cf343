// The window program: the splash screen for two and a half seconds, then the main window.

#include <QApplication>
#include <QThread>

#include "frm_association.h"
#include "frm_splash.h"
#include "resources.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::loadResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kelvo/kelvo.png")));

    auto* splash = new ui::frmSplash;
    splash->show();
    splash->repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);  // drawn before the pause
    // The pause blocks the thread on purpose: input given now is not handled.
    QThread::msleep(2500);
    splash->close();
    delete splash;

    auto* window = new ui::frmAssociation;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return QApplication::exec();
}
