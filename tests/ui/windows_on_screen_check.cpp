// Runs the bundled sample study in the main window as a user does, opens its results and
// the dialogs beside them, and looks at each window on the screen itself: run under an X
// server with a window manager. Exits 0 when every window lies wholly on the screen and
// its picture there is not blank. The pictures are written to the folder given, named for
// what they show.
//   windows_on_screen_check SAMPLE.csv OUTPUT-FOLDER

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "ui/frm_association.h"
#include "ui/heatmap_view.h"
#include "ui/import_dialog.h"
#include "ui/permutation_dialog.h"
#include "ui/png_resolution_dialog.h"
#include "ui/resources.h"
#include "ui/results_view.h"

using namespace kelvo;

namespace {

/// The main window with its open-file dialog answered by the program.
class SampleWindow : public ui::frmAssociation {
public:
    QString input;

protected:
    QString chooseInputFile() override { return input; }
};

/// What a picture of the screen shows: how many colours, and the share of the commonest.
struct Colours {
    int distinct = 0;
    double commonest = 1;
};

Colours colours(const QImage& image) {
    QHash<QRgb, int> counts;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) ++counts[line[x]];
    }
    int most = 0;
    for (int count : counts) most = std::max(most, count);
    const double all = std::max(1, rgb.width() * rgb.height());
    return {static_cast<int>(counts.size()), most / all};
}

/// The window's frame on the screen; where the window manager has not told it yet (Qt
/// then gives a frame that does not hold the window), the window's own area.
QRect frameOf(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    return frame.contains(window->geometry()) ? frame : window->geometry();
}

class Looker {
public:
    explicit Looker(QString folder) : mFolder(std::move(folder)) {}

    /// Waits until `window` is shown and its frame is placed, then looks at it on the screen.
    void look(QWidget* window, const QString& name) {
        if (window == nullptr) {
            fail(name, QStringLiteral("the window was not found"));
            return;
        }
        if (!QTest::qWaitForWindowExposed(window, 5000)) {
            fail(name, QStringLiteral("the window was not shown"));
            return;
        }
        // The window manager places, sizes and decorates it some time after it is shown:
        // looked at once its frame stays the same for a while, and it has painted.
        QRect settled;
        for (int wait = 0; wait < 25; ++wait) {
            const QRect frame = frameOf(window);
            if (frame == settled) break;
            settled = frame;
            QTest::qWait(200);
        }
        QTest::qWait(200);
        QScreen* screen = window->screen();
        const QRect area = screen->geometry();
        const QRect frame = frameOf(window);
        const QImage seen =
            screen->grabWindow(0, frame.x() - area.x(), frame.y() - area.y(), frame.width(), frame.height()).toImage();
        seen.save(QDir(mFolder).filePath(name + QStringLiteral(".png")));
        const Colours shown = colours(seen);
        std::printf("%s: frame %dx%d at %d,%d on a screen of %dx%d; %d colours, the commonest on %.0f%%\n",
                    qPrintable(name), frame.width(), frame.height(), frame.x(), frame.y(), area.width(), area.height(),
                    shown.distinct, shown.commonest * 100);
        if (!area.contains(frame)) fail(name, QStringLiteral("the window runs off the screen"));
        // A painted window has text, edges and shades; a blank one a colour or two.
        if (shown.distinct < 16 || shown.commonest > 0.97) fail(name, QStringLiteral("the window is blank"));
    }

    void fail(const QString& name, const QString& why) {
        std::printf("FAILED %s: %s\n", qPrintable(name), qPrintable(why));
        ++mFailures;
    }
    int failures() const { return mFailures; }

private:
    QString mFolder;
    int mFailures = 0;
};

