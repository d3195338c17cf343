/*
 * Drives the association window through its named widgets and menu actions with Qt Test, checking
 * its layout, the choices it keeps between sessions, and the files and message boxes its runs and
 * Save As produce. TestWindow replaces the file dialog, the base-name prompt and URL opening with
 * values each test sets beforehand, so no native dialog or browser appears. Runs finish
 * asynchronously: tests arm a QSignalSpy on runEnded before pressing Do It, then poll for message
 * boxes by object name. Tests that change remembered choices clear the Kelvo/Association settings
 * with a scope guard, and initTestCase points QSettings at a temporary folder first.
 */
#include "ui/frm_association.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <fstream>
#include <map>

#include "analysis/pairing_rule.h"
#include "analysis/result_copies.h"
#include "bench/study_simulator.h"
#include "tests/support/test_support.h"
#include "ui/frm_splash.h"
#include "ui/import_dialog.h"
#include "ui/time_window_dialog.h"
#include "ui/up_down.h"
#include "ui/version.h"

using namespace kelvo;

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

namespace {

/// The window with its dialogs answered by the test.
class TestWindow : public ui::frmAssociation {
public:
    // What chooseInputFile hands back when cmdBrowse asks; set it before the click. An empty
    // string acts as a cancelled dialog, which the tests expect to leave the earlier choice in
    // place.
    QString nextFile;
    // Returned by askForBaseName during Save As; the tests treat an empty value as a cancelled
    // input box, which they expect to yield the default base name Association1.
    QString nextBaseName;
    // Every URL the window asked to open, in order, so help tests can count the calls and inspect
    // the page address.
    QList<QUrl> opened;
    // What openUrl reports back; setting it to false makes the window behave as if no browser
    // could be started, which the help test uses to reach its error box.
    bool browserFound = true;

protected:
    // Returning the prepared path instead of opening a dialog keeps the test from blocking on a
    // modal file chooser.
    QString chooseInputFile() override { return nextFile; }
    QString askForBaseName() override { return nextBaseName; }
    // Records the request and reports success or failure as configured, without launching anything
    // outside the test.
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return browserFound;
    }
};

// Looks the named descendant up with findChild, which searches recursively, so controls nested in
// layouts or dialogs are found too.
template <typename T>
T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    // qFatal ends the whole test process rather than failing one slot, so callers can dereference
    // the result without a null check.
    if (!found) qFatal("no child %s", name);
    return found;
}

/// The message box of that name once it shows, or null after ten seconds.
QMessageBox* waitForBox(QWidget* window, const char* name) {
    // Polls every 20 ms for up to 10000 ms, 500 tries; qWait keeps the event loop turning so a box
    // shown from a queued or deferred call gets a chance to appear.
    for (int waited = 0; waited < 10000; waited += 20) {
        // Only a box parented under the window and carrying this object name is found; a box with
        // no parent would never match.
        if (auto* box = window->findChild<QMessageBox*>(QString::fromLatin1(name))) return box;
        QTest::qWait(20);
    }
    return nullptr;
}

/// Browses to `input`, runs it and gives the error box the failed run shows; null when the
/// run does not end in one.
QMessageBox* errorBoxOfRun(TestWindow& w, const fs::path& input) {
    // Must be set before the click, since the overridden chooseInputFile reads it when cmdBrowse
    // asks for a file.
    w.nextFile = QString::fromStdString(input.string());
    child<QPushButton>(&w, "cmdBrowse")->click();
    // Do It may be enabled after a delay, so this waits up to 600 ms; returning null instead of
    // failing lets the caller's QVERIFY report the problem.
    if (!QTest::qWaitFor([&] { return child<QPushButton>(&w, "cmdDoIt")->isEnabled(); }, 600)) return nullptr;
    // The spy is created before the click so an emission that comes quickly is still counted.
    QSignalSpy ended(&w, &ui::frmAssociation::runEnded);
    child<QPushButton>(&w, "cmdDoIt")->click();
    // Waits for exactly one end of run within 10 s; the error box can follow the signal, hence the
    // separate wait that follows.
    if (!QTest::qWaitFor([&] { return ended.count() == 1; }, 10000)) return nullptr;
    return waitForBox(&w, "errorBox");
}

/// The lines of a message log, with the clock texts after " at " cut off.
QStringList logLinesWithoutClock(const QString& log) {
    // The message log uses CRLF line ends, so a plain newline split would leave a carriage return
    // on each line.
    QStringList lines = log.split(QStringLiteral("\r\n"));
    for (QString& line : lines) {
        // Cuts at the first " at ", so "Processing started at 10:01:02" becomes "Processing
        // started"; a line without it is kept whole, and a line whose own text contains " at "
        // would be cut there too.
        qsizetype at = line.indexOf(QStringLiteral(" at "));
        if (at >= 0) line.truncate(at);
    }
    return lines;
}

/// Runs the example study in `folder` through the window to its end and closes the
/// success box; Save As is then available.
bool completeARun(TestWindow& w, const TempFolder& folder, const std::string& input = testing_support::exampleInput()) {
    // Rewrites in.csv each time, so calling this again in the same folder runs on the new input
    // and overwrites the earlier results.
    writeFile(folder / "in.csv", input);
    // A spatial threshold of 10 is the one the example study's expected results elsewhere in this
    // file are computed with.
    w.findChild<QLineEdit*>(QStringLiteral("txtUnits"))->setText(QStringLiteral("10"));
    w.nextFile = QString::fromStdString((folder / "in.csv").string());
    w.findChild<QPushButton*>(QStringLiteral("cmdBrowse"))->click();
    // Armed before Do It is pressed so the end of a quick run is not missed.
    QSignalSpy ended(&w, &ui::frmAssociation::runEnded);
    if (!QTest::qWaitFor([&] { return w.findChild<QPushButton*>(QStringLiteral("cmdDoIt"))->isEnabled(); }, 2000)) {
        return false;
    }
    w.findChild<QPushButton*>(QStringLiteral("cmdDoIt"))->click();
    // front().front() is the first argument of the first emission, the run's success flag; a
    // failed run or a timeout makes the helper report false.
    if (!QTest::qWaitFor([&] { return ended.count() == 1; }, 10000) || !ended.front().front().toBool()) return false;
    QMessageBox* box = waitForBox(&w, "successBox");
    if (!box) return false;
    // Closing the success box is what makes the results ready; wholeRunThroughTheWindow checks
    // that resultsReady stays false until then.
    box->button(QMessageBox::Ok)->click();
    // Save As is enabled only after the box closes and possibly with a delay, so the helper waits
    // for it instead of reading it once.
    return QTest::qWaitFor([&] { return w.findChild<QAction*>(QStringLiteral("mnuFileSave"))->isEnabled(); }, 2000);
}

/// The dialog of "File > Time window..." once the menu item is triggered.
ui::TimeWindowDialog* openTimeWindowDialog(QWidget* w) {
    // The loop right after the trigger expects the dialog to be visible already, so the action
    // must show it without blocking in a modal event loop.
    child<QAction>(w, "mnuFileTimeWindow")->trigger();
    // One closed before may not have been deleted yet.
    for (auto* dialog : w->findChildren<ui::TimeWindowDialog*>()) {
        // Picks the visible dialog, because earlier ones that were closed can still be children of
        // the window until their deletion runs.
        if (dialog->isVisible()) return dialog;
    }
    // qFatal ends the process; the return only satisfies the compiler.
    qFatal("no time window dialog");
    return nullptr;
}

/// Types `text` into the time window dialog and presses OK; false when OK is unavailable.
bool chooseTimeWindow(QWidget* w, const QString& text) {
    ui::TimeWindowDialog* dialog = openTimeWindowDialog(w);
    child<QLineEdit>(dialog, "txtTimeWindow")->setText(text);
    QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // OK is disabled while the text is refused, so a refused text gives false instead of a click
    // that would do nothing.
    if (!ok->isEnabled()) return false;
    ok->click();
    // The result is checked after the click to confirm the dialog actually accepted the typed
    // window.
    return dialog->result() == QDialog::Accepted;
}

}  // namespace

