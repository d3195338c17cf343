// The window program: the splash screen for two and a half seconds, then the main window.

#include <QApplication>

#include "ui/frm_association.h"
#include "ui/frm_splash.h"
#include "ui/resources.h"

using namespace kelvo;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::loadResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kelvo/kelvo.png")));

    auto* splash = new ui::frmSplash;
    splash->setAttribute(Qt::WA_DeleteOnClose);
    ui::showSplashScreen(*splash, 2500, [] {
        auto* window = new ui::frmAssociation;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
    });
    return QApplication::exec();
}
