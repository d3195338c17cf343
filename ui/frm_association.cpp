/*
 * The main analysis window. The user sets the temporal and spatial thresholds, chooses a study
 * file (by browsing or through the telemetry import dialog), and starts a run that goes on a
 * worker thread. chooseInput fixes the input path and the working folder. runAnalysis builds the
 * run settings from the text boxes, the menu choices and the stored settings, and hands them to
 * analysis::RunAnalysis with a WindowRunHost. The host's lines and progress reach appendLine and
 * showProgress queued onto the window's thread, and runEndedWith is queued back when the run
 * returns. That method joins the thread and records the results folder that Save As and View >
 * Results use. mRunning guards against a second run, mStop and mVerbose go to the host, a 500 ms
 * timer keeps Do It and Save As enabled or disabled, and menu choices persist through QSettings.
 */
#include "ui/frm_association.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>

#include "analysis/input_reader.h"
#include "analysis/result_copies.h"
#include "base/error.h"
#include "network/network_files.h"
#include "network/run_network_files.h"
#include "ui/import_dialog.h"
#include "ui/resources.h"
#include "ui/results_view.h"
#include "ui/time_window_dialog.h"
#include "ui/twips.h"
#include "ui/up_down.h"
#include "ui/window_run_host.h"

namespace kelvo::ui {

namespace {

// Point size of every control font; label() measures wrapped captions with this size to decide how
// tall they must be.
constexpr double kControlPointSize = 8.25;

/// A text of a file or folder name as messages show it: control characters escaped.
QString shownQText(const std::string& text) { return QString::fromLocal8Bit(base::shownText(text).c_str()); }

/// "14:02:11 on 12/13/26" of the last "Completed at ..." line of a message log.
QString completedClockText(const std::string& messageLog) {
    constexpr std::string_view kCompleted = "\r\nCompleted at ";
    const std::size_t at = messageLog.rfind(kCompleted);
    if (at == std::string::npos) return QString();
    const std::size_t start = at + kCompleted.size();
    const std::size_t end = messageLog.find("\r\n", start);
    return QString::fromStdString(messageLog.substr(start, end == std::string::npos ? end : end - start));
}

/// The choices the window remembers between sessions.
QSettings windowSettings() { return QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")); }
// Keys under windowSettings(): a bool for network files (default off), the time-window text, the
// fusion-gap text, the minimum contacts (clamped 1..1000000 when read) and a bool for showing
// results (default on).
constexpr auto kNetworkFilesKey = "networkFiles";
constexpr auto kTimeWindowKey = "timeWindow";
constexpr auto kFusionGapKey = "fusionGap";
constexpr auto kFusionMinContactsKey = "fusionMinContacts";
constexpr auto kShowResultsKey = "showResults";

// The style hint lets Qt fall back to another sans-serif face when Liberation Sans is not
// installed.
QFont controlFont(bool bold = false, bool italic = false) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(kControlPointSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// Names the widget and sets its geometry from layout units passed through pixels(), so every
// position in buildControls is in the same units as the window size.
template <typename Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(pixels(left), pixels(top), pixels(width), pixels(height));
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height,
              bool bold, bool italic) {
    auto* l = place(new QLabel(text, parent), name, left, top, width, height);
    l->setFont(controlFont(bold, italic));
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A caption that wraps to more lines than the given height holds grows downwards,
    // so that it shows whole whatever the font's line height.
    QRect needed = l->fontMetrics().boundingRect(QRect(0, 0, l->width(), 10000), Qt::TextWordWrap, text);
    if (needed.height() > l->height()) l->resize(l->width(), needed.height());
    return l;
}

}  // namespace

// mWorkingFolder starts as the process's current folder and is replaced by the chosen file's
// folder in chooseInput.
frmAssociation::frmAssociation(QWidget* parent) : QMainWindow(parent), mWorkingFolder(std::filesystem::current_path()) {
    loadResources();
    setObjectName(QStringLiteral("frmAssociation"));
    setWindowTitle(QStringLiteral("Association"));
    setWindowIcon(QIcon(QStringLiteral(":/kelvo/kelvo.png")));
    buildControls();
    buildMenu();
    // The menu bar's height is added on top of the client's size, so the client area keeps its
    // full height below the menu.
    resize(pixels(7755), pixels(6750) + menuBar()->sizeHint().height());

    // The timer re-applies the enabling rule every 500 ms rather than on each change, so a newly
    // chosen input enables Do It at the next tick, up to half a second later.
    mEnablingTimer = new QTimer(this);
    mEnablingTimer->setObjectName(QStringLiteral("Timer1"));
    mEnablingTimer->setInterval(500);
    connect(mEnablingTimer, &QTimer::timeout, this, &frmAssociation::applyEnablingRule);
    mEnablingTimer->start();
    // Applied once now so Do It and Save As start disabled instead of waiting for the first tick.
    applyEnablingRule();
    mTemporalThresholdText->setFocus();
}

frmAssociation::~frmAssociation() { stopRun(); }

void frmAssociation::buildControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // The minimum size stops the main window from shrinking below the fixed control positions.
    client->setMinimumSize(pixels(7755), pixels(6750));
    client->resize(pixels(7755), pixels(6750));
    setCentralWidget(client);

