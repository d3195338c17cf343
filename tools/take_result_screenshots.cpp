// Takes the pictures of the results view shown in the README and docs/results-view.md:
//   Xvfb :5 & DISPLAY=:5 openbox & DISPLAY=:5 build/tools/kelvo_result_screenshots STUDY.csv SPATIAL OUTPUT_FOLDER
// It copies the study into a temporary folder, runs it there with the network files at
// the spatial threshold given (temporal threshold 50), opens the results view and saves
// results-heatmap.png, results-network.png, results-herds.png and results-summary.png
// into OUTPUT_FOLDER.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "analysis/run.h"
#include "base/clock_text.h"
#include "network/network_files.h"
#include "network/run_network_files.h"
#include "ui/resources.h"
#include "ui/results_view.h"

using namespace kelvo;

namespace {

class QuietHost : public analysis::RunHost {
public:
    bool verbose() override { return false; }
    void messageAppended(std::string_view) override {}
    void progressShown(std::string_view) override {}
    std::string timeText() override { return base::localTimeText(); }
    std::string dateText() override { return base::localDateText(); }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::loadResources();
    if (argc != 4) {
        qWarning("usage: kelvo_result_screenshots STUDY.csv SPATIAL OUTPUT_FOLDER");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[3]));
    QTemporaryDir work;
    const QString input = QDir(work.path()).filePath(QFileInfo(QString::fromLocal8Bit(argv[1])).fileName());
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), input)) return 1;

    analysis::RunSettings settings;
    settings.inputPath = input.toStdString();
    settings.spatialText = argv[2];
    settings.workingFolder = work.path().toStdString();
    settings.observers = {std::make_shared<network::NetworkFiles>(
        network::networkFilesBeside(settings.workingFolder, settings.inputPath))};
    QuietHost host;
    const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    if (!outcome.completed) {
        qWarning("the run failed: %s", outcome.detail.c_str());
        return 1;
    }

    QString error;
    ui::ResultsView* view = ui::ResultsView::fromFolder(settings.workingFolder, nullptr, &error);
    if (view == nullptr) {
        qWarning("%s", qPrintable(error));
        return 1;
    }
    view->resize(1100, 900);
    view->show();
    if (!QTest::qWaitForWindowExposed(view)) return 1;
    const char* names[] = {"results-heatmap.png", "results-network.png", "results-herds.png", "results-summary.png"};
    for (int tab = 0; tab < 4; ++tab) {
        view->tabs()->setCurrentIndex(tab);
        QTest::qWait(400);
        if (!view->grab().save(out.filePath(QString::fromLatin1(names[tab])))) return 1;
    }
    delete view;
    return 0;
}