// Each private slot is one test; QtTest runs them in declaration order, and a slot ending in _data
// supplies the rows for the slot of the same name without the suffix, which then runs once per
// row.
class FrmAssociationTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before every other slot, so the settings redirection is in place before any window
    // is built.
    void initTestCase();
    void startUpState();
    void controlsStandAtTheirPlaces_data();
    void controlsStandAtTheirPlaces();
    void tabOrderFollowsTheControlOrder();
    void tabLeavesTheMessageAreaAndTheArrowsStepWithTheKeys();
    void helpWithoutABrowserSaysWhereThePageIs();
    void enablingFollowsTheFileChoice();
    void verboseModeToggles();
    void browseNamesTheChosenFileInItsTooltip();
    void networkFilesChoiceIsRemembered();
    void networkFilesAreWrittenBesideTheResults();
    void timeWindowDialogTakesOnlyAWindow_data();
    void timeWindowDialogTakesOnlyAWindow();
    void timeWindowChoiceIsRemembered();
    void timeWindowRunWritesContactsBesideTheNetworkFiles();
    void fusionGapAndFewestMomentsAreTakenRememberedAndRun();
    void timeWindowOnAStudyWithoutTimesShowsTheCause();
    void spinButtonsKeepTheirLimits_data();
    void spinButtonsKeepTheirLimits();
    void escapeEndsTheProgram();
    void helpOpensTheShippedPage();
    void endingInTheMiddleOfARunStopsIt();
    void wholeRunThroughTheWindow();
    void positionsLikeDegreesAreNamedAfterTheRun();
    void failingRunShowsTheCause();
    void aTelemetryExportChosenAsInputIsNamedAndOffered_data();
    void aTelemetryExportChosenAsInputIsNamedAndOffered();
    void refusedRunsShowTheirCause_data();
    void refusedRunsShowTheirCause();
    void saveAsBaseNames_data();
    void saveAsBaseNames();
    void saveAsShowsTheOutcome_data();
    void saveAsShowsTheOutcome();
    void saveAsNamesTheRunItCopies();
    void saveAsOverEarlierCopiesAsksFirst_data();
    void saveAsOverEarlierCopiesAsksFirst();
    void captionsAreFullyVisible();
    void splashShowsTheVersion();

private:
    // Lives as long as the test object, so the settings path stays valid for every slot; the
    // folder is removed with the object.
    QTemporaryDir mSettingsFolder;
};

void FrmAssociationTest::initTestCase() {
    // The choices the window remembers go to a folder of the test's own, never to the user's.
    QVERIFY(mSettingsFolder.isValid());
    // Both formats are redirected so remembered choices land in the test's folder whichever format
    // the window's QSettings uses.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, mSettingsFolder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, mSettingsFolder.path());
}

// A fresh window must start with Do It and Save As disabled, Verbose mode checked, the default
// thresholds 50 and 200, and the message area showing only "Progress:".
void FrmAssociationTest::startUpState() {
    TestWindow w;
    QCOMPARE(child<QPushButton>(&w, "cmdDoIt")->isEnabled(), false);
    QCOMPARE(child<QAction>(&w, "mnuFileSave")->isEnabled(), false);
    QCOMPARE(child<QAction>(&w, "mnuFileVerbose")->isChecked(), true);
    QCOMPARE(child<QLineEdit>(&w, "txtThresh")->text(), QStringLiteral("50"));
    QCOMPARE(child<QLineEdit>(&w, "txtUnits")->text(), QStringLiteral("200"));
    QCOMPARE(child<QPlainTextEdit>(&w, "txtMessage")->toPlainText(), QStringLiteral("Progress:"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Association"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The sizes here are pixels; the layout test below converts the same places from twips.
    QCOMPARE(w.centralWidget()->size(), QSize(517, 450));
    // The twips of txtThresh divided by 15: 6600/15 = 440, 240/15 = 16, 585/15 = 39, 375/15 = 25.
    QCOMPARE(child<QLineEdit>(&w, "txtThresh")->geometry(), QRect(440, 16, 39, 25));
    // From twips: 5880/15 = 392, 6120/15 = 408, 1575/15 = 105, 495/15 = 33.
    QCOMPARE(child<QPushButton>(&w, "cmdDoIt")->geometry(), QRect(392, 408, 105, 33));
    QCOMPARE(child<QPushButton>(&w, "cmdDoIt")->text(), QStringLiteral("&Do It!"));
}

// One row per control, named after its object name, giving where it stands in twips and the text
// it starts with.
void FrmAssociationTest::controlsStandAtTheirPlaces_data() {
    // Left, top, width and height in twips; a pixel is 15 twips. Labels may grow
    // downwards to show their text whole, so only their top edge and width are fixed.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    QTest::newRow("Label1") << "Label1" << QRect(240, 240, 5655, 495)
                            << "Define the percent (%) association threshold (Temporal threshold):";
    QTest::newRow("txtThresh") << "txtThresh" << QRect(6600, 240, 585, 375) << "50";
    // UpDown1 starts at 7186 twips, which integer division makes 479 pixels, the right edge of
    // txtThresh (440 + 39).
    QTest::newRow("UpDown1") << "UpDown1" << QRect(7186, 240, 195, 375) << "";
    QTest::newRow("Label2") << "Label2" << QRect(240, 1080, 5655, 495)
                            << "Define the units-association threshold (Spatial threshold)";
    QTest::newRow("txtUnits") << "txtUnits" << QRect(6120, 960, 1065, 375) << "200";
    QTest::newRow("UpDown2") << "UpDown2" << QRect(7186, 960, 195, 375) << "";
    QTest::newRow("Label3") << "Label3" << QRect(1080, 1440, 4695, 375)
                            << "Note: The units are the same as used  in your input data set.";
    QTest::newRow("Label4") << "Label4" << QRect(240, 1920, 3855, 375) << "Input data set";
    QTest::newRow("cmdBrowse") << "cmdBrowse" << QRect(6120, 1920, 1335, 495) << "&Browse";
    QTest::newRow("Label5") << "Label5" << QRect(1080, 2280, 4935, 375)
                            << "Note: this data set must have 5 fields: ID, Date, ID-2, X, Y...stored as a "
                               "comma-delimited ASCII file.";
    QTest::newRow("Label6") << "Label6" << QRect(240, 3000, 2535, 255) << "Messages:";
    // The message area starts with "Progress:", the same text startUpState checks.
    QTest::newRow("txtMessage") << "txtMessage" << QRect(1200, 3240, 6255, 2655) << "Progress:";
    QTest::newRow("cmdCancel") << "cmdCancel" << QRect(4320, 6120, 1455, 495) << "&Cancel";
    QTest::newRow("cmdDoIt") << "cmdDoIt" << QRect(5880, 6120, 1575, 495) << "&Do It!";
}

void FrmAssociationTest::controlsStandAtTheirPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    TestWindow w;
    QWidget* control = w.findChild<QWidget*>(name);
    QVERIFY(control);
    // Integer division truncates, so 7186 twips gives 479 pixels rather than 479.07.
    const QRect expected(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
    const QRect actual = control->geometry();
    QCOMPARE(actual.topLeft(), expected.topLeft());
    QCOMPARE(actual.width(), expected.width());
    // Labels may be taller than the twips say, so only their minimum height is enforced, while
    // their text must match exactly.
    if (qobject_cast<QLabel*>(control)) {
        QVERIFY(actual.height() >= expected.height());
        QCOMPARE(qobject_cast<QLabel*>(control)->text(), text);
    } else {
        QCOMPARE(actual.height(), expected.height());
    }
    // Each control type compares its own text property; labels were already compared above and the
    // arrow controls have empty rows and match none of these casts.
    if (auto* edit = qobject_cast<QLineEdit*>(control)) QCOMPARE(edit->text(), text);
    if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), text);
    if (auto* area = qobject_cast<QPlainTextEdit*>(control)) QCOMPARE(area->toPlainText(), text);
}

// Walks the focus chain from txtThresh until it returns, keeping only named widgets that take Tab
// focus, so unnamed inner widgets such as a text area's viewport are skipped.
void FrmAssociationTest::tabOrderFollowsTheControlOrder() {
    TestWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QStringList order;
    QWidget* start = child<QLineEdit>(&w, "txtThresh");
    QWidget* at = start;
    do {
        // The & test keeps widgets with any Tab focus policy; the object name check drops helper
        // widgets the controls create for themselves.
        if (at->focusPolicy() & Qt::TabFocus && !at->objectName().isEmpty()) order << at->objectName();
        at = at->nextInFocusChain();
    } while (at != start);
    // The message area comes last, after Cancel, so Tab from it wraps around to txtThresh.
    QCOMPARE(order, QStringList({"txtThresh", "UpDown1", "txtUnits", "UpDown2", "cmdBrowse", "cmdDoIt", "cmdCancel",
                                 "txtMessage"}));
    QCOMPARE(child<QLineEdit>(&w, "txtThresh")->toolTip(),
             QStringLiteral("Temporal threshold: the minimum amount of time individuals must spend together to be "
                            "termed associated."));
}