    mTemporalThresholdLabel =
        label(client, "Label1", QStringLiteral("Define the percent (%) association threshold (Temporal threshold):"),
              240, 240, 5655, 495, true, false);
    // Defaults: temporal threshold 50, bounded 0..100 by its arrows; spatial threshold 200,
    // bounded 0..999999999.
    mTemporalThresholdText = place(new QLineEdit(QStringLiteral("50"), client), "txtThresh", 6600, 240, 585, 375);
    mTemporalThresholdText->setToolTip(QStringLiteral(
        "Temporal threshold: the minimum amount of time individuals must spend together to be termed associated."));
    mTemporalThresholdUpDown =
        place(new UpDown(mTemporalThresholdText, 0, 100, client), "UpDown1", 7186, 240, 195, 375);
    mSpatialThresholdLabel =
        label(client, "Label2", QStringLiteral("Define the units-association threshold (Spatial threshold)"), 240, 1080,
              5655, 495, true, false);
    mSpatialThresholdText = place(new QLineEdit(QStringLiteral("200"), client), "txtUnits", 6120, 960, 1065, 375);
    mSpatialThresholdUpDown =
        place(new UpDown(mSpatialThresholdText, 0, 999999999, client), "UpDown2", 7186, 960, 195, 375);
    mUnitsNoteLabel =
        label(client, "Label3", QStringLiteral("Note: The units are the same as used  in your input data set."), 1080,
              1440, 4695, 375, false, true);
    mInputDataSetLabel = label(client, "Label4", QStringLiteral("Input data set"), 240, 1920, 3855, 375, true, false);
    mBrowseButton = place(new QPushButton(QStringLiteral("&Browse"), client), "cmdBrowse", 6120, 1920, 1335, 495);
    mInputFormatNoteLabel = label(client, "Label5",
                                  QStringLiteral("Note: this data set must have 5 fields: ID, Date, ID-2, X, "
                                                 "Y...stored as a comma-delimited ASCII file."),
                                  1080, 2280, 4935, 375, false, true);
    mMessagesLabel = label(client, "Label6", QStringLiteral("Messages:"), 240, 3000, 2535, 255, true, false);
    mMessageArea = place(new QPlainTextEdit(QStringLiteral("Progress:"), client), "txtMessage", 1200, 3240, 6255, 2655);
    mMessageArea->setLineWrapMode(QPlainTextEdit::NoWrap);
    mMessageArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mMessageArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mCancelButton = place(new QPushButton(QStringLiteral("&Cancel"), client), "cmdCancel", 4320, 6120, 1455, 495);
    mDoItButton = place(new QPushButton(QStringLiteral("&Do It!"), client), "cmdDoIt", 5880, 6120, 1575, 495);
    for (QWidget* w : {static_cast<QWidget*>(mTemporalThresholdText), static_cast<QWidget*>(mSpatialThresholdText),
                       static_cast<QWidget*>(mBrowseButton), static_cast<QWidget*>(mMessageArea),
                       static_cast<QWidget*>(mCancelButton), static_cast<QWidget*>(mDoItButton)}) {
        w->setFont(controlFont());
    }
    // No button is a default or auto-default, so Enter in a text box does not press Browse, Cancel
    // or Do It.
    for (QPushButton* b : {mBrowseButton, mCancelButton, mDoItButton}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Each pair of arrows follows its text box; the message area passes Tab on.
    mMessageArea->setTabChangesFocus(true);
    setTabOrder(mTemporalThresholdText, mTemporalThresholdUpDown);
    setTabOrder(mTemporalThresholdUpDown, mSpatialThresholdText);
    setTabOrder(mSpatialThresholdText, mSpatialThresholdUpDown);
    setTabOrder(mSpatialThresholdUpDown, mBrowseButton);
    setTabOrder(mBrowseButton, mDoItButton);
    setTabOrder(mDoItButton, mCancelButton);
    setTabOrder(mCancelButton, mMessageArea);

    connect(mBrowseButton, &QPushButton::clicked, this, &frmAssociation::browse);
    connect(mDoItButton, &QPushButton::clicked, this, &frmAssociation::runAnalysis);
    // Cancel ends the whole program (stopping any run), not just the current run; Escape clicks
    // it, so Escape does the same.
    connect(mCancelButton, &QPushButton::clicked, this, &frmAssociation::endProgram);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, mCancelButton, &QPushButton::click);
}

void frmAssociation::buildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    mSaveAsAction = file->addAction(QStringLiteral("Save As..."), this, &frmAssociation::saveOutputCopies);
    mSaveAsAction->setObjectName(QStringLiteral("mnuFileSave"));
    mVerboseAction = file->addAction(QStringLiteral("Verbose mode"));
    mVerboseAction->setObjectName(QStringLiteral("mnuFileVerbose"));
    mVerboseAction->setCheckable(true);
    mVerboseAction->setChecked(true);
    // The flag is updated at once; runAnalysis also re-reads the check when a run starts.
    connect(mVerboseAction, &QAction::toggled, this, [this](bool on) { mVerbose.store(on); });
    mNetworkAction = file->addAction(QStringLiteral("Also write network files"));
    mNetworkAction->setObjectName(QStringLiteral("mnuFileNetwork"));
    mNetworkAction->setCheckable(true);
    mNetworkAction->setChecked(windowSettings().value(kNetworkFilesKey, false).toBool());
    connect(mNetworkAction, &QAction::toggled, this, [](bool on) { windowSettings().setValue(kNetworkFilesKey, on); });
    mTimeWindowAction = file->addAction(QString(), this, &frmAssociation::chooseTimeWindow);
    mTimeWindowAction->setObjectName(QStringLiteral("mnuFileTimeWindow"));
    // A stored empty text means no time window; setTimeWindow also sets this action's caption.
    setTimeWindow(windowSettings().value(kTimeWindowKey, QString()).toString());
    mFusionGapText = fusionGapSetting(windowSettings().value(kFusionGapKey, QString()).toString());
    // A missing or non-numeric stored value reads as 0 and is clamped up to 1, as is any value
    // below 1.
    mFusionMinContacts = std::clamp(windowSettings().value(kFusionMinContactsKey, 1).toInt(), 1, 1000000);
    mImportAction = file->addAction(QStringLiteral("Import telemetry..."), this, &frmAssociation::importAndChoose);
    mImportAction->setObjectName(QStringLiteral("mnuFileImport"));
    file->addSeparator()->setObjectName(QStringLiteral("mnuFileSep"));
    mExitAction = file->addAction(QStringLiteral("Exit"), this, &frmAssociation::endProgram);
    mExitAction->setObjectName(QStringLiteral("mnuFileExit"));

