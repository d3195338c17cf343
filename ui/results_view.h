#pragma once

#include <QMainWindow>
#include <QString>
#include <filesystem>
#include <memory>

#include "plots/heatmap_model.h"
#include "plots/result_folder.h"
#include "ui/view_export.h"

class QMenu;
class QTabWidget;
class QToolBar;

namespace kelvo::ui {

class HeatmapView;
class HerdTable;
class NetworkView;
class PermutationDialog;
class SummaryPanel;

/// The results of one run in a window of their own: a heatmap, the association network,
/// the herds and a summary, each in a tab and each exported as PNG, SVG or PDF.
class ResultsView : public QMainWindow {
    Q_OBJECT
public:
    explicit ResultsView(std::shared_ptr<const plots::ResultData> results, QWidget* parent = nullptr);

    /// Reads the result folder and makes its view; on failure, none and the cause in `error`.
    static ResultsView* fromFolder(const std::filesystem::path& folder, QWidget* parent, QString* error);

    HeatmapView* heatmap() const { return mHeatmap; }
    HerdTable* herds() const { return mHerds; }
    /// The network and the summary are made when first shown (or asked for here): the
    /// layout and the count of the input's dates take a while on large studies.
    NetworkView* network();
    SummaryPanel* summary();
    QTabWidget* tabs() const { return mTabs; }
    const plots::ResultData& data() const { return *mData; }

    /// The "Results" menu and the tool bar: further actions on these results go here.
    QMenu* resultsMenu() const { return mResultsMenu; }
    QToolBar* toolBar() const { return mToolBar; }

    /// Writes the current tab as a picture (PNG, SVG or PDF by the file's ending), a PNG
    /// file at `dpi`; an empty text or the cause.
    QString exportCurrent(const QString& path, QSize size = QSize(), int dpi = kDefaultPngDpi);
    /// The file "Export..." suggests for the current tab: in the result folder, the
    /// study's name (its input's, else the folder's) and the tab's ("elk_network.png").
    QString suggestedExportPath() const;

    /// "Permutation test...": the dialog of a permutation test on these results' fixes,
    /// made when first asked for and shown.
    PermutationDialog* openPermutationTest();
    /// Marks these pairs in the heatmap and the network; a permutation test's significant
    /// pairs are marked as its dialog lists them.
    void markPairs(const plots::MarkedPairs& pairs);

protected:
    /// The save dialog of "Export..."; an empty text when the user cancels.
    virtual QString chooseExportFile(const QString& suggested);
    /// The resolution of a PNG file of a picture of `points`, offering `dpi`; 0 when the
    /// user cancels.
    virtual int choosePngResolution(QSize points, int dpi);

private:
    void exportWithDialog();
    /// The view in tab `index`, made if it is not yet.
    QWidget* viewAt(int index);

    std::shared_ptr<const plots::ResultData> mData;
    QTabWidget* mTabs = nullptr;
    HeatmapView* mHeatmap = nullptr;
    QWidget* mNetworkPage = nullptr;
    QWidget* mSummaryPage = nullptr;
    NetworkView* mNetwork = nullptr;
    HerdTable* mHerds = nullptr;
    SummaryPanel* mSummary = nullptr;
    QMenu* mResultsMenu = nullptr;
    QToolBar* mToolBar = nullptr;
    PermutationDialog* mPermutation = nullptr;
    int mPngDpi = kDefaultPngDpi;  ///< the last chosen
    plots::MarkedPairs mMarked;
};

/// Opens the results view of `folder` beside `parent`, or tells the user in a message box
/// why it cannot. The view closes itself when its window is closed.
ResultsView* showResultsWindow(const std::filesystem::path& folder, QWidget* parent);

}  // namespace kelvo::ui