void FrmAssociationTest::tabLeavesTheMessageAreaAndTheArrowsStepWithTheKeys() {
    TestWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* messages = child<QPlainTextEdit>(&w, "txtMessage");
    const QString before = messages->toPlainText();
    // Tab pressed in the message area must move focus on instead of inserting a tab character into
    // its text.
    messages->setFocus();
    QTest::keyClick(messages, Qt::Key_Tab);
    QCOMPARE(messages->toPlainText(), before);
    QVERIFY(!messages->hasFocus());
    // Focus wraps from the last control in the chain to the first, txtThresh.
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(&w, "txtThresh"));

    struct Case {
        const char* text;
        const char* arrows;
        Qt::Key key;
        QString expected;
    };
    const Case cases[] = {
        {"txtThresh", "UpDown1", Qt::Key_Up, QStringLiteral("51")},
        {"txtThresh", "UpDown1", Qt::Key_Down, QStringLiteral("49")},
        {"txtUnits", "UpDown2", Qt::Key_Up, QStringLiteral("201")},
        {"txtUnits", "UpDown2", Qt::Key_Down, QStringLiteral("199")},
    };
    // Each case tabs from an edit onto its arrows and presses one key, expecting a step of exactly
    // one.
    for (const Case& c : cases) {
        auto* text = child<QLineEdit>(&w, c.text);
        // Resets the edit before each case because the previous case stepped it; 50 for the
        // temporal edit and 200 for the spatial one, their starting values.
        text->setText(QString::number(QString::fromLatin1(c.text) == QLatin1String("txtThresh") ? 50 : 200));
        text->setFocus();
        // Tab from an edit lands on its own arrow control, as the focus order above requires.
        QTest::keyClick(text, Qt::Key_Tab);
        QWidget* arrows = child<QWidget>(&w, c.arrows);
        QCOMPARE(QApplication::focusWidget(), arrows);
        QTest::keyClick(arrows, c.key);
        QCOMPARE(text->text(), c.expected);
    }
}