    buildViewMenu();
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    mHelpAction = help->addAction(QStringLiteral("How-to (on-line help)"), this, &frmAssociation::openHelp);
    mHelpAction->setObjectName(QStringLiteral("mnuHelpHowto"));
    mHelpAction->setShortcut(QKeySequence(Qt::Key_F1));
    // Application-wide, so F1 opens help while any of the application's windows is active, not
    // only this one.
    mHelpAction->setShortcutContext(Qt::ApplicationShortcut);
}

void frmAssociation::buildViewMenu() {
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mnuView"));
    mShowResultsAction = view->addAction(QStringLiteral("Show results after a run"));
    mShowResultsAction->setObjectName(QStringLiteral("mnuViewShowResults"));
    mShowResultsAction->setCheckable(true);
    mShowResultsAction->setChecked(windowSettings().value(kShowResultsKey, true).toBool());
    connect(mShowResultsAction, &QAction::toggled, this,
            [](bool on) { windowSettings().setValue(kShowResultsKey, on); });
    // Lets the user open the results of any folder; cancelling the folder dialog gives an empty
    // string and nothing opens.
    mResultsAction = view->addAction(QStringLiteral("Results..."), this, [this] {
        const QString folder = chooseResultFolder();
        if (!folder.isEmpty()) showResults(std::filesystem::path(folder.toStdString()));
    });
    mResultsAction->setObjectName(QStringLiteral("mnuViewResults"));
}

