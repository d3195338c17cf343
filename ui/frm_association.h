#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/result_copies.h"
#include "analysis/run.h"
#include "network/contact_files.h"
#include "network/network_files.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kelvo::ui {

class ImportDialog;
class ResultsView;
class TimeWindowDialog;
class UpDown;
class WindowRunHost;

/// The main window: the two thresholds, the choice of the input file, the run with its
/// messages, Save As, Verbose mode, the network files, the help page and the end of the
/// program.
/// Every control has a fixed object name (txtThresh, cmdDoIt, ...) by which it can be found.
class frmAssociation : public QMainWindow {
    Q_OBJECT
public:
    explicit frmAssociation(QWidget* parent = nullptr);
    ~frmAssociation() override;

    bool inputChosen() const { return mInputChosen; }
    bool resultsReady() const { return mResultsReady; }
    bool running() const { return mRunning; }
    QString inputPath() const { return mInputPath; }
    /// The network files the next run writes: none, or, when "Also write network files" is
    /// checked, the three files under their fixed names in the working folder and the names
    /// file "<input stem>_ids.csv" beside the input when there is one.
    network::NetworkOutputs networkOutputs() const;
    /// The time window the next run compares fixes with, as "File > Time window..." took
    /// it ("20m"); empty: none, every pair of fixes of a date.
    QString timeWindowText() const { return mTimeWindowText; }
    /// The contact and fusion files the next run writes: with a time window and "Also
    /// write network files" checked, "Kelvo1_contacts.csv" and "Kelvo1_fusions.csv" in
    /// the working folder, with the fusion gap and fewest moments of the time window
    /// dialog; else none.
    network::ContactOutputs contactOutputs() const;
    /// The message log as the message area holds it: every line preceded by CR LF.
    QString messageLog() const;
    /// The text of Save As's input box: what to type, and the run whose results it copies.
    QString saveAsPrompt() const;

    /// The help page, found from the running program: "../share/kelvo/help/index.html"
    /// from the program's folder, in the installed tree as in the build tree, where the
    /// build puts a copy.
    static QString helpPagePath();

signals:
    /// A run ended; completed or not.
    void runEnded(bool completed);
    /// The program is ending ("&Cancel", Esc, "Exit" or the close box).
    void programEnding();

protected:
    /// The open-file dialog; an empty text when the user cancels.
    virtual QString chooseInputFile();
    /// The input box of Save As; an empty text when the user cancels.
    virtual QString askForBaseName();
    /// Opens a page in the desktop's browser; false when none could open it.
    virtual bool openUrl(const QUrl& url);
    /// The import dialog that "File > Import telemetry..." opens, a child of the window.
    virtual ImportDialog* makeImportDialog();
    /// The folder dialog of "View > Results..."; an empty text when the user cancels.
    virtual QString chooseResultFolder();
    /// The dialog that "File > Time window..." opens, a child of the window.
    virtual TimeWindowDialog* makeTimeWindowDialog();

    void closeEvent(QCloseEvent* event) override;

private slots:
    void browse();
    /// Opens the import dialog window-modal and returns; the study file it writes becomes
    /// the input when it is accepted, and it is deleted when it closes.
    void importAndChoose();
    /// Opens the time window dialog window-modal and returns; an accepted window is kept
    /// for the runs to come and remembered.
    void chooseTimeWindow();
    void runAnalysis();
    void endProgram();
    void saveOutputCopies();
    void openHelp();
    void applyEnablingRule();
    void appendLine(const QString& line);
    void showProgress(const QString& line);

private:
    void buildControls();
    void buildMenu();
    /// Makes `path` the input; the run writes its files beside it.
    void chooseInput(const QString& path);
    void buildViewMenu();
    /// The import dialog, window-modal, with `exportPath` (when given) as its export.
    void openImportDialog(const QString& exportPath);
    /// Shows the results of `folder` in the results view, in place of those shown before.
    void showResults(const std::filesystem::path& folder);
    /// Takes `text` as the time window of the runs to come and names it in the menu item.
    void setTimeWindow(const QString& text);
    void runEndedWith(const analysis::RunOutcome& outcome, const std::filesystem::path& folder);
    /// Copies the results of `folder` under `base` and tells how it went.
    void saveCopiesOf(const std::filesystem::path& folder, const std::string& base, analysis::EarlierCopies earlier);
    /// Asks whether the files at the copies' names may be replaced; Yes saves over them.
    void askToReplace(const std::filesystem::path& folder, const std::string& base,
                      const std::vector<analysis::EarlierCopy>& earlier);
    /// Tells the user that the run's positions look like longitude and latitude.
    void showDegreesNotice();
    void showDuplicateFixesNotice(const QString& notice);
    /// Joins the worker after it ended and leaves the running state.
    void finishRun();
    /// Asks a run in progress to stop and waits for it.
    void stopRun();

    // Controls
    QLabel* mTemporalThresholdLabel = nullptr;
    QLineEdit* mTemporalThresholdText = nullptr;
    UpDown* mTemporalThresholdUpDown = nullptr;
    QLabel* mSpatialThresholdLabel = nullptr;
    QLineEdit* mSpatialThresholdText = nullptr;
    UpDown* mSpatialThresholdUpDown = nullptr;
    QLabel* mUnitsNoteLabel = nullptr;
    QLabel* mInputDataSetLabel = nullptr;
    QPushButton* mBrowseButton = nullptr;
    QLabel* mInputFormatNoteLabel = nullptr;
    QLabel* mMessagesLabel = nullptr;
    QPlainTextEdit* mMessageArea = nullptr;
    QPushButton* mCancelButton = nullptr;
    QPushButton* mDoItButton = nullptr;
    QTimer* mEnablingTimer = nullptr;
    QAction* mSaveAsAction = nullptr;
    QAction* mVerboseAction = nullptr;
    QAction* mNetworkAction = nullptr;
    QAction* mTimeWindowAction = nullptr;
    QAction* mImportAction = nullptr;
    QAction* mExitAction = nullptr;
    QAction* mHelpAction = nullptr;
    QAction* mShowResultsAction = nullptr;
    QAction* mResultsAction = nullptr;
    QPointer<ResultsView> mResultsView;

    // The window's own state
    QString mInputPath;
    bool mInputChosen = false;
    bool mResultsReady = false;
    std::filesystem::path mWorkingFolder;
    std::filesystem::path mResultsFolder;  // where the last completed run wrote its files
    QString mResultsInputName;             // and what it read
    QString mResultsClockText;             // "14:02:11 on 12/13/26", as its log names its end
    QDateTime mResultsTime;
    QString mLastChosenFile;
    QString mTimeWindowText;
    QString mFusionGapText;  // "130m", or empty for the study's own
    int mFusionMinContacts = 1;

    // The run in progress
    bool mRunning = false;
    QString mRunInputPath;
    QStringList mLines;
    qsizetype mProgressLine = -1;
    std::atomic<bool> mVerbose{true};
    std::atomic<bool> mStop{false};
    std::unique_ptr<WindowRunHost> mHost;
    std::thread mWorker;
};

}  // namespace kelvo::ui