template <typename T>
T* shownChild(QObject* parent) {
    for (T* child : parent->findChildren<T*>()) {
        if (child->isVisible()) return child;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: windows_on_screen_check SAMPLE.csv OUTPUT-FOLDER\n");
        return 2;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs an X server (QT_QPA_PLATFORM=xcb), not %s\n", qPrintable(app.platformName()));
        return 2;
    }
    ui::loadResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kelvo/kelvo.png")));
    // The user's settings stay as they are: the window's own are kept aside.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    // The run writes beside its input.
    QTemporaryDir work;
    const QString input = QDir(work.path()).filePath(QStringLiteral("sample-study.csv"));
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), input)) {
        std::fprintf(stderr, "cannot copy %s\n", argv[1]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(output);
    Looker looker(output);

    SampleWindow window;
    window.input = input;
    window.show();
    looker.look(&window, QStringLiteral("main-window"));

    window.findChild<QPushButton*>(QStringLiteral("cmdBrowse"))->click();
    auto* doIt = window.findChild<QPushButton*>(QStringLiteral("cmdDoIt"));
    // The window's timer enables "Do It!" once an input is chosen.
    if (!QTest::qWaitFor([&] { return doIt->isEnabled(); }, 5000)) {
        looker.fail(QStringLiteral("run"), QStringLiteral("the run could not be started"));
        return 1;
    }
    QSignalSpy ended(&window, &ui::frmAssociation::runEnded);
    doIt->click();
    if (!QTest::qWaitFor([&] { return ended.count() == 1; }, 60000)) {
        looker.fail(QStringLiteral("run"), QStringLiteral("the run did not end"));
        return 1;
    }
    auto* success = window.findChild<QMessageBox*>(QStringLiteral("successBox"));
    looker.look(success, QStringLiteral("success-box"));
    looker.look(&window, QStringLiteral("main-window-after-run"));
    if (success != nullptr) success->button(QMessageBox::Ok)->click();

    ui::ResultsView* results = nullptr;
    if (!QTest::qWaitFor([&] { return (results = shownChild<ui::ResultsView>(&window)) != nullptr; }, 10000)) {
        looker.fail(QStringLiteral("results"), QStringLiteral("the results view was not shown"));
        return 1;
    }
    const QStringList tabs{QStringLiteral("heatmap"), QStringLiteral("network"), QStringLiteral("herds"),
                           QStringLiteral("summary")};
    for (int tab = 0; tab < results->tabs()->count() && tab < tabs.size(); ++tab) {
        results->tabs()->setCurrentIndex(tab);
        looker.look(results, QStringLiteral("results-") + tabs[tab]);
    }

    ui::PermutationDialog* permutation = results->openPermutationTest();
    looker.look(permutation, QStringLiteral("permutation-dialog"));
    permutation->close();

    ui::PngResolutionDialog resolution(results->heatmap()->pictureSize(), ui::kDefaultPngDpi, results);
    resolution.show();
    looker.look(&resolution, QStringLiteral("png-resolution-dialog"));
    resolution.close();

    // Away from the middle of the screen, the dialogs open over the main window all the same.
    const QRect screenArea = window.screen()->availableGeometry();
    window.move(screenArea.right() - frameOf(&window).width() - 20, screenArea.top() + 100);
    QTest::qWait(400);
    window.findChild<QAction*>(QStringLiteral("mnuFileImport"))->trigger();
    auto* import = shownChild<ui::ImportDialog>(&window);
    looker.look(import, QStringLiteral("import-dialog"));
    if (import != nullptr) {
        const QRect area = import->screen()->availableGeometry();
        const QRect frame = frameOf(import);
        const QPoint off = frame.center() - frameOf(&window).center();
        // Where the screen leaves no room, the dialog stands at its edge; else the window
        // manager's frame and placement move it a little at most.
        const bool atEdgeX = frame.left() <= area.left() || frame.right() >= area.right();
        const bool atEdgeY = frame.top() <= area.top() || frame.bottom() >= area.bottom();
        if ((std::abs(off.x()) > 32 && !atEdgeX) || (std::abs(off.y()) > 32 && !atEdgeY)) {
            looker.fail(QStringLiteral("import-dialog"),
                        QStringLiteral("it opens %1, %2 pixels away from the middle of the main window (%3,%4 %5x%6)")
                            .arg(off.x())
                            .arg(off.y())
                            .arg(frameOf(&window).x())
                            .arg(frameOf(&window).y())
                            .arg(frameOf(&window).width())
                            .arg(frameOf(&window).height()));
        }
    }

    std::printf("%d fault(s)\n", looker.failures());
    return looker.failures() == 0 ? 0 : 1;
}