QString frmAssociation::chooseResultFolder() {
    // Starts in the last run's results folder once a run has succeeded, otherwise in the working
    // folder.
    const std::filesystem::path& start = mResultsReady ? mResultsFolder : mWorkingFolder;
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Results of a run"),
                                             QString::fromStdString(start.string()));
}

void frmAssociation::showResults(const std::filesystem::path& folder) {
    // Only one results window is kept: the one shown before is closed first.
    if (mResultsView) mResultsView->close();
    mResultsView = showResultsWindow(folder, this);
}

network::NetworkOutputs frmAssociation::networkOutputs() const {
    // With the menu choice off the outputs are empty; runAnalysis still adds a NetworkFiles
    // observer with them.
    if (!mNetworkAction->isChecked()) return {};
    return network::networkFilesBeside(mWorkingFolder, std::filesystem::path(mInputPath.toStdString()));
}

network::ContactOutputs frmAssociation::contactOutputs() const {
    // Contact files need both the network-files choice and a time window; the fusion gap text is
    // converted to milliseconds here, at run time.
    if (!mNetworkAction->isChecked() || mTimeWindowText.isEmpty()) return {};
    network::ContactOutputs outputs = network::contactFilesBeside(mWorkingFolder);
    outputs.fusionGapMs = network::fusionGapFromText(mFusionGapText.toStdString());
    outputs.fusionMinContacts = static_cast<std::uint64_t>(mFusionMinContacts);
    return outputs;
}

TimeWindowDialog* frmAssociation::makeTimeWindowDialog() {
    return new TimeWindowDialog(mTimeWindowText, mFusionGapText, mFusionMinContacts, this);
}

void frmAssociation::chooseTimeWindow() {
    TimeWindowDialog* dialog = makeTimeWindowDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only an accepted dialog changes the three values, and it saves them all together; a rejected
    // one leaves everything as it was. The dialog deletes itself on close.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        setTimeWindow(timeWindowSetting(dialog->rule()));
        mFusionGapText = dialog->fusionGapText();
        mFusionMinContacts = dialog->fusionMinContacts();
        QSettings settings = windowSettings();
        settings.setValue(kTimeWindowKey, mTimeWindowText);
        settings.setValue(kFusionGapKey, mFusionGapText);
        settings.setValue(kFusionMinContactsKey, mFusionMinContacts);
    });
    dialog->open();
}

// The menu caption shows the rule, e.g. text "R" gives "Time window (R)...", and empty text gives
// "Time window...".
void frmAssociation::setTimeWindow(const QString& text) {
    mTimeWindowText = text;
    mTimeWindowAction->setText(text.isEmpty() ? QStringLiteral("Time window...")
                                              : QStringLiteral("Time window (%1)...").arg(text));
}

// Each line is prefixed with CRLF, so lines "a" and "b" give "\r\na\r\nb"; this leading-CRLF form
// is what completedClockText searches in a run's log.
QString frmAssociation::messageLog() const {
    QString log;
    for (const QString& line : mLines) log += QStringLiteral("\r\n") + line;
    return log;
}

