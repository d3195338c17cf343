/*
 * Builds a window over one shared, read-only result set with four tabs. The heatmap and herd table
 * are made at once, while the network and summary tabs start as empty holder pages whose views
 * viewAt makes on first visit. Export goes from a suggested path to a save dialog, then a
 * resolution dialog for PNG only, then exportCurrent on the current tab's view. Pairs marked by
 * the permutation dialog are kept in mMarked, so a network made later starts with them.
 */
#include "ui/results_view.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "base/error.h"
#include "ui/heatmap_view.h"
#include "ui/herd_table.h"
#include "ui/network_view.h"
#include "ui/permutation_dialog.h"
#include "ui/png_resolution_dialog.h"
#include "ui/screen_fit.h"
#include "ui/summary_panel.h"
#include "ui/view_export.h"

namespace kelvo::ui {

ResultsView::ResultsView(std::shared_ptr<const plots::ResultData> results, QWidget* parent)
    : QMainWindow(parent), mData(std::move(results)) {
    setObjectName(QStringLiteral("resultsView"));
    setWindowFlag(Qt::Window);
    setWindowIcon(QIcon(QStringLiteral(":/kelvo/kelvo.png")));
    const QString folder = QString::fromStdString(base::shownText(mData->folder.string()));
    const std::filesystem::path input(mData->facts.inputPath);
    // An input path with no file name, such as an empty one, gives a title that names only the
    // folder.
    if (input.filename().empty()) {
        setWindowTitle(QStringLiteral("Results - %1").arg(folder));
    } else {
        setWindowTitle(QStringLiteral("Results of %1 - %2")
                           .arg(QString::fromStdString(base::shownText(input.filename().string())), folder));
    }

    mTabs = new QTabWidget(this);
    mTabs->setObjectName(QStringLiteral("resultsTabs"));
    mHeatmap = new HeatmapView(mData, mTabs);
    mHerds = new HerdTable(mData, mTabs);
    // Each holder page gets a margin-free layout so that network() and summary() can later add
    // their view to fill it.
    for (QWidget** page : {&mNetworkPage, &mSummaryPage}) {
        *page = new QWidget(mTabs);
        (new QVBoxLayout(*page))->setContentsMargins(0, 0, 0, 0);
    }
    mTabs->addTab(mHeatmap, QStringLiteral("&Heatmap"));
    mTabs->addTab(mNetworkPage, QStringLiteral("&Network"));
    mTabs->addTab(mHerds, QStringLiteral("H&erds"));
    mTabs->addTab(mSummaryPage, QStringLiteral("&Summary"));
    setCentralWidget(mTabs);
    // Choosing a tab makes its view if it does not exist yet; the returned widget is not used
    // here.
    connect(mTabs, &QTabWidget::currentChanged, this, &ResultsView::viewAt);

    mResultsMenu = menuBar()->addMenu(QStringLiteral("&Results"));
    mResultsMenu->setObjectName(QStringLiteral("mnuResults"));
    QAction* exportAction =
        mResultsMenu->addAction(QStringLiteral("&Export view..."), this, &ResultsView::exportWithDialog);
    exportAction->setObjectName(QStringLiteral("mnuResultsExport"));
    exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    QAction* permutationAction =
        mResultsMenu->addAction(QStringLiteral("&Permutation test..."), this, &ResultsView::openPermutationTest);
    permutationAction->setObjectName(QStringLiteral("mnuResultsPermutation"));
    mResultsMenu->addSeparator();
    QAction* close = mResultsMenu->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    close->setShortcut(QKeySequence::Close);

    mToolBar = addToolBar(QStringLiteral("Results"));
    mToolBar->setObjectName(QStringLiteral("resultsToolBar"));
    mToolBar->setMovable(false);
    mToolBar->addAction(exportAction);
    mToolBar->addAction(permutationAction);
    sizeToScreen(this, QSize(1000, 800));
}

ResultsView* ResultsView::fromFolder(const std::filesystem::path& folder, QWidget* parent, QString* error) {
    try {
        // Only ReadError and bad_alloc become a null return with a cause; any other exception
        // passes out of this function.
        auto data = std::make_shared<const plots::ResultData>(plots::readResultFolder(folder));
        return new ResultsView(std::move(data), parent);
    } catch (const plots::ReadError& e) {
        if (error) *error = QString::fromStdString(e.what());
    } catch (const std::bad_alloc&) {
        if (error) *error = QStringLiteral("the results do not fit into memory");
    }
    return nullptr;
}

NetworkView* ResultsView::network() {
    if (mNetwork == nullptr) {
        mNetwork = new NetworkView(mData, mNetworkPage);
        // A network made after a permutation test starts with the pairs that were already marked.
        mNetwork->setMarkedPairs(mMarked);
        mNetworkPage->layout()->addWidget(mNetwork);
    }
    return mNetwork;
}

SummaryPanel* ResultsView::summary() {
    if (mSummary == nullptr) {
        mSummary = new SummaryPanel(mData, mSummaryPage);
        mSummaryPage->layout()->addWidget(mSummary);
        connect(mSummary, &SummaryPanel::openFolderRequested, this,
                [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    }
    return mSummary;
}

QWidget* ResultsView::viewAt(int index) {
    QWidget* page = mTabs->widget(index);
    // Holder pages are swapped for their views, so callers get the widget that can be exported,
    // not the empty holder.
    if (page == mNetworkPage) return network();
    if (page == mSummaryPage) return summary();
    return page;
}

QString ResultsView::exportCurrent(const QString& path, QSize size, int dpi) {
    // A view that does not derive from ExportableView casts to null and gets a message instead of
    // a file.
    const auto* view = dynamic_cast<const ExportableView*>(viewAt(mTabs->currentIndex()));
    if (view == nullptr) return QStringLiteral("This view cannot be exported.");
    return exportView(*view, path, size, dpi);
}

PermutationDialog* ResultsView::openPermutationTest() {
    // Only one dialog exists at a time: it deletes itself on close, and its destroyed signal
    // clears the pointer, so the next call makes a new one.
    if (mPermutation == nullptr) {
        mPermutation = new PermutationDialog(mData, this);
        mPermutation->setAttribute(Qt::WA_DeleteOnClose);
        connect(mPermutation, &QObject::destroyed, this, [this] { mPermutation = nullptr; });
        connect(mPermutation, &PermutationDialog::significantPairsChanged, this, &ResultsView::markPairs);
    }
    mPermutation->show();
    mPermutation->raise();
    return mPermutation;
}

void ResultsView::markPairs(const plots::MarkedPairs& pairs) {
    mMarked = pairs;
    mHeatmap->setMarkedPairs(pairs);
    // A network not yet made has no view to update; it takes mMarked when network() makes it.
    if (mNetwork != nullptr) mNetwork->setMarkedPairs(pairs);
}

QString ResultsView::chooseExportFile(const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Export View"), suggested, exportFilter());
}

QString ResultsView::suggestedExportPath() const {
    QString study = QString::fromStdString(std::filesystem::path(mData->facts.inputPath).stem().string());
    // A study name starting with a dot, or an empty one, falls back to the folder's name.
    if (study.isEmpty() || study.startsWith(QLatin1Char('.'))) {
        std::filesystem::path folder = mData->folder.lexically_normal();
        // lexically_normal keeps a trailing separator, so "/data/run/" has an empty file name; its
        // parent "/data/run" yields "run".
        if (folder.filename().empty()) folder = folder.parent_path();  // "/data/run/"
        study = QString::fromStdString(folder.filename().string());
    }
    if (study.isEmpty() || study.startsWith(QLatin1Char('.'))) study = QStringLiteral("results");
    const QWidget* page = mTabs->currentWidget();
    // The summary tab is the only page that none of the three checks below match, so it is the
    // default.
    QString tab = QStringLiteral("summary");
    if (page == mHeatmap) tab = QStringLiteral("heatmap");
    if (page == mNetworkPage) tab = QStringLiteral("network");
    if (page == mHerds) tab = QStringLiteral("herds");
    return QDir(QString::fromStdString(mData->folder.string()))
        .filePath(study + QLatin1Char('_') + tab + QStringLiteral(".png"));
}

int ResultsView::choosePngResolution(QSize points, int dpi) {
    PngResolutionDialog dialog(points, dpi, this);
    // Cancelling returns 0, which exportWithDialog treats as a stop.
    return dialog.exec() == QDialog::Accepted ? dialog.dpi() : 0;
}

void ResultsView::exportWithDialog() {
    const QString path = chooseExportFile(suggestedExportPath());
    if (path.isEmpty()) return;
    // The ending is compared without regard to case, so ".PNG" also gets the resolution dialog;
    // other endings skip it.
    if (QFileInfo(path).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0) {
        const auto* view = dynamic_cast<const ExportableView*>(viewAt(mTabs->currentIndex()));
        // A view that cannot be exported offers an empty size here, and exportCurrent then reports
        // the view.
        const int dpi = choosePngResolution(view != nullptr ? view->pictureSize() : QSize(), mPngDpi);
        if (dpi == 0) return;
        // The chosen value is remembered, so the next PNG export offers it.
        mPngDpi = dpi;
    }
    const QString fault = exportCurrent(path, QSize(), mPngDpi);
    // An empty text means the export succeeded.
    if (fault.isEmpty()) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Export"), fault, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("exportErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the box without blocking, and it deletes itself when closed.
    box->open();
}

ResultsView* showResultsWindow(const std::filesystem::path& folder, QWidget* parent) {
    QString error;
    ResultsView* view = ResultsView::fromFolder(folder, parent, &error);
    if (view == nullptr) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Results"),
                                    QStringLiteral("The results could not be shown."), QMessageBox::Ok, parent);
        box->setObjectName(QStringLiteral("resultsErrorBox"));
        box->setDetailedText(error);
        box->setInformativeText(error);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return nullptr;
    }
    // The window deletes itself when closed, so the returned pointer is valid only while it is
    // open.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
    return view;
}

}  // namespace kelvo::ui
