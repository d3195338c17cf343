// Takes the pictures of the window and the splash screen shown in the README:
//   xvfb-run -s "-screen 0 1024x768x24" build/tools/kelvo_screenshots SAMPLE.csv OUTPUT_FOLDER
// It runs the sample study through the window in Verbose mode and saves
// main-window.png (after the run) and splash.png into OUTPUT_FOLDER.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ui/frm_association.h"
#include "ui/frm_splash.h"
#include "ui/resources.h"

using namespace kelvo;

namespace {

class ScriptedWindow : public ui::frmAssociation {
public:
    QString file;

protected:
    QString chooseInputFile() override { return file; }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::loadResources();
    if (argc != 3) {
        qWarning("usage: kelvo_screenshots SAMPLE.csv OUTPUT_FOLDER");
        return 2;
    }
    const QString sample = QString::fromLocal8Bit(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));

    ui::frmSplash splash;
    splash.show();
    if (!QTest::qWaitForWindowExposed(&splash)) return 1;
    QTest::qWait(200);
    if (!splash.grab().save(out.filePath(QStringLiteral("splash.png")))) return 1;
    splash.close();

    QTemporaryDir work;
    const QString input = QDir(work.path()).filePath(QStringLiteral("sample-study.csv"));
    QFile::copy(sample, input);
    ScriptedWindow window;
    window.file = input;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    window.findChild<QPushButton*>(QStringLiteral("cmdBrowse"))->click();
    QTest::qWait(600);
    bool ended = false;
    QObject::connect(&window, &ui::frmAssociation::runEnded, [&] { ended = true; });
    window.findChild<QPushButton*>(QStringLiteral("cmdDoIt"))->click();
    for (int waited = 0; !ended && waited < 30000; waited += 50) QTest::qWait(50);
    QTest::qWait(200);
    if (auto* box = window.findChild<QMessageBox*>(QStringLiteral("successBox"))) {
        box->button(QMessageBox::Ok)->click();
    }
    QTest::qWait(700);
    if (!window.grab().save(out.filePath(QStringLiteral("main-window.png")))) return 1;
    return ended ? 0 : 1;
}