// Do It needs a chosen input; Save As needs a successful run whose success box has been closed.
void frmAssociation::applyEnablingRule() {
    mDoItButton->setEnabled(mInputChosen);
    mSaveAsAction->setEnabled(mResultsReady);
}

// Opens at the last chosen file with the CSV filter preselected; cancelling returns an empty
// string.
QString frmAssociation::chooseInputFile() {
    QString selected = QStringLiteral("Comma-Seperated Values (*.csv)");
    return QFileDialog::getOpenFileName(
        this, QString(), mLastChosenFile,
        QStringLiteral("Text Files (*.txt);;Data file (*.dat);;Comma-Seperated Values (*.csv)"), &selected,
        QFileDialog::DontConfirmOverwrite);
}

ImportDialog* frmAssociation::makeImportDialog() { return new ImportDialog(this); }

void frmAssociation::importAndChoose() { openImportDialog(QString()); }

// The export path is set after open(), so the dialog is already showing when it is filled in; an
// empty path leaves it blank.
void frmAssociation::openImportDialog(const QString& exportPath) {
    ImportDialog* dialog = makeImportDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (!dialog->studyPath().isEmpty()) chooseInput(dialog->studyPath());
    });
    dialog->open();
    if (!exportPath.isEmpty()) dialog->setExportPath(exportPath);
}

void frmAssociation::browse() {
    QString chosen = chooseInputFile();
    if (chosen.isEmpty()) return;  // cancelled: nothing changes
    chooseInput(chosen);
}

// Both paths are stored absolute so later changes of the current folder do not affect them.
void frmAssociation::chooseInput(const QString& chosen) {
    QFileInfo info(chosen);
    mLastChosenFile = info.absoluteFilePath();
    mInputPath = info.absoluteFilePath();
    mInputChosen = true;
    // The window's captions stay as they are; the button that chose the file names it.
    mBrowseButton->setToolTip(QDir::toNativeSeparators(mInputPath));
    // The run writes its files beside the chosen file.
    mWorkingFolder = std::filesystem::path(info.absolutePath().toStdString());
}

void frmAssociation::runAnalysis() {
    // Ignores a second click while a run is under way, and any click before an input has been
    // chosen.
    if (mRunning || !mInputChosen) return;
    mRunning = true;
    // Clears a stop request left by an earlier stopped run.
    mStop.store(false);
    mVerbose.store(mVerboseAction->isChecked());
    // The wait cursor is pushed here and popped exactly once in finishRun.
    QApplication::setOverrideCursor(Qt::WaitCursor);

    // The run's input path is kept apart from mInputPath so choosing another file during the run
    // does not change the name shown when it ends.
    mRunInputPath = mInputPath;
    mLines.clear();
    // -1 means no progress line has been shown yet in this run.
    mProgressLine = -1;
    mMessageArea->setPlainText(QString());

    analysis::RunSettings settings;
    settings.inputPath = std::filesystem::path(mInputPath.toStdString());
    settings.spatialText = mSpatialThresholdText->text().toStdString();
    settings.temporalText = mTemporalThresholdText->text().toStdString();
    settings.workingFolder = mWorkingFolder;
    // The system locale's decimal point is passed to the run as its decimal separator.
    settings.decimalSeparator = QLocale::system().decimalPoint().toStdString();
    settings.timeWindowText = mTimeWindowText.toStdString();
    settings.observers = {std::make_shared<network::NetworkFiles>(networkOutputs())};
    if (const network::ContactOutputs contacts = contactOutputs(); contacts.any()) {
        settings.observers.push_back(std::make_shared<network::ContactFiles>(contacts));
    }

    // A fresh host per run, given the verbose and stop flags; it lives until finishRun resets it
    // after the thread is joined.
    mHost = std::make_unique<WindowRunHost>(mVerbose, mStop);
    // Queued connections deliver the host's signals, emitted on the worker thread, on the window's
    // thread, where widgets may be touched.
    connect(mHost.get(), &WindowRunHost::lineAppended, this, &frmAssociation::appendLine, Qt::QueuedConnection);
    connect(mHost.get(), &WindowRunHost::progressChanged, this, &frmAssociation::showProgress, Qt::QueuedConnection);
    WindowRunHost* host = mHost.get();
    // The folder is copied so the results are credited to this run's folder even if another file
    // is chosen while it runs.
    std::filesystem::path folder = mWorkingFolder;
    // The settings are captured by value; when the run returns, runEndedWith is posted to the
    // window's thread, which joins this thread there.
    mWorker = std::thread([this, host, settings, folder] {
        analysis::RunOutcome outcome = analysis::RunAnalysis(settings, *host);
        QMetaObject::invokeMethod(
            this, [this, outcome, folder] { runEndedWith(outcome, folder); }, Qt::QueuedConnection);
    });
}