void FrmAssociationTest::helpWithoutABrowserSaysWhereThePageIs() {
    // The page path is fixed relative to the executable, in ../share/kelvo/help beside its bin
    // folder, and the build must have put a copy there.
    const QString page = ui::frmAssociation::helpPagePath();
    QVERIFY2(QFileInfo(page).isFile(), qPrintable(page));  // the build's copy, found from the program
    QCOMPARE(QFileInfo(page).absolutePath(),
             QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kelvo/help")));
    TestWindow w;
    // With no browser the window still makes exactly one attempt to open the page, then shows
    // helpErrorBox naming the page with the platform's separators.
    w.browserFound = false;
    child<QAction>(&w, "mnuHelpHowto")->trigger();
    QCOMPARE(w.opened.size(), 1);
    QMessageBox* box = waitForBox(&w, "helpErrorBox");
    QVERIFY(box != nullptr);
    QVERIFY(box->text().contains(QStringLiteral("no web browser")));
    QVERIFY(box->text().contains(QDir::toNativeSeparators(page)));
    // The box is closed so it does not outlive the window in an open state.
    box->close();
}

void FrmAssociationTest::enablingFollowsTheFileChoice() {
    TempFolder folder;
    writeFile(folder / "in.csv", testing_support::exampleInput());
    TestWindow w;
    auto* doIt = child<QPushButton>(&w, "cmdDoIt");
    // An empty nextFile is a cancelled dialog: no input gets chosen and Do It stays disabled.
    w.nextFile.clear();  // cancelled: nothing changes
    child<QPushButton>(&w, "cmdBrowse")->click();
    // Waits as long as the enabling would take, so an enabling that comes late would still be
    // caught.
    QTest::qWait(600);
    QVERIFY(!doIt->isEnabled());
    QVERIFY(!w.inputChosen());
    w.nextFile = QString::fromStdString((folder / "in.csv").string());
    child<QPushButton>(&w, "cmdBrowse")->click();
    // inputChosen turns true at once on the click, while Do It may take up to 600 ms to enable.
    QVERIFY(w.inputChosen());
    QTRY_VERIFY_WITH_TIMEOUT(doIt->isEnabled(), 600);
    // Cancelling after a choice keeps that choice and its path.
    w.nextFile.clear();  // a later cancel keeps the earlier choice
    child<QPushButton>(&w, "cmdBrowse")->click();
    QCOMPARE(w.inputPath(), QString::fromStdString((folder / "in.csv").string()));
}

// Each trigger of a checkable action flips it, so two triggers return Verbose mode to its starting
// checked state.
void FrmAssociationTest::verboseModeToggles() {
    TestWindow w;
    auto* verbose = child<QAction>(&w, "mnuFileVerbose");
    verbose->trigger();
    QCOMPARE(verbose->isChecked(), false);
    verbose->trigger();
    QCOMPARE(verbose->isChecked(), true);
}

void FrmAssociationTest::networkFilesChoiceIsRemembered() {
    // Clears the window's stored choices when the slot ends, even after a failed check, so later
    // slots and sessions start from the defaults.
    const auto forget = qScopeGuard([] { QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")).clear(); });
    TempFolder folder;
    writeFile(folder / "fixes.csv", testing_support::exampleInput());
    {
        TestWindow w;
        auto* network = child<QAction>(&w, "mnuFileNetwork");
        QCOMPARE(network->text(), QStringLiteral("Also write network files"));
        QVERIFY(network->isCheckable());
        QCOMPARE(network->isChecked(), false);
        // With the option off, networkOutputs reports nothing to write.
        QVERIFY(!w.networkOutputs().any());
        // After Verbose mode, before the separator and Exit.
        QStringList order;
        // The separator is listed by its object name mnuFileSep, so the order check covers it too.
        for (QAction* action : child<QMenu>(&w, "mnuFile")->actions()) order << action->objectName();
        QCOMPARE(order, QStringList({"mnuFileSave", "mnuFileVerbose", "mnuFileNetwork", "mnuFileTimeWindow",
                                     "mnuFileImport", "mnuFileSep", "mnuFileExit"}));

        network->trigger();
        QCOMPARE(network->isChecked(), true);
        w.nextFile = QString::fromStdString((folder / "fixes.csv").string());
        child<QPushButton>(&w, "cmdBrowse")->click();
        network::NetworkOutputs outputs = w.networkOutputs();
        // The network files are named Kelvo1 plus a suffix and go into the input's folder.
        QCOMPARE(outputs.edges, folder / "Kelvo1_edges.csv");
        QCOMPARE(outputs.nodes, folder / "Kelvo1_nodes.csv");
        QCOMPARE(outputs.graphml, folder / "Kelvo1.graphml");
        // No names file exists yet, so the names path is empty.
        QCOMPARE(outputs.names, fs::path());
        QCOMPARE(outputs.allPairs, false);
        // The names file is the input's stem plus _ids.csv; since it appears after the choice and
        // is still found, networkOutputs looks for it each time it is called.
        writeFile(folder / "fixes_ids.csv", "ID,name\n12,Ama\n");
        QCOMPARE(w.networkOutputs().names, folder / "fixes_ids.csv");
        QCOMPARE(child<QAction>(&w, "mnuFileVerbose")->isChecked(), true);  // Verbose mode is apart
    }
    {
        // A new window reads the remembered checked state back from the settings.
        TestWindow w;  // a later session
        auto* network = child<QAction>(&w, "mnuFileNetwork");
        QCOMPARE(network->isChecked(), true);
        // Unchecking is remembered as well, which the third window checks.
        network->trigger();
    }
    TestWindow w;
    QCOMPARE(child<QAction>(&w, "mnuFileNetwork")->isChecked(), false);
}

void FrmAssociationTest::networkFilesAreWrittenBesideTheResults() {
    const auto forget = qScopeGuard([] { QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")).clear(); });
    TempFolder folder;
    // A names file with a quoted name holding a comma, to show the quoting survives into the nodes
    // file.
    writeFile(folder / "in_ids.csv", "ID,name,tag,fixes,first,last\n5,\"Bo, the younger\",T5,21,1,1\n");
    {
        // The first run has the option off and must write no network file; the trigger at the end
        // turns it on for the next window through the settings.
        TestWindow w;  // unchecked: no network file
        QVERIFY(completeARun(w, folder));
        for (const char* name : {"Kelvo1_edges.csv", "Kelvo1_nodes.csv", "Kelvo1.graphml"}) {
            QVERIFY2(!std::filesystem::exists(folder / name), name);
        }
        child<QAction>(&w, "mnuFileNetwork")->trigger();
    }
    TestWindow w;
    QVERIFY(completeARun(w, folder));
    for (const char* name : {"Kelvo1_edges.csv", "Kelvo1_nodes.csv", "Kelvo1.graphml"}) {
        QVERIFY2(std::filesystem::exists(folder / name), name);
    }
    // The names come from the names file beside the input; 12 and 31 have none there.
    const std::string nodes = readFile(folder / "Kelvo1_nodes.csv");
    // 12 has no line in the names file, so its name column repeats its ID.
    QVERIFY2(nodes.starts_with("ID,name,fixes,dates,association_frequency,template,herds,degree,strength\n12,12,"),
             nodes.c_str());
    // The quoted name is written with its quotes, keeping the comma inside one field.
    QVERIFY2(nodes.find("\n5,\"Bo, the younger\",") != std::string::npos, nodes.c_str());
    QVERIFY2(nodes.find("\n31,31,") != std::string::npos, nodes.c_str());
}

void FrmAssociationTest::timeWindowDialogTakesOnlyAWindow_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    // A taken window is kept in normalised form: 1.5h comes back as 90m, and blanks around the
    // text are dropped.
    QTest::addColumn<QString>("window");  // as kept when taken
    QTest::newRow("minutes") << "20m" << true << "20m";
    QTest::newRow("a fraction, read back in minutes") << "1.5h" << true << "90m";
    QTest::newRow("blanks around") << " 90s " << true << "90s";
    // An empty or blank text is taken and means no time window at all.
    QTest::newRow("empty: none") << "" << true << "";
    QTest::newRow("blanks only: none") << "   " << true << "";
    QTest::newRow("no unit") << "20" << false << "";
    QTest::newRow("unknown unit") << "20x" << false << "";
    QTest::newRow("zero") << "0s" << false << "";
    QTest::newRow("more than a day") << "25h" << false << "";
    QTest::newRow("a word") << "none" << false << "";
}

void FrmAssociationTest::timeWindowDialogTakesOnlyAWindow() {
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    QFETCH(QString, window);
    const auto forget = qScopeGuard([] { QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")).clear(); });
    TestWindow w;
    // Starts from a kept window of 2h so the refused rows can show that refusal leaves it
    // unchanged.
    QVERIFY(chooseTimeWindow(&w, QStringLiteral("2h")));
    ui::TimeWindowDialog* dialog = openTimeWindowDialog(&w);
    QCOMPARE(child<QLineEdit>(dialog, "txtTimeWindow")->text(), QStringLiteral("2h"));  // the window kept
    child<QLineEdit>(dialog, "txtTimeWindow")->setText(typed);
    auto* problem = child<QLabel>(dialog, "lblTimeWindowProblem");
    QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // OK follows the text as it is typed, without any button press.
    QCOMPARE(ok->isEnabled(), taken);
    if (taken) {
        QVERIFY(problem->text().isEmpty());
    } else {
        // The run's own words for the fault.
        QString expected;
        // The expected message comes from analysis::timeWindowRule on the trimmed text, so the
        // dialog must show the run's own wording; if the rule does not throw, expected stays empty
        // and the next check fails.
        try {
            analysis::timeWindowRule(typed.trimmed().toStdString());
        } catch (const base::Error& e) {
            expected = QString::fromStdString(e.what());
        }
        QVERIFY(!expected.isEmpty());
        QCOMPARE(problem->text(), expected);
        QVERIFY(!problem->isHidden());
        // Enter does not take it either.
        QTest::keyClick(child<QLineEdit>(dialog, "txtTimeWindow"), Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // Rejects the dialog so the window's kept text can be compared afterwards.
        dialog->reject();
        QCOMPARE(w.timeWindowText(), QStringLiteral("2h"));  // unchanged
        return;
    }
    ok->click();
    // The kept text is the normalised form from the row, not what was typed.
    QCOMPARE(w.timeWindowText(), window);
    // The menu item shows the kept window in parentheses, or plain "Time window..." when there is
    // none.
    QCOMPARE(child<QAction>(&w, "mnuFileTimeWindow")->text(),
             window.isEmpty() ? QStringLiteral("Time window...") : QStringLiteral("Time window (%1)...").arg(window));
}

void FrmAssociationTest::timeWindowChoiceIsRemembered() {
    const auto forget = qScopeGuard([] { QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")).clear(); });
    TempFolder folder;
    writeFile(folder / "fixes.csv", testing_support::timedStudyInput());
    {
        TestWindow w;
        QCOMPARE(w.timeWindowText(), QString());
        QCOMPARE(child<QAction>(&w, "mnuFileTimeWindow")->text(), QStringLiteral("Time window..."));
        QVERIFY(chooseTimeWindow(&w, QStringLiteral("20m")));
        w.nextFile = QString::fromStdString((folder / "fixes.csv").string());
        child<QPushButton>(&w, "cmdBrowse")->click();
        // A time window alone gives no contact files; they are written only with the network files
        // on.
        QVERIFY(!w.contactOutputs().any());  // only with the network files
        child<QAction>(&w, "mnuFileNetwork")->trigger();
        const network::ContactOutputs contacts = w.contactOutputs();
        QCOMPARE(contacts.contacts, folder / "Kelvo1_contacts.csv");
        QCOMPARE(contacts.fusions, folder / "Kelvo1_fusions.csv");
        // A gap of 0 ms stands for the study's own gap, and at least one contact makes a fusion by
        // default.
        QCOMPARE(contacts.fusionGapMs, std::int64_t{0});  // the study's own
        QCOMPARE(contacts.fusionMinContacts, std::uint64_t{1});
    }
    {
        TestWindow w;  // a later session
        QCOMPARE(w.timeWindowText(), QStringLiteral("20m"));
        QCOMPARE(child<QAction>(&w, "mnuFileTimeWindow")->text(), QStringLiteral("Time window (20m)..."));
        // Cancel keeps it; "No time window" takes it away.
        ui::TimeWindowDialog* dialog = openTimeWindowDialog(&w);
        // Cancel throws away the 5m typed, leaving 20m kept.
        child<QLineEdit>(dialog, "txtTimeWindow")->setText(QStringLiteral("5m"));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(w.timeWindowText(), QStringLiteral("20m"));
        dialog = openTimeWindowDialog(&w);
        // The "No time window" button empties the field; only OK then stores the empty window.
        child<QPushButton>(dialog, "cmdNoTimeWindow")->click();
        QCOMPARE(child<QLineEdit>(dialog, "txtTimeWindow")->text(), QString());
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(w.timeWindowText(), QString());
        // With no window there are no contact outputs, even with the network files still on.
        QVERIFY(!w.contactOutputs().any());
    }
    TestWindow w;
    QCOMPARE(w.timeWindowText(), QString());
    QCOMPARE(child<QAction>(&w, "mnuFileTimeWindow")->text(), QStringLiteral("Time window..."));
}

void FrmAssociationTest::timeWindowRunWritesContactsBesideTheNetworkFiles() {
    const auto forget = qScopeGuard([] { QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")).clear(); });
    const char* contactFiles[] = {"Kelvo1_contacts.csv", "Kelvo1_fusions.csv"};
    TempFolder folder;
    TestWindow w;
    child<QAction>(&w, "mnuFileNetwork")->trigger();
    // Without a window every pair of the same date counts, and no contact file is written.
    QVERIFY(completeARun(w, folder, testing_support::timedStudyInput()));  // no window: every pair of a date
    for (const char* name : contactFiles) QVERIFY2(!fs::exists(folder / name), name);
    // Kept so the windowed run below can be shown to change both files.
    const std::string everyPair = readFile(folder / "Kelvo1.csv");
    const std::string everyPairEdges = readFile(folder / "Kelvo1_edges.csv");

    QVERIFY(chooseTimeWindow(&w, QStringLiteral("20m")));
    QVERIFY(completeARun(w, folder, testing_support::timedStudyInput()));
    // 3, twelve hours after the others, is no longer with them.
    QVERIFY(readFile(folder / "Kelvo1.csv") != everyPair);
    QVERIFY(readFile(folder / "Kelvo1_edges.csv") != everyPairEdges);
    const std::string edges = readFile(folder / "Kelvo1_edges.csv");
    // No edge from 1 or 2 to 3 may remain once the window applies, while the run without a window
    // had the edge from 1 to 3.
    QVERIFY2(edges.find("\n1,3,") == std::string::npos && edges.find("\n2,3,") == std::string::npos, edges.c_str());
    QVERIFY2(everyPairEdges.find("\n1,3,") != std::string::npos, everyPairEdges.c_str());
    const QStringList contacts =
        QString::fromStdString(readFile(folder / "Kelvo1_contacts.csv")).split('\n', Qt::SkipEmptyParts);
    // The header plus 16 contact rows, all between 1 and 2 on date 1.
    QCOMPARE(contacts.size(), 1 + 16);
    QCOMPARE(contacts[0], QStringLiteral("ID1,ID2,date,time1,time2,distance"));
    QCOMPARE(contacts[1], QStringLiteral("1,2,1,2016-11-01T06:00:00Z,2016-11-01T06:05:00Z,2"));
    for (const QString& line : contacts.mid(1)) QVERIFY2(line.startsWith(QStringLiteral("1,2,1,")), qPrintable(line));
    // One stay: of the 16 contacts only 1's last fix and 2's first, the nearest in time, are
    // simultaneous fixes, one moment together.
    QCOMPARE(readFile(folder / "Kelvo1_fusions.csv"),
             std::string("ID1,ID2,start,end,duration_s,contacts,min_distance,mean_distance\n"
                         "1,2,2016-11-01T06:05:00Z,2016-11-01T06:05:00Z,0,1,2,2\n"));

    // Without the network files, a run with a window writes no contact file.
    TempFolder alone;
    // Turns the network files off again, since trigger toggles the checked state.
    child<QAction>(&w, "mnuFileNetwork")->trigger();
    QVERIFY(completeARun(w, alone, testing_support::timedStudyInput()));
    // The association matrix is the same whether or not the network files are written.
    QCOMPARE(readFile(alone / "Kelvo1.csv"), readFile(folder / "Kelvo1.csv"));
    for (const char* name : contactFiles) QVERIFY2(!fs::exists(alone / name), name);
}

void FrmAssociationTest::fusionGapAndFewestMomentsAreTakenRememberedAndRun() {
    const auto forget = qScopeGuard([] { QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")).clear(); });
    TempFolder folder;
    {
        TestWindow w;
        // The gap and the fewest contacts sit in the same dialog as the window and are kept with
        // it.
        ui::TimeWindowDialog* dialog = openTimeWindowDialog(&w);
        auto* gap = child<QLineEdit>(dialog, "txtFusionGap");
        auto* least = child<QSpinBox>(dialog, "spnFusionMinContacts");
        auto* problem = child<QLabel>(dialog, "lblTimeWindowProblem");
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QCOMPARE(gap->text(), QString());  // the study's own
        QCOMPARE(least->value(), 1);
        // The spin box cannot go below one contact per fusion.
        QCOMPARE(least->minimum(), 1);
        child<QLineEdit>(dialog, "txtTimeWindow")->setText(QStringLiteral("20m"));
        // A gap a run does not take is refused in the run's words.
        const std::pair<const char*, const char*> refused[] = {
            {"soon", "the fusion gap \"soon\" is not a duration such as 90s, 20m or 2h"},
            {"0s", "the fusion gap \"0s\" is not more than zero"},
        };
        // Each refused gap disables OK and shows the message word for word.
        for (const auto& [typed, cause] : refused) {
            gap->setText(QString::fromUtf8(typed));
            QVERIFY(!ok->isEnabled());
            QCOMPARE(problem->text(), QString::fromUtf8(cause));
        }
        // 2.5h is 150 minutes, 150 × 60000 = 9,000,000 ms, and is shown back as 150m in the next
        // session.
        gap->setText(QStringLiteral("2.5h"));
        QVERIFY(ok->isEnabled());
        least->setValue(5);
        ok->click();
        // Triggers only when unchecked, because triggering a checked action would turn the network
        // files off.
        if (!child<QAction>(&w, "mnuFileNetwork")->isChecked()) child<QAction>(&w, "mnuFileNetwork")->trigger();
        // The timed study's pair is together at one moment: fewer than five.
        QVERIFY(completeARun(w, folder, testing_support::timedStudyInput()));
        const network::ContactOutputs contacts = w.contactOutputs();
        QCOMPARE(contacts.fusionGapMs, std::int64_t{150 * 60'000});
        QCOMPARE(contacts.fusionMinContacts, std::uint64_t{5});
        // The pair is together at only one moment, fewer than the five contacts asked for, so the
        // fusions file holds only its header.
        QCOMPARE(readFile(folder / "Kelvo1_fusions.csv"), std::string(network::kFusionHeader));
    }
    TestWindow w;  // a later session
    ui::TimeWindowDialog* dialog = openTimeWindowDialog(&w);
    QCOMPARE(child<QLineEdit>(dialog, "txtFusionGap")->text(), QStringLiteral("150m"));
    QCOMPARE(child<QSpinBox>(dialog, "spnFusionMinContacts")->value(), 5);
    // An empty gap is the study's own again.
    child<QLineEdit>(dialog, "txtFusionGap")->clear();
    child<QSpinBox>(dialog, "spnFusionMinContacts")->setValue(1);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QVERIFY(child<QAction>(&w, "mnuFileNetwork")->isChecked());  // remembered too
    QVERIFY(completeARun(w, folder, testing_support::timedStudyInput()));
    QCOMPARE(w.contactOutputs().fusionGapMs, std::int64_t{0});
    // With one contact enough again, the single moment together becomes one fusion row.
    QCOMPARE(readFile(folder / "Kelvo1_fusions.csv"),
             std::string(network::kFusionHeader) + "1,2,2016-11-01T06:05:00Z,2016-11-01T06:05:00Z,0,1,2,2\n");
}

void FrmAssociationTest::timeWindowOnAStudyWithoutTimesShowsTheCause() {
    const auto forget = qScopeGuard([] { QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")).clear(); });
    TempFolder folder;
    writeFile(folder / "in.csv", testing_support::exampleInput());
    // A result left from an earlier run, to show a failed run does not overwrite it.
    writeFile(folder / "Kelvo1.csv", "earlier");
    TestWindow w;
    QVERIFY(chooseTimeWindow(&w, QStringLiteral("20m")));
    w.nextFile = QString::fromStdString((folder / "in.csv").string());
    child<QPushButton>(&w, "cmdBrowse")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&w, "cmdDoIt")->isEnabled(), 600);
    QSignalSpy ended(&w, &ui::frmAssociation::runEnded);
    child<QPushButton>(&w, "cmdDoIt")->click();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    // The first argument of the signal is false for a failed run.
    QCOMPARE(ended.front().front().toBool(), false);
    QMessageBox* box = waitForBox(&w, "errorBox");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("This file does not appear to use the correct structure"));
    // The details name the input and say it lacks the Time column a window needs.
    QCOMPARE(box->detailedText(), w.inputPath() + QStringLiteral(" has no Time column: a time window compares the "
                                                                 "instants of the fixes, so the study needs a sixth "
                                                                 "column named Time"));
    box->button(QMessageBox::Ok)->click();
    QVERIFY(!w.resultsReady());
    // The failed run leaves the earlier result untouched.
    QCOMPARE(readFile(folder / "Kelvo1.csv"), std::string("earlier"));
}

void FrmAssociationTest::browseNamesTheChosenFileInItsTooltip() {
    TempFolder folder;
    writeFile(folder / "first.csv", testing_support::exampleInput());
    writeFile(folder / "second.csv", testing_support::exampleInput());
    TestWindow w;
    auto* browse = child<QPushButton>(&w, "cmdBrowse");
    // Kept to check that naming the file in the tooltip does not move or resize the button.
    const QRect place = browse->geometry();
    QVERIFY(browse->toolTip().isEmpty());
    for (const char* name : {"first.csv", "second.csv"}) {
        w.nextFile = QString::fromStdString((folder / name).string());
        browse->click();
        // Each new choice replaces the tooltip with the chosen file's full path.
        QCOMPARE(browse->toolTip(), w.nextFile);
    }
    // A cancelled choice leaves the tooltip on the last chosen file, which is also the input path.
    w.nextFile.clear();  // cancelled: the choice and its name stay
    browse->click();
    QCOMPARE(browse->toolTip(), QString::fromStdString((folder / "second.csv").string()));
    QCOMPARE(w.inputPath(), browse->toolTip());
    // The window itself stays as it was.
    QCOMPARE(browse->text(), QStringLiteral("&Browse"));
    QCOMPARE(browse->geometry(), place);
    QCOMPARE(w.windowTitle(), QStringLiteral("Association"));
}

void FrmAssociationTest::spinButtonsKeepTheirLimits_data() {
    QTest::addColumn<QString>("spin");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("expected");
    QTest::newRow("temporal up") << "UpDown1"
                                 << "txtThresh"
                                 << "50" << true << "51";
    QTest::newRow("temporal down") << "UpDown1"
                                   << "txtThresh"
                                   << "50" << false << "49";
    // The temporal threshold is a percent: at 100 the up arrow does nothing, at 0 the down arrow
    // does nothing.
    QTest::newRow("temporal at 100") << "UpDown1"
                                     << "txtThresh"
                                     << "100" << true << "100";
    QTest::newRow("temporal at 0") << "UpDown1"
                                   << "txtThresh"
                                   << "0" << false << "0";
    // A typed 250 is above the limit, and the down arrow brings it to the top of the range, 100,
    // not to 249.
    QTest::newRow("temporal typed past the limit") << "UpDown1"
                                                   << "txtThresh"
                                                   << "250" << false << "100";
    // The spatial threshold stops at 999999999.
    QTest::newRow("spatial at the top") << "UpDown2"
                                        << "txtUnits"
                                        << "999999999" << true << "999999999";
    QTest::newRow("spatial up") << "UpDown2"
                                << "txtUnits"
                                << "200" << true << "201";
}

void FrmAssociationTest::spinButtonsKeepTheirLimits() {
    QFETCH(QString, spin);
    QFETCH(QString, box);
    QFETCH(QString, start);
    QFETCH(bool, up);
    QFETCH(QString, expected);
    TestWindow w;
    auto* edit = w.findChild<QLineEdit*>(box);
    auto* upDown = w.findChild<ui::UpDown*>(spin);
    edit->setText(start);
    // Typing is not limited; only the arrows keep the range.
    QCOMPARE(edit->text(), start);  // a typed value is not limited
    (up ? upDown->upButton() : upDown->downButton())->click();
    QCOMPARE(edit->text(), expected);
}

void FrmAssociationTest::escapeEndsTheProgram() {
    TestWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy ending(&w, &ui::frmAssociation::programEnding);
    // Escape on the window emits programEnding exactly once and hides it.
    QTest::keyClick(&w, Qt::Key_Escape);
    QCOMPARE(ending.count(), 1);
    QVERIFY(!w.isVisible());
}

void FrmAssociationTest::helpOpensTheShippedPage() {
    TestWindow w;
    child<QAction>(&w, "mnuHelpHowto")->trigger();
    QCOMPARE(w.opened.size(), 1);
    QVERIFY(w.opened.front().isLocalFile());
    QVERIFY(w.opened.front().toLocalFile().endsWith(QStringLiteral("help/index.html")));
    // F1 is the shortcut for the help page.
    QCOMPARE(child<QAction>(&w, "mnuHelpHowto")->shortcut(), QKeySequence(Qt::Key_F1));
}

void FrmAssociationTest::endingInTheMiddleOfARunStopsIt() {
    TempFolder folder;
    {
        // A study large enough that the run is still going 50 ms after Do It is pressed.
        simulation::StudyShape shape;
        shape.individuals = 300;
        shape.dates = 400;
        shape.fixesPerDate = 2000;
        // The braces close the stream, so the file is complete on disk before the window reads it.
        std::ofstream out(folder / "big.csv", std::ios::binary);
        simulation::writeStudy(out, shape);
    }
    writeFile(folder / "Kelvo1.csv", "earlier");
    TestWindow w;
    w.show();
    w.nextFile = QString::fromStdString((folder / "big.csv").string());
    child<QPushButton>(&w, "cmdBrowse")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&w, "cmdDoIt")->isEnabled(), 600);
    child<QPushButton>(&w, "cmdDoIt")->click();
    // The click returns while the run is still going, so the run works in the background.
    QVERIFY(w.running());
    QVERIFY(QApplication::overrideCursor() != nullptr);  // the hourglass
    QTest::qWait(50);
    QElapsedTimer timer;
    timer.start();
    // Exit during a run must stop it within 2 s, leave the earlier Kelvo1.csv as it was, and leave
    // no file ending in .part.
    child<QAction>(&w, "mnuFileExit")->trigger();
    QVERIFY2(timer.elapsed() < 2000, "the run did not stop at once");
    QVERIFY(!w.isVisible());
    QCOMPARE(readFile(folder / "Kelvo1.csv"), std::string("earlier"));
    for (const std::string& name : testing_support::listFolder(folder.path())) {
        QVERIFY2(!name.ends_with(".part"), name.c_str());
    }
    // The hourglass cursor is restored once the run stops.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void FrmAssociationTest::positionsLikeDegreesAreNamedAfterTheRun() {
    for (const bool degrees : {true, false}) {
        TestWindow w;
        TempFolder folder;
        // With the far point at 150,-80 every X and Y could be a longitude and latitude; with
        // 500,500 they cannot, and no notice may appear.
        const std::string far = degrees ? "150,-80" : "500,500";
        QVERIFY(completeARun(w, folder,
                             "ID,Date,ID2,X,Y\r\n1,1,0,0,0\r\n1,1,0,1,0\r\n1,1,0,2,0\r\n1,1,0,3,0\r\n"
                             "2,1,0,0,1\r\n2,1,0,1,1\r\n2,1,0,2,1\r\n3,1,0," +
                                 far + "\r\n"));
        QMessageBox* notice = nullptr;
        (void)QTest::qWaitFor([&] { return (notice = w.findChild<QMessageBox*>(QStringLiteral("degreesBox"))); }, 500);
        QCOMPARE(notice != nullptr, degrees);
        if (notice) QVERIFY(notice->text().contains(QStringLiteral("Import telemetry...")));
    }
}

void FrmAssociationTest::wholeRunThroughTheWindow() {
    TempFolder folder;
    writeFile(folder / "in.csv", testing_support::exampleInput());
    TestWindow w;
    child<QLineEdit>(&w, "txtUnits")->setText(QStringLiteral("10"));
    w.nextFile = QString::fromStdString((folder / "in.csv").string());
    child<QPushButton>(&w, "cmdBrowse")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&w, "cmdDoIt")->isEnabled(), 600);
    QSignalSpy ended(&w, &ui::frmAssociation::runEnded);
    child<QPushButton>(&w, "cmdDoIt")->click();
    // The run reads its texts once: an edit now changes neither the run nor its log record.
    child<QLineEdit>(&w, "txtThresh")->setText(QStringLiteral("77"));
    // A second press while the run is going starts nothing, so exactly one end of run is counted.
    child<QPushButton>(&w, "cmdDoIt")->click();  // ignored while a run is in progress
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    QCOMPARE(ended.front().front().toBool(), true);

    // The log opens with an empty line and "Processing started", then the verbose lines, then
    // "Completed".
    QStringList expected = {"", "Processing started"};
    for (const std::string& line : testing_support::exampleVerboseLines()) expected << QString::fromStdString(line);
    expected << "Completed";
    QCOMPARE(logLinesWithoutClock(w.messageLog()), expected);
    // The message area shows the same lines as the log, with newlines where the log has CRLF.
    QCOMPARE(child<QPlainTextEdit>(&w, "txtMessage")->toPlainText().split('\n'),
             w.messageLog().split(QStringLiteral("\r\n")));
    // The herd file the example study gives with a spatial threshold of 10.
    QCOMPARE(readFile(folder / "HERDS.csv"),
             "Assigned_Herd(YES/NO),Template_IndividualID,Individual_ID,Percent_Similarity_Pattern\r\n"
             "Yes,5,12,50\r\nYes,5,5,100\r\nNo,5,31,0\r\n");
    // The run's log records the threshold read at the start, 50.
    QVERIFY(readFile(folder / "Kelvo1.log").find("     Temporal threshold = 50\r\n") != std::string::npos);

    QMessageBox* box = waitForBox(&w, "successBox");
    QVERIFY(box);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(box->text(), QStringLiteral("Association routines completed successfully..."));
    QCOMPARE(box->windowTitle(), QStringLiteral("Operation Successful"));
    // Results are ready only once the success box is closed.
    QVERIFY(!w.resultsReady());  // only once the box is closed
    box->button(QMessageBox::Ok)->click();
    QVERIFY(w.resultsReady());
    QTRY_VERIFY_WITH_TIMEOUT(child<QAction>(&w, "mnuFileSave")->isEnabled(), 600);

    // Save As with a cancelled input box saves under the default name, beside the results.
    w.nextBaseName.clear();
    child<QAction>(&w, "mnuFileSave")->trigger();
    for (const char* copy : {"Association1.mtx", "Association1.pct", "Association1.hrd", "Association1.sim"}) {
        QVERIFY2(std::filesystem::exists(folder / copy), copy);
    }
    // The .hrd copy matches HERDS.csv and the .pct copy matches PERCENT.csv byte for byte.
    QCOMPARE(readFile(folder / "Association1.hrd"), readFile(folder / "HERDS.csv"));
    QCOMPARE(readFile(folder / "Association1.pct"), readFile(folder / "PERCENT.csv"));
}

void FrmAssociationTest::failingRunShowsTheCause() {
    TempFolder folder;
    // A record of four items where five are needed.
    writeFile(folder / "in.csv", "ID,Date,ID2,X,Y\r\n1,1,1,0\r\n");
    TestWindow w;
    QMessageBox* box = errorBoxOfRun(w, folder / "in.csv");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("This file does not appear to use the correct structure"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Error!"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    // The details give the input, the line and record number, and the count found.
    QCOMPARE(box->detailedText(), w.inputPath() + QStringLiteral(", line 2 (record 1): expected 5 items, found 4"));
    // A plain malformed file gets no offer to import telemetry.
    QVERIFY(box->findChild<QPushButton*>(QStringLiteral("cmdImportExport")) == nullptr);
    QCOMPARE(box->informativeText(), QString());
    box->button(QMessageBox::Ok)->click();
    QVERIFY(!w.resultsReady());
    // The log holds only the start of the run, nothing after it.
    QCOMPARE(logLinesWithoutClock(w.messageLog()), QStringList({"", "Processing started"}));

    // After a completed run, a failed one leaves Save As available.
    QSignalSpy ended(&w, &ui::frmAssociation::runEnded);
    // The file is rewritten in place; Do It reuses the chosen path and reads the new content.
    writeFile(folder / "in.csv", testing_support::exampleInput());
    child<QLineEdit>(&w, "txtUnits")->setText(QStringLiteral("10"));
    child<QPushButton>(&w, "cmdDoIt")->click();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    waitForBox(&w, "successBox")->button(QMessageBox::Ok)->click();
    // A broken input after a success must leave the earlier results ready and Save As enabled.
    writeFile(folder / "in.csv", "broken");
    child<QPushButton>(&w, "cmdDoIt")->click();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 10000);
    waitForBox(&w, "errorBox")->button(QMessageBox::Ok)->click();
    QVERIFY(w.resultsReady());
    // Waits so that a late disabling of Save As would still be seen.
    QTest::qWait(600);
    QVERIFY(child<QAction>(&w, "mnuFileSave")->isEnabled());
}

void FrmAssociationTest::aTelemetryExportChosenAsInputIsNamedAndOffered_data() {
    QTest::addColumn<QString>("text");
    // Placeholder %1 stands for the input's path; QString::arg replaces every %1 in the text,
    // which the second row needs.
    QTest::addColumn<QString>("details");  // %1: the input's path
    QTest::newRow("a Movebank export")
        << "event-id,visible,timestamp,location-long,location-lat,individual-local-identifier,tag-local-identifier\n"
           "1,true,2021-03-13 06:59:59.000,-113.4871,53.5123,Olga,4411\n"
           "2,true,2021-03-13 07:00:00.000,-113.4869,53.5124,Olga,4411\n"
        << "%1, line 1 (header): expected 5 items, found 7; the header is that of a telemetry export: import it "
           "first to make a study file of it (kelvo-cli import, or File > Import telemetry... in the window)";
    // Of five columns, the header passes as a study's and the first record fails.
    QTest::newRow("an export of five columns")
        << "timestamp,location-long,location-lat,individual-local-identifier,tag-local-identifier\n"
           "2021-03-13 06:59:59.000,-113.4871,53.5123,Olga,4411\n"
        << "%1, line 2 (record 1), field ID: \"2021-03-13 06:59:59.000\" is not a number\n\nThe header of \"%1\" is "
           "that of a telemetry export: make a study file of it with File > Import telemetry...";
}

void FrmAssociationTest::aTelemetryExportChosenAsInputIsNamedAndOffered() {
    QFETCH(QString, text);
    QFETCH(QString, details);
    TempFolder folder;
    const fs::path input = folder / "collars.csv";
    writeFile(input, text.toStdString());
    TestWindow w;
    // Shown so the box and the import dialog it opens have a visible window to belong to.
    w.show();
    QMessageBox* box = errorBoxOfRun(w, input);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("This file does not appear to use the correct structure"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Error!"));
    QCOMPARE(box->detailedText(), details.arg(w.inputPath()));
    QVERIFY(box->informativeText().contains(QStringLiteral("telemetry export")));

    // The box offers the import, which opens with the export chosen.
    auto* import = box->findChild<QPushButton*>(QStringLiteral("cmdImportExport"));
    QVERIFY(import);
    QCOMPARE(import->text(), QStringLiteral("&Import telemetry..."));
    import->click();
    QTRY_VERIFY(w.findChild<QMessageBox*>(QStringLiteral("errorBox")) == nullptr);
    auto* dialog = w.findChild<ui::ImportDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(child<QLineEdit>(dialog, "txtExport")->text(), w.inputPath());
    dialog->reject();
}

void FrmAssociationTest::refusedRunsShowTheirCause_data() {
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<bool>("folderHeld");
    QTest::addColumn<QString>("causeStart");
    QTest::newRow("another run holds the folder") << "in.csv" << true << "another run is using the folder \"";
    QTest::newRow("input named like the herd file") << "herds.csv" << false << "the input \"";
}

void FrmAssociationTest::refusedRunsShowTheirCause() {
    // The window writes beside its input: an input the run would replace, or a folder
    // another run is using, ends the run with the cause in the failure box.
    QFETCH(QString, inputName);
    QFETCH(bool, folderHeld);
    QFETCH(QString, causeStart);
    TempFolder folder;
    const fs::path input = folder / inputName.toStdString();
    writeFile(input, testing_support::exampleInput());
    // Opens the folder itself as a descriptor so it can be locked; both rows open it, so only the
    // lock differs between them.
    int held = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(held >= 0);
    // An exclusive, non-blocking flock on the folder stands for another run using it; it must
    // succeed or the row tests nothing.
    if (folderHeld) QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    TestWindow w;
    w.nextFile = QString::fromStdString(input.string());
    child<QPushButton>(&w, "cmdBrowse")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&w, "cmdDoIt")->isEnabled(), 600);
    QSignalSpy ended(&w, &ui::frmAssociation::runEnded);
    child<QPushButton>(&w, "cmdDoIt")->click();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    ::close(held);
    QMessageBox* box = waitForBox(&w, "errorBox");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("This file does not appear to use the correct structure"));
    QVERIFY2(box->detailedText().startsWith(causeStart), qPrintable(box->detailedText()));
    box->button(QMessageBox::Ok)->click();
    // The refused run leaves the input's content as it was.
    QCOMPARE(readFile(input), testing_support::exampleInput());
}

void FrmAssociationTest::saveAsBaseNames_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("base");
    QTest::newRow("default") << "Association1"
                             << "Association1";
    QTest::newRow("cancelled") << ""
                               << "Association1";
    QTest::newRow("with an extension") << "herd run.csv"
                                       << "herd run";
    // The base name ends at the first stop, so "a.b.c" gives "a" and ".old" gives an empty name.
    QTest::newRow("several stops") << "a.b.c"
                                   << "a";
    QTest::newRow("leading stop") << ".old"
                                  << "";
    // Blanks around the name are kept, not trimmed.
    QTest::newRow("blanks kept") << "  x "
                                 << "  x ";
}

void FrmAssociationTest::saveAsBaseNames() {
    QFETCH(QString, typed);
    QFETCH(QString, base);
    // Tests analysis::outputBaseName directly, without a window.
    QCOMPARE(QString::fromStdString(analysis::outputBaseName(typed.toStdString())), base);
}

void FrmAssociationTest::saveAsShowsTheOutcome_data() {
    // In the texts, %1 stands for the folder of the run.
    QTest::addColumn<QString>("typed");
    // "folder X" makes a directory named X before Save As, "remove X" deletes the file X; an empty
    // value does neither.
    QTest::addColumn<QString>("before");  // made or removed in that folder before Save As
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("details");
    QTest::newRow("saved") << "kept"
                           << ""
                           << "saveDoneBox"
                           << "The output files were saved as:\n%1/kept.mtx\n%1/kept.pct\n%1/kept.hrd\n%1/kept.sim"
                           << "";
    // The tab typed into the name is shown escaped as \x09 in the box.
    QTest::newRow("control character") << "a\tb"
                                       << ""
                                       << "saveDoneBox"
                                       << "The output files were saved as:\n%1/a\\x09b.mtx\n%1/a\\x09b.pct\n"
                                          "%1/a\\x09b.hrd\n%1/a\\x09b.sim"
                                       << "";
    // A name with a folder part that does not exist is refused, naming that folder.
    QTest::newRow("missing folder") << "sub/x"
                                    << ""
                                    << "saveErrorBox"
                                    << "The files were not saved...the folder \"%1/sub\" does not exist"
                                    << "";
    // A directory named like one of the copies blocks the save.
    QTest::newRow("folder in the way") << "taken"
                                       << "folder taken.hrd"
                                       << "saveErrorBox"
                                       << "The files were not saved...\"%1/taken.hrd\" is a folder"
                                       << "";
    // Removing HERDS.csv leaves Save As without a source, and the details name the missing file.
    QTest::newRow("missing result") << "x"
                                    << "remove HERDS.csv"
                                    << "saveErrorBox"
                                    << "The files were not saved...no source files could be found."
                                    << "\"%1/HERDS.csv\": No such file or directory";
}

void FrmAssociationTest::saveAsShowsTheOutcome() {
    QFETCH(QString, typed);
    QFETCH(QString, before);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, details);
    TempFolder folder;
    TestWindow w;
    QVERIFY(completeARun(w, folder));
    const QString where = QString::fromStdString(folder.path().string());
    // mid(7) drops the seven-character prefix "folder " or "remove "; for the empty value it
    // yields an empty name, and neither branch below uses it.
    const std::filesystem::path concerned = folder / before.mid(7).toStdString();
    if (before.startsWith(QStringLiteral("folder "))) std::filesystem::create_directory(concerned);
    if (before.startsWith(QStringLiteral("remove "))) std::filesystem::remove(concerned);
    // The folder listing before Save As, so a refused save can be shown to have made nothing.
    const std::vector<std::string> names = testing_support::listFolder(folder.path());

    w.nextBaseName = typed;
    child<QAction>(&w, "mnuFileSave")->trigger();
    // The box to wait for is named by the row: saveDoneBox or saveErrorBox.
    QMessageBox* shown = waitForBox(&w, box.toLatin1().constData());
    QVERIFY(shown);
    // arg is applied only when the text has a placeholder; the texts without one are compared as
    // they stand.
    QCOMPARE(shown->text(), text.contains(QStringLiteral("%1")) ? text.arg(where) : text);
    QCOMPARE(shown->detailedText(), details.isEmpty() ? QString() : details.arg(where));
    if (box == QStringLiteral("saveErrorBox")) {
        QCOMPARE(shown->windowTitle(), QStringLiteral("Error!"));
        QCOMPARE(testing_support::listFolder(folder.path()), names);  // nothing made
    } else {
        // A successful save adds exactly the four copies.
        QCOMPARE(testing_support::listFolder(folder.path()).size(), names.size() + 4);
    }
}

void FrmAssociationTest::saveAsNamesTheRunItCopies() {
    TempFolder folder;
    TestWindow w;
    QVERIFY(completeARun(w, folder));
    // The prompt names the run Save As would copy: its input, its folder and when it completed.
    const QString prompt = w.saveAsPrompt();
    QVERIFY2(prompt.startsWith(QStringLiteral("All output files will be saved with the name you supply.  Extensions "
                                              "will be used to differentiate the file contents.")),
             qPrintable(prompt));
    QVERIFY2(prompt.contains(QStringLiteral("in.csv, completed at ")), qPrintable(prompt));
    QVERIFY2(prompt.contains(QString::fromStdString(folder.path().string())), qPrintable(prompt));
    // The time is the run's own, as its message log ends with it.
    const QString log = w.messageLog();
    // 13 is the length of "Completed at ", so this takes the rest of the log after its last
    // completion line.
    const QString completed = log.mid(log.lastIndexOf(QStringLiteral("Completed at ")) + 13);
    QVERIFY2(prompt.contains(QStringLiteral("completed at ") + completed), qPrintable(prompt));
}

void FrmAssociationTest::saveAsOverEarlierCopiesAsksFirst_data() {
    // The input box is cancelled: the copies get the default name, where earlier ones stand.
    QTest::addColumn<QStringList>("earlier");  // the copies there before, with where they came from
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("told");  // what the question says of them
    // Each earlier item is an extension and an origin: old is other content written 30 hours back,
    // new is other content written now, same is a copy identical to the current result.
    QTest::newRow("No keeps all four") << QStringList{"mtx old", "pct old", "hrd old", "sim old"} << "No"
                                       << QStringList{"from an earlier run"};
    QTest::newRow("Esc keeps one") << QStringList{"hrd old"} << "Esc" << QStringList{"from an earlier run"};
    QTest::newRow("No keeps these same results")
        << QStringList{"sim same", "mtx new"} << "No" << QStringList{"the same as these results", "from other results"};
    QTest::newRow("Yes replaces") << QStringList{"pct old", "sim new"} << "Yes"
                                  << QStringList{"from an earlier run", "from other results"};
}

void FrmAssociationTest::saveAsOverEarlierCopiesAsksFirst() {
    QFETCH(QStringList, earlier);
    QFETCH(QString, answer);
    QFETCH(QStringList, told);
    TempFolder folder;
    TestWindow w;
    QVERIFY(completeARun(w, folder));
    // Maps each copy's extension to the result file it copies.
    const std::map<QString, std::string> results = {
        {"mtx", "Kelvo1.csv"}, {"pct", "PERCENT.csv"}, {"hrd", "HERDS.csv"}, {"sim", "SIMILAR.csv"}};
    std::map<fs::path, std::string> before;
    for (const QString& item : earlier) {
        const QString extension = item.section(' ', 0, 0);
        const QString from = item.section(' ', 1, 1);
        const fs::path copy = folder / ("Association1." + extension.toStdString());
        // A "same" copy gets the current result's bytes; others get a short text of their own.
        writeFile(copy, from == QStringLiteral("same") ? readFile(folder / results.at(extension))
                                                       : "earlier " + extension.toStdString() + "\r\n");
        if (from == QStringLiteral("old")) {
            // Setting the time back makes the copy look like it came from an earlier run.
            fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(30));
        }
        // Remembers each copy's content to show a refused save leaves it as it was.
        before[copy] = readFile(copy);
    }
    const std::vector<std::string> names = testing_support::listFolder(folder.path());

    w.nextBaseName.clear();
    child<QAction>(&w, "mnuFileSave")->trigger();
    QMessageBox* question = waitForBox(&w, "replaceCopiesBox");
    QVERIFY(question);
    QCOMPARE(question->icon(), QMessageBox::Question);
    // No is the default button, so pressing Enter keeps the earlier copies.
    QCOMPARE(question->defaultButton(), question->button(QMessageBox::No));
    // Nothing is saved while the question is open.
    QVERIFY(w.findChild<QMessageBox*>(QStringLiteral("saveDoneBox")) == nullptr);  // nothing saved yet
    const QString text = question->text();
    for (const auto& [copy, content] : before) {
        QVERIFY2(text.contains(QString::fromStdString(copy.string())), qPrintable(text));
    }
    for (const QString& phrase : told) QVERIFY2(text.contains(phrase), qPrintable(text));
    // One "(saved " mention per earlier copy, so each is dated in the question.
    QCOMPARE(text.count(QStringLiteral("(saved ")), static_cast<qsizetype>(before.size()));
    // The question also names the current run's folder and when it completed.
    QVERIFY2(text.contains(QString::fromStdString(folder.path().string()) + QStringLiteral(" (completed at ")),
             qPrintable(text));

    if (answer == QStringLiteral("Yes")) {
        question->button(QMessageBox::Yes)->click();
    } else if (answer == QStringLiteral("No")) {
        question->button(QMessageBox::No)->click();
    } else {
        // Escape on the question counts as No.
        QTest::keyClick(question, Qt::Key_Escape);
    }
    if (answer == QStringLiteral("Yes")) {
        QVERIFY(waitForBox(&w, "saveDoneBox"));
        for (const auto& [extension, result] : results) {
            QCOMPARE(readFile(folder / ("Association1." + extension.toStdString())), readFile(folder / result));
        }
        // Copies that were there are replaced, so the listing grows by four minus their number;
        // with two earlier copies it grows by two.
        QCOMPARE(testing_support::listFolder(folder.path()).size(), names.size() + 4 - before.size());
    } else {
        // Waits for the question to close, then a little longer, so a box appearing late would
        // still be caught.
        QTRY_VERIFY(w.findChild<QMessageBox*>(QStringLiteral("replaceCopiesBox")) == nullptr);
        QTest::qWait(100);
        QVERIFY(w.findChild<QMessageBox*>(QStringLiteral("saveDoneBox")) == nullptr);
        QVERIFY(w.findChild<QMessageBox*>(QStringLiteral("saveErrorBox")) == nullptr);
        QCOMPARE(testing_support::listFolder(folder.path()), names);
        for (const auto& [copy, content] : before) QCOMPARE(readFile(copy), content);
    }
    // Save As never touches the input, whatever the answer.
    QCOMPARE(readFile(folder / "in.csv"), testing_support::exampleInput());
}

void FrmAssociationTest::captionsAreFullyVisible() {
    TestWindow w;
    for (QLabel* label : w.findChildren<QLabel*>()) {
        // The text's word-wrapped extent within the label's contents rect must fit inside that
        // rect in both directions.
        QRect needed = label->fontMetrics().boundingRect(label->contentsRect(), Qt::TextWordWrap, label->text());
        QVERIFY2(needed.height() <= label->contentsRect().height() && needed.width() <= label->contentsRect().width(),
                 qPrintable(label->objectName()));
    }
    for (QPushButton* button : w.findChildren<QPushButton*>()) {
        // The & marks the mnemonic and is not drawn, so it is left out of the width; 8 pixels are
        // kept for the button's margins.
        QString shown = button->text().remove('&');
        QVERIFY2(button->fontMetrics().horizontalAdvance(shown) + 8 <= button->width(),
                 qPrintable(button->objectName()));
    }
}

void FrmAssociationTest::splashShowsTheVersion() {
    // The version text is "Version" plus the three numbers joined with stops, two-digit parts
    // included.
    QCOMPARE(ui::versionText(4, 0, 0), QStringLiteral("Version 4.0.0"));
    QCOMPARE(ui::versionText(4, 10, 3), QStringLiteral("Version 4.10.3"));
    QCOMPARE(ui::kVersionMajor, 4);
    ui::frmSplash splash;
    QCOMPARE(splash.versionLabel()->text(), QStringLiteral("Version 4.0.0"));
    // The splash is 655 by 326 pixels and frameless, with a 640 by 302 picture.
    QCOMPARE(splash.size(), QSize(655, 326));
    QVERIFY(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(splash.windowType(), Qt::SplashScreen);
    auto* photo = splash.findChild<QLabel*>(QStringLiteral("imgLogo"));
    QCOMPARE(photo->pixmap().size(), QSize(640, 302));
    QCOMPARE(splash.findChild<QLabel*>(QStringLiteral("lblPlatform"))->text(), QStringLiteral("Platform: Linux"));
    for (QLabel* label : splash.findChildren<QLabel*>()) {
        if (label == photo) continue;
        // Every label other than the picture must lie within the picture's area.
        QVERIFY2(photo->geometry().contains(label->geometry()), qPrintable(label->objectName()));
    }
}

// QTEST_MAIN creates the QApplication the widgets need and runs every slot; the moc include is
// needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(FrmAssociationTest)
#include "frm_association_test.moc"