// mLines mirrors the area's text line for line (after its empty first line), so showProgress can
// find its line by index and messageLog can rebuild the log.
void frmAssociation::appendLine(const QString& line) {
    if (mLines.isEmpty()) {
        mMessageArea->setPlainText(QStringLiteral("\n") + line);  // the log's first line is empty
    } else {
        mMessageArea->appendPlainText(line);
    }
    mLines.append(line);
}

// The first progress text of a run is appended and its index remembered; later ones overwrite that
// entry and replace the area's last block. E.g. with lines "a","b", "10%" goes to index 2, then
// "20%" replaces it there.
void frmAssociation::showProgress(const QString& line) {
    if (mProgressLine < 0) {
        mProgressLine = mLines.size();
        appendLine(line);
        return;
    }
    mLines[mProgressLine] = line;
    QTextCursor cursor(mMessageArea->document()->lastBlock());
    cursor.select(QTextCursor::BlockUnderCursor);
    cursor.removeSelectedText();
    mMessageArea->appendPlainText(line);
}

// Runs on the window's thread after the worker has posted it, so the join in finishRun returns
// promptly.
void frmAssociation::runEndedWith(const analysis::RunOutcome& outcome, const std::filesystem::path& folder) {
    if (!mRunning) return;  // stopped by the end of the program, and cleaned up there
    finishRun();
    // A cancelled run that did not complete shows no box and does not emit runEnded.
    if (outcome.cause == base::Cause::Cancelled && !outcome.completed) return;
    if (outcome.completed) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Operation Successful"),
                                    QString::fromStdString(std::string(analysis::kSuccessText)), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("successBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // These values are captured by value because the box outlives this call.
        const bool degrees = outcome.positionsLookLikeDegrees;
        const QString duplicates = QString::fromStdString(outcome.duplicateFixesNotice);
        const QString inputName = QFileInfo(mRunInputPath).fileName();
        const QString clockText = completedClockText(outcome.messageLog);
        // In whole seconds, as files' times are compared with it.
        const QDateTime ended = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        // The results are recorded only when the success box closes, so Save As stays disabled
        // until then; the degrees notice, the repeated-fixes notice and the results window then
        // follow in that order.
        connect(box, &QMessageBox::finished, this, [this, folder, degrees, duplicates, inputName, clockText, ended] {
            mResultsFolder = folder;
            mResultsInputName = inputName;
            mResultsClockText = clockText;
            mResultsTime = ended;
            mResultsReady = true;
            if (degrees) showDegreesNotice();
            if (!duplicates.isEmpty()) showDuplicateFixesNotice(duplicates);
            if (mShowResultsAction->isChecked()) showResults(folder);
        });
        box->open();
    } else {
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error!"),
                                    QString::fromStdString(std::string(analysis::kFailureText)), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("errorBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        QString details = QString::fromLocal8Bit(outcome.detail.c_str());
        const std::filesystem::path input(mRunInputPath.toStdString());
        // The telemetry-export help is added only when the input was malformed and the file looks
        // like a telemetry export.
        if (outcome.cause == base::Cause::InputMalformed && analysis::fileLooksLikeTelemetryExport(input)) {
            // The reader names a telemetry export's header only when its items are not five.
            if (outcome.detail.find(analysis::kTelemetryExportHint) == std::string::npos) {
                details += QStringLiteral("\n\nThe header of ") +
                           QString::fromLocal8Bit(base::shownPath(input).c_str()) +
                           QStringLiteral(
                               " is that of a telemetry export: make a study file of it with File > "
                               "Import telemetry...");
            }
            box->setInformativeText(QStringLiteral(
                "The file looks like a telemetry export: Import telemetry... makes a study file of it."));
            // The extra button opens the import dialog with the failed run's input already set as
            // the export to convert.
            QPushButton* import = box->addButton(QStringLiteral("&Import telemetry..."), QMessageBox::ActionRole);
            import->setObjectName(QStringLiteral("cmdImportExport"));
            const QString exportPath = mRunInputPath;
            connect(import, &QPushButton::clicked, this, [this, exportPath] { openImportDialog(exportPath); });
        }
        box->setDetailedText(details);
        box->open();
    }
    // Emitted for both success and failure, carrying whether the run completed.
    emit runEnded(outcome.completed);
}

void frmAssociation::showDegreesNotice() {
    // The notice is read as UTF-8 with its explicit length, so it need not end in a null
    // character.
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Longitude and Latitude?"),
        QString::fromUtf8(analysis::kDegreesNotice.data(), static_cast<qsizetype>(analysis::kDegreesNotice.size())),
        QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("degreesBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void frmAssociation::showDuplicateFixesNotice(const QString& notice) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Repeated Fixes"), notice, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("duplicateFixesBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// E.g. input "s.csv", clock text "X", folder "/d" gives "The copies are of the last run's results
// (s.csv, completed at X), in the folder /d."; with neither name nor clock the parenthesis is left
// out.
QString frmAssociation::saveAsPrompt() const {
    QString run = QStringLiteral("The copies are of the last run's results");
    QStringList about;
    if (!mResultsInputName.isEmpty()) about << shownQText(mResultsInputName.toStdString());
    if (!mResultsClockText.isEmpty()) about << QStringLiteral("completed at ") + mResultsClockText;
    if (!about.isEmpty()) run += QStringLiteral(" (") + about.join(QStringLiteral(", ")) + QLatin1Char(')');
    run += QStringLiteral(", in the folder ") + shownQText(mResultsFolder.string()) + QLatin1Char('.');
    return QStringLiteral(
               "All output files will be saved with the name you supply.  Extensions "
               "will be used to differentiate the file contents.\n\n") +
           run;
}

QString frmAssociation::askForBaseName() {
    // Offers "Association1" as the base name; cancelling returns an empty string.
    return QInputDialog::getText(this, QStringLiteral("Save Output Files As..."), saveAsPrompt(), QLineEdit::Normal,
                                 QStringLiteral("Association1"));
}

// Copies always come from the last successful run's folder, not from the current working folder.
void frmAssociation::saveOutputCopies() {
    const std::filesystem::path folder = mResultsFolder;
    const std::string base = analysis::outputBaseName(askForBaseName().toStdString());
    // With no earlier copies under this base name it saves at once; otherwise it asks before
    // replacing anything.
    const std::vector<analysis::EarlierCopy> earlier = analysis::earlierCopies(folder, base);
    if (earlier.empty()) {
        saveCopiesOf(folder, base, analysis::EarlierCopies::Keep);
    } else {
        askToReplace(folder, base, earlier);
    }
}

void frmAssociation::askToReplace(const std::filesystem::path& folder, const std::string& base,
                                  const std::vector<analysis::EarlierCopy>& earlier) {
    QString text = earlier.size() == 1 ? QStringLiteral("This file is there already:")
                                       : QStringLiteral("These files are there already:");
    for (const analysis::EarlierCopy& copy : earlier) {
        const QDateTime saved = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(copy.modified));
        QString from;
        // A copy not identical to the results is "from an earlier run" only if saved before this
        // run ended, compared in whole seconds; saved in the same second or later, or with no run
        // time, it counts as "from other results".
        if (copy.sameAsResult) {
            from = QStringLiteral("the same as these results");
        } else if (mResultsTime.isValid() && saved < mResultsTime) {
            from = QStringLiteral("from an earlier run");
        } else {
            from = QStringLiteral("from other results");
        }
        text += QStringLiteral("\n") + shownQText(copy.path.string()) + QStringLiteral(" (saved ") +
                QLocale().toString(saved, QLocale::ShortFormat) + QStringLiteral(", ") + from + QLatin1Char(')');
    }
    text += (earlier.size() == 1 ? QStringLiteral("\n\nReplace it with the copy of the results in ")
                                 : QStringLiteral("\n\nReplace them with the copies of the results in ")) +
            shownQText(folder.string());
    if (!mResultsClockText.isEmpty()) text += QStringLiteral(" (completed at ") + mResultsClockText + QLatin1Char(')');
    text += QLatin1Char('?');
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Save As"), text,
                                QMessageBox::Yes | QMessageBox::No, this);
    // No is both the default and the Escape answer, so replacing needs an explicit Yes.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setObjectName(QStringLiteral("replaceCopiesBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted before the self-deleting box is deleted, so reading its clicked button
    // here is still possible.
    connect(box, &QMessageBox::finished, this, [this, box, folder, base] {
        if (box->clickedButton() == box->button(QMessageBox::Yes)) {
            saveCopiesOf(folder, base, analysis::EarlierCopies::Replace);
        }
    });
    box->open();
}

void frmAssociation::saveCopiesOf(const std::filesystem::path& folder, const std::string& base,
                                  analysis::EarlierCopies earlier) {
    // On success each copy's path is listed with control characters escaped.
    analysis::SaveOutcome outcome = analysis::saveCopies(folder, base, earlier);
    if (outcome.saved) {
        QString where;
        for (const std::filesystem::path& copy : outcome.copies) {
            where += QStringLiteral("\n") + QString::fromLocal8Bit(base::shownText(copy.string()).c_str());
        }
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Save As"),
                                    QStringLiteral("The output files were saved as:") + where, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("saveDoneBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    const QString cause = QString::fromLocal8Bit(outcome.cause.c_str());
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Error!"), QString(), QMessageBox::Ok, this);
    // When no source files exist, the cause goes into the details; otherwise it follows the fixed
    // text in the box itself.
    if (outcome.sourceMissing) {
        box->setText(QStringLiteral("The files were not saved...no source files could be found."));
        box->setDetailedText(cause);
    } else {
        box->setText(QStringLiteral("The files were not saved...") + cause);
    }
    box->setObjectName(QStringLiteral("saveErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Resolved from the executable's folder: a program in /opt/k/bin gives
// /opt/k/share/kelvo/help/index.html once cleanPath removes "..".
QString frmAssociation::helpPagePath() {
    return QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/kelvo/help/index.html")));
}

bool frmAssociation::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

// Tells a missing page apart from a failure to open it; only a page that opened returns without a
// box.
void frmAssociation::openHelp() {
    const QString page = helpPagePath();
    QString problem;
    if (!QFileInfo(page).isFile()) {
        problem =
            QStringLiteral("The help page could not be found. It belongs here:\n") + QDir::toNativeSeparators(page);
    } else if (!openUrl(QUrl::fromLocalFile(page))) {
        problem = QStringLiteral(
                      "The help page could not be opened: no web browser is set up to show it. "
                      "Open it in a browser yourself:\n") +
                  QDir::toNativeSeparators(page);
    } else {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Help"), problem, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("helpErrorBox"));
    // Makes the text selectable so the page's path can be copied into a browser.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Joins before resetting the host because the worker uses it until RunAnalysis returns; the join
// blocks the window until then.
void frmAssociation::finishRun() {
    if (mWorker.joinable()) mWorker.join();
    mHost.reset();
    mRunning = false;
    QApplication::restoreOverrideCursor();
}

// Asks the run to stop through the shared flag, then waits for it; mRunning is false afterwards,
// so a runEndedWith already queued returns at once.
void frmAssociation::stopRun() {
    if (!mRunning) return;
    mStop.store(true);
    finishRun();
}

// programEnding is emitted before any run is stopped or window closed.
void frmAssociation::endProgram() {
    emit programEnding();
    stopRun();
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

// A close is always accepted; any running analysis is stopped and its thread joined first.
void frmAssociation::closeEvent(QCloseEvent* event) {
    event->accept();
    stopRun();
    QMainWindow::closeEvent(event);
}

}  // namespace kelvo::ui
