/*
 * Tests the telemetry import dialog on its own and as opened from the association window, using
 * QtTest. TestDialog records the dialog's replace questions and faults instead of showing boxes,
 * and ImportingWindow makes the window open a TestDialog. Each test writes an export into a
 * TempFolder and starts work through a path, a control found by object name or a direct call.
 * previewWith and importWith then wait for previewEnded or importEnded. The checks cover the
 * preview text, which buttons are enabled, the dialog's result and the files left in the folder.
 */
#include "ui/import_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "telemetry/import_error.h"
#include "tests/support/test_support.h"
#include "ui/frm_association.h"

using namespace kelvo;

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

namespace {

/// The dialog with its questions answered by the test.
class TestDialog : public ui::ImportDialog {
public:
    using ui::ImportDialog::ImportDialog;
    // The answer given to every replace question: false keeps the existing files and ends the
    // import without writing.
    bool replace = false;
    // The file names of the last replace question; it stays empty when the dialog never asked,
    // which one test checks after a first import into an empty folder.
    QStringList askedToReplace;
    // Every fault text in the order shown, so tests can check faults without a message box being
    // opened.
    QStringList faults;

protected:
    // Answers at once, inside the call, so the dialog receives the answer before askToReplace
    // returns; the real dialog instead opens a box and answers later while its events go on.
    void askToReplace(const QStringList& names, std::function<void(bool)> answer) override {
        askedToReplace = names;
        answer(replace);
    }
    // Records the text instead of showing it; a test expecting no fault checks that this list is
    // empty.
    void showFault(const QString& text) override { faults << text; }
};

/// The window whose import dialog has its questions answered by the test.
class ImportingWindow : public ui::frmAssociation {
public:
    /// The import dialog the window has open, if any.
    TestDialog* importDialog() { return static_cast<TestDialog*>(findChild<ui::ImportDialog*>()); }

protected:
    // Makes the window's import action create a TestDialog; importDialog's static_cast is only
    // valid because of this override.
    ui::ImportDialog* makeImportDialog() override { return new TestDialog(this); }
};

/// How long a preview or an import of a test's export may take before the test fails.
constexpr int kWorkMilliseconds = 60000;

/// Runs `begin` and waits for the preview it starts to end.
bool previewWith(ui::ImportDialog& dialog, const std::function<void()>& begin) {
    // The spy is attached before begin runs, so it is already listening when the preview starts;
    // the result is false if no previewEnded arrives within kWorkMilliseconds.
    QSignalSpy ended(&dialog, &ui::ImportDialog::previewEnded);
    begin();
    return ended.wait(kWorkMilliseconds);
}

/// Runs `begin` and waits for the import it starts to end: whether it wrote the study file,
/// or nothing when it did not end.
std::optional<bool> importWith(ui::ImportDialog& dialog, const std::function<void()>& begin) {
    // Attached before begin, like the spy in previewWith, so the end of an import started by begin
    // is counted.
    QSignalSpy ended(&dialog, &ui::ImportDialog::importEnded);
    begin();
    // A timeout gives nullopt, which a comparison with optional<bool>(true) or (false) reports as
    // a failure.
    if (!ended.wait(kWorkMilliseconds)) return std::nullopt;
    // The first argument of the first emission is importEnded's bool: whether the study file was
    // written.
    return ended.front().front().toBool();
}

// Looks a child up by object name and aborts the whole run with qFatal instead of returning null,
// so calls can be chained on the result without checks.
template <typename T>
T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

// A quoted Movebank export with three fixes of two individuals: the first name holds a comma and a
// non-ASCII letter, and its two fixes lie one second apart on either side of 07:00.
const std::string kMovebank =
    "\"event-id\",\"timestamp\",\"location-long\",\"location-lat\",\"individual-local-identifier\","
    "\"tag-local-identifier\"\n"
    "\"1\",\"2021-03-13 06:59:59.000\",\"-113.4871\",\"53.5123\",\"Ølga, the elder\",\"4411\"\n"
    "\"2\",\"2021-03-13 07:00:00.000\",\"-113.4869\",\"53.5124\",\"Ølga, the elder\",\"4411\"\n"
    "\"3\",\"2021-03-13 07:00:00.000\",\"-113.5102\",\"53.5301\",\"Bob\",\"A7\"\n";

// Converts through path.string(), the narrow encoding of the path, as every expected path in these
// tests is built the same way.
QString qPath(const fs::path& path) { return QString::fromStdString(path.string()); }

/// A Movebank export of 20 elk with a fix a minute each: `rows` rows of about 55 bytes.
std::string largeExport(int rows) {
    // An unquoted Movebank header without event-id or tag columns.
    std::string text = "timestamp,location-long,location-lat,individual-local-identifier\n";
    char line[96];
    // For row i, minute = i / 20 steps once every 20 rows; i = 25 gives minute 1, so "2021-03-01
    // 00:01:00,-113.4025,53.5025,elk 5". A day holds 28800 rows, so 300000 rows end on March 11.
    for (int i = 0; i < rows; ++i) {
        const int minute = i / 20;
        // The buffer of 96 bytes is more than twice the longest line written, so snprintf never
        // truncates.
        std::snprintf(line, sizeof line, "2021-03-%02d %02d:%02d:00,-113.%04d,53.%04d,elk %d\n", 1 + minute / 1440,
                      minute / 60 % 24, minute % 60, 4000 + i % 997, 5000 + i % 991, i % 20);
        text += line;
    }
    return text;
}

}  // namespace

// Each private slot is a test case run by QTEST_MAIN in declaration order; the slot ending in
// _data supplies the rows for the slot of the same name.
class ImportDialogTest : public QObject {
    Q_OBJECT
private slots:
    void findsTheFormatAndColumnsAndPreviews();
    void otherExportsNameTheirColumns();
    void showsWhyAnExportCannotBeImported();
    void offersAProjectionForAStudyTooWideForOneZone();
    void namesTheControlOfASettingAtFault();
    void choosingTheProjectedKindTakesTheXAndYColumns();
    void aChangedChoiceIsPreviewedBeforeItIsImported_data();
    void aChangedChoiceIsPreviewedBeforeItIsImported();
    void writesBesideTheExportAndAsksBeforeReplacing();
    void asksAndWarnsWithoutHoldingUpTheDialog();
    void theWindowTakesTheStudyAsItsInput();
    void staysResponsiveWhileItWorksAndStopsWhenAsked();
    void theWindowHandlesEventsWhileTheDialogPreviews();
    void closingTheWindowStopsTheImportAndLeavesNothing();
    void theFirstFocusIsOnWhatComesFirst();
};

// Opening a Movebank export fills in every column by itself, and the automatic preview shows the
// study rows with projected X and Y, the tag as ID2 and times in UTC.
void ImportDialogTest::findsTheFormatAndColumnsAndPreviews() {
    TempFolder folder;
    writeFile(folder / "collars.csv", kMovebank);
    TestDialog dialog;
    // Setting the path alone starts the preview; the test only waits for it to end.
    QVERIFY(previewWith(dialog, [&] { dialog.setExportPath(qPath(folder / "collars.csv")); }));
    QCOMPARE(child<QLabel>(&dialog, "lblFormat")->text(), QStringLiteral("Movebank (found from the header)"));
    QCOMPARE(child<QComboBox>(&dialog, "cboIdColumn")->currentText(), QStringLiteral("individual-local-identifier"));
    QCOMPARE(child<QComboBox>(&dialog, "cboTimeColumn")->currentText(), QStringLiteral("timestamp"));
    QCOMPARE(child<QComboBox>(&dialog, "cboFirstColumn")->currentText(), QStringLiteral("location-long"));
    QCOMPARE(child<QComboBox>(&dialog, "cboSecondColumn")->currentText(), QStringLiteral("location-lat"));
    // Index 0 is longitude and latitude in degrees, the kind a Movebank header implies.
    QCOMPARE(child<QComboBox>(&dialog, "cboCoordinates")->currentIndex(), 0);
    QVERIFY2(dialog.previewText().startsWith(QStringLiteral("collars_study.csv, the first lines:\n"
                                                            "ID,Date,ID2,X,Y,Time\n"
                                                            "1,20210313,4411,335087.30,5932140.60,"
                                                            "2021-03-13T06:59:59Z\n")),
             qPrintable(dialog.previewText()));
    QVERIFY(dialog.previewText().contains(QStringLiteral("\nFixes kept: 3\n")));
    QVERIFY(dialog.previewText().contains(QStringLiteral("\nTime zone: UTC (no time zone")));
    QVERIFY(child<QPushButton>(&dialog, "cmdImport")->isEnabled());

    // With the zone set to America/Edmonton, 06:59:59 UTC is still the evening of March 12
    // locally, so Date becomes 20210312 while Time stays in UTC.
    child<QComboBox>(&dialog, "cboTimeZone")->setEditText(QStringLiteral("America/Edmonton"));
    QVERIFY(previewWith(dialog, [&] { child<QPushButton>(&dialog, "cmdPreview")->click(); }));
    QVERIFY(
        dialog.previewText().contains(QStringLiteral("\n1,20210312,4411,335087.30,5932140.60,2021-03-13T06:59:59Z\n")));
    // settings() is read straight from the controls without a preview: a number goes to utcOffset
    // and leaves timeZone empty.
    child<QComboBox>(&dialog, "cboTimeZone")->setEditText(QStringLiteral("-3.5"));
    QCOMPARE(dialog.settings().utcOffset, std::string("-3.5"));
    QCOMPARE(dialog.settings().timeZone, std::string());
    child<QComboBox>(&dialog, "cboBin")->setEditText(QStringLiteral("hour"));
    QCOMPARE(dialog.settings().bin, std::string("hour"));
    QVERIFY(fs::exists(folder / "collars.csv"));
    // The export is left in place and no study file appears, so previewing never writes.
    QVERIFY(!fs::exists(folder / "collars_study.csv"));  // a preview writes nothing
}

// A header with no Movebank names still gets its individual and coordinate columns found; easting
// and northing select the projected kind, and the values pass through unchanged.
void ImportDialogTest::otherExportsNameTheirColumns() {
    TempFolder folder;
    writeFile(folder / "grid.csv", "animal,when,easting,northing\nk1,2010-06-02T06:30:00Z,500130,5612350\n");
    TestDialog dialog;
    QVERIFY(previewWith(dialog, [&] { dialog.setExportPath(qPath(folder / "grid.csv")); }));
    QCOMPARE(child<QLabel>(&dialog, "lblFormat")->text(), QStringLiteral("other columns (found from the header)"));
    QCOMPARE(child<QComboBox>(&dialog, "cboIdColumn")->currentText(), QStringLiteral("animal"));
    QCOMPARE(child<QComboBox>(&dialog, "cboCoordinates")->currentIndex(), 1);
    QCOMPARE(child<QComboBox>(&dialog, "cboFirstColumn")->currentText(), QStringLiteral("easting"));
    QCOMPARE(child<QComboBox>(&dialog, "cboSecondColumn")->currentText(), QStringLiteral("northing"));
    // The time column is set by hand here before the preview is asked for.
    child<QComboBox>(&dialog, "cboTimeColumn")->setCurrentText(QStringLiteral("when"));
    QVERIFY(previewWith(dialog, [&] { dialog.preview(); }));
    // Without a tag column, ID2 is 0.
    QVERIFY2(dialog.previewText().contains(QStringLiteral("\n1,20100602,0,500130,5612350,2010-06-02T06:30:00Z\n")),
             qPrintable(dialog.previewText()));
    auto settings = dialog.settings();
    // The projected kind fills x and leaves longitude empty.
    QCOMPARE(settings.columns.x, std::string("easting"));
    QCOMPARE(settings.columns.longitude, std::string());
}

// Longitudes of -57, -40 and -70 are too far apart for one UTM zone. The preview says so, and
// choosing "tm" centres a transverse Mercator on the median longitude, -57.
void ImportDialogTest::offersAProjectionForAStudyTooWideForOneZone() {
    TempFolder folder;
    writeFile(folder / "wide.csv",
              "timestamp,location-long,location-lat,individual-local-identifier\n"
              "2020-01-01 00:00:00,-57.0,49.0,a\n2020-01-01 01:00:00,-40.0,50.0,a\n2020-01-01 02:00:00,-70.0,48.0,b\n");
    TestDialog dialog;
    QVERIFY(previewWith(dialog, [&] { dialog.setExportPath(qPath(folder / "wide.csv")); }));
    QVERIFY2(dialog.previewText().contains(QStringLiteral("one UTM zone cannot serve this study")),
             qPrintable(dialog.previewText()));
    auto* zone = child<QComboBox>(&dialog, "cboUtmZone");
    // The zone combo offers "tm" as one of its items.
    QVERIFY(zone->findText(QStringLiteral("tm")) >= 0);
    zone->setCurrentIndex(zone->findText(QStringLiteral("tm")));
    QCOMPARE(dialog.settings().utmZone, std::string("tm"));
    QVERIFY(previewWith(dialog, [&] { dialog.preview(); }));
    QVERIFY2(dialog.previewText().contains(QStringLiteral("\nCentral meridian: -57 degrees\n")),
             qPrintable(dialog.previewText()));
    // With "tm" chosen the preview succeeds, and Import is enabled again.
    QVERIFY(child<QPushButton>(&dialog, "cmdImport")->isEnabled());
}

// Runs each faulty setting through buildStudy and writeStudy directly, without a dialog, and
// checks that importFaultText names the control to change in the dialog's words.
void ImportDialogTest::namesTheControlOfASettingAtFault() {
    struct Case {
        const char* what;
        std::string text;
        std::function<void(telemetry::ImportSettings&)> change;
        // shown is the expected text, with "P" and "F" replaced by real paths before comparing.
        QString shown;  // P stands for the export's path, F for its folder
    };
    // Headers that match nothing known, so every column must be chosen.
    const std::string columns = "id,t,x,y\na,2020-01-01T00:00:00Z,1,2\n";
    const QString header = QStringLiteral(" (the header has \"id\", \"t\", \"x\", \"y\")");
    const QString notMovebank = QStringLiteral("the columns of \"P\" are not a Movebank export's: ");
    const std::string wide =
        "timestamp,location-long,location-lat,individual-local-identifier\n"
        "2020-01-01 00:00:00,-57.0,49.0,a\n2020-01-01 01:00:00,-40.0,50.0,a\n2020-01-01 02:00:00,-70.0,48.0,b\n";
    // The cases add one setting at a time, so each fault is the next missing or conflicting
    // choice; the last is a fault that belongs to no column.
    const Case cases[] = {
        {"no individuals' column", columns, [](telemetry::ImportSettings&) {},
         notMovebank + QStringLiteral("choose the column of the individuals under \"Individual column\"") + header},
        {"no timestamps' column", columns, [](telemetry::ImportSettings& s) { s.columns.id = "id"; },
         notMovebank + QStringLiteral("choose the column of the timestamps under \"Time column (UTC)\"") + header},
        {"no Y column", columns,
         [](telemetry::ImportSettings& s) {
             s.columns.id = "id";
             s.columns.time = "t";
             s.columns.x = "x";
         },
         notMovebank + QStringLiteral("choose the column of projected Y under \"Latitude or Y column\"") + header},
        {"Movebank X without Y", kMovebank, [](telemetry::ImportSettings& s) { s.columns.x = "location-long"; },
         QStringLiteral("projected coordinates need both an X and a Y column under \"Longitude or X column\" and "
                        "\"Latitude or Y column\"")},
        {"a study too wide for one zone", wide, [](telemetry::ImportSettings&) {},
         QStringLiteral("fixes lie up to 17.00 degrees of longitude from the central meridian of UTM zone 21N (-57), "
                        "where distances are off by up to 1.778%, more than 0.1%: one UTM zone cannot serve this "
                        "study; import it with the zone tm under \"UTM zone\", a transverse Mercator centred on the "
                        "study's median longitude")},
        {"the study file is the export", kMovebank,
         [](telemetry::ImportSettings& s) {
             // out equals from, and force is set so that no replace question can come before the
             // identity check.
             s.out = s.from;
             s.force = true;
         },
         QStringLiteral("\"P\" is the export itself; choose another study file")},
        {"an existing study file", kMovebank, [](telemetry::ImportSettings&) {},
         QStringLiteral("\"F/export_study.csv\" exists; import again to replace it")},
        {"a fault of no setting", kMovebank, [](telemetry::ImportSettings& s) { s.bin = "90s"; },
         QStringLiteral("cannot read the bin \"90s\": day, hour or a number of minutes from 1 to 1440 followed by m "
                        "(30m) is expected")},
    };
    // Each case runs in its own folder.
    for (const Case& c : cases) {
        TempFolder folder;
        writeFile(folder / "export.csv", c.text);
        // Only this case creates the study file beforehand, so the default output name collides
        // with it.
        if (std::string_view(c.what) == "an existing study file") writeFile(folder / "export_study.csv", "mine");
        telemetry::ImportSettings settings;
        settings.from = folder / "export.csv";
        c.change(settings);
        QString shown;
        // If no exception is thrown, shown stays empty, and the comparison below fails with the
        // case's name.
        try {
            telemetry::writeStudy(telemetry::buildStudy(settings), settings);
        } catch (const std::exception& e) {
            shown = ui::importFaultText(e);
        }
        QString expected = c.shown;
        // The placeholders are replaced by the real temporary paths, with the quotes kept, so the
        // full text compares exactly.
        expected.replace(QStringLiteral("\"P\""), QLatin1Char('"') + qPath(folder / "export.csv") + QLatin1Char('"'));
        expected.replace(QStringLiteral("\"F/"), QLatin1Char('"') + qPath(folder.path()) + QLatin1Char('/'));
        QVERIFY2(shown == expected, qPrintable(QString::fromLatin1(c.what) + QStringLiteral(": ") + shown));
        QVERIFY2(!shown.contains(QStringLiteral("--")), qPrintable(shown));
    }

    // The preview says it in the same words.
    TempFolder folder;
    // The same wide study opened in the dialog: its preview must end with the same advice that
    // importFaultText gives.
    writeFile(folder / "wide.csv", wide);
    TestDialog dialog;
    QVERIFY(previewWith(dialog, [&] { dialog.setExportPath(qPath(folder / "wide.csv")); }));
    QVERIFY2(dialog.previewText().endsWith(QStringLiteral("import it with the zone tm under \"UTM zone\", a transverse "
                                                          "Mercator centred on the study's median longitude")),
             qPrintable(dialog.previewText()));
}

// Switching the coordinate kind moves the chosen column names from longitude and latitude to x and
// y, clearing the other pair, so no settings value ever holds both kinds at once.
void ImportDialogTest::choosingTheProjectedKindTakesTheXAndYColumns() {
    TempFolder folder;
    writeFile(folder / "collars.csv", kMovebank);
    TestDialog dialog;
    QVERIFY(previewWith(dialog, [&] { dialog.setExportPath(qPath(folder / "collars.csv")); }));
    auto* kind = child<QComboBox>(&dialog, "cboCoordinates");
    // The kind combo holds exactly these two items, in this order.
    QCOMPARE(kind->count(), 2);
    QCOMPARE(kind->itemText(0), QStringLiteral("longitude and latitude in degrees"));
    QCOMPARE(kind->itemText(1), QStringLiteral("projected X and Y, taken as they are"));
    QCOMPARE(dialog.settings().columns.longitude, std::string("location-long"));
    QCOMPARE(dialog.settings().columns.latitude, std::string("location-lat"));
    QVERIFY(dialog.settings().columns.x.empty());
    kind->setCurrentIndex(1);
    // Read after the index change, without a preview, so the columns follow the combo at once.
    const auto projected = dialog.settings();
    QCOMPARE(projected.columns.x, std::string("location-long"));
    QCOMPARE(projected.columns.y, std::string("location-lat"));
    QVERIFY(projected.columns.longitude.empty());
    QVERIFY(projected.columns.latitude.empty());
}

// One row per kind of change: the control changed, how it is changed, the new value, and whether
// Import is enabled and what the report contains after the new preview.
void ImportDialogTest::aChangedChoiceIsPreviewedBeforeItIsImported_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("how");  // "enter": typed and Return; "type": typed only; "choose": another item
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("importable");  // after the new preview
    QTest::addColumn<QString>("report");   // in the new preview
    QTest::newRow("time zone entered") << "cboTimeZone"
                                       << "enter"
                                       << "America/Edmonton" << true
                                       << "\n1,20210312,4411,335087.30,5932140.60,2021-03-13T06:59:59Z\n";
    // A zone name cut short is not importable, and the new report quotes the text as typed.
    QTest::newRow("time zone still being typed") << "cboTimeZone"
                                                 << "type"
                                                 << "America/Edm" << false << "America/Edm";
    QTest::newRow("bin entered") << "cboBin"
                                 << "enter"
                                 << "hour" << true << "\nBins: ";
    QTest::newRow("a UTM zone that cannot be") << "cboUtmZone"
                                               << "enter"
                                               << "99Q" << false << "cannot read the UTM zone \"99Q\"";
    // Taken as projected values, the degrees pass through unchanged as X and Y.
    QTest::newRow("projected coordinates")
        << "cboCoordinates"
        << "choose"
        << "projected X and Y, taken as they are" << true << "\n1,20210313,4411,-113.4871,53.5123,";
    // event-id holds a different value on each of the three rows, so three individuals are
    // counted.
    QTest::newRow("individual column") << "cboIdColumn"
                                       << "choose"
                                       << "event-id" << true << "\nIndividuals: 3\n";
    // Times cannot be read from event-id, so the report is the "cannot be imported" message and
    // Import stays off.
    QTest::newRow("time column that holds no times")
        << "cboTimeColumn"
        << "choose"
        << "event-id" << false << "The export cannot be imported with these choices:";
}

void ImportDialogTest::aChangedChoiceIsPreviewedBeforeItIsImported() {
    // The automatic preview said UTC; after a change of any choice "Import" waits until the
    // preview shown is of the choices it would import with.
    QFETCH(QString, control);
    QFETCH(QString, how);
    QFETCH(QString, value);
    QFETCH(bool, importable);
    QFETCH(QString, report);
    TempFolder folder;
    writeFile(folder / "collars.csv", kMovebank);
    TestDialog dialog;
    QVERIFY(previewWith(dialog, [&] { dialog.setExportPath(qPath(folder / "collars.csv")); }));
    auto* import = child<QPushButton>(&dialog, "cmdImport");
    QVERIFY(import->isEnabled());
    const QString earlier = dialog.previewText();
    QVERIFY(earlier.contains(QStringLiteral("\nTime zone: UTC (no time zone")));

    // The control's name is converted to Latin-1 because child takes a C string.
    auto* combo = child<QComboBox>(&dialog, control.toLatin1().constData());
    // Attached before the change, so a preview that a change starts at once is counted.
    QSignalSpy previews(&dialog, &ui::ImportDialog::previewEnded);
    if (how == QStringLiteral("choose")) {
        const int index = combo->findText(value);
        QVERIFY(index >= 0);
        combo->setCurrentIndex(index);
    } else {
        // Selecting all first makes the typed keys replace the current text rather than add to it.
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), value);
        QCOMPARE(combo->currentText(), value);
    }
    // Import turns off as soon as the choice changes, before any new preview has begun.
    QVERIFY(!import->isEnabled());
    QVERIFY2(child<QLabel>(&dialog, "lblImportStatus")->text().startsWith(QStringLiteral("Choices changed")),
             qPrintable(child<QLabel>(&dialog, "lblImportStatus")->text()));
    if (how == QStringLiteral("type")) {
        // Nothing is previewed while the typing goes on; the report shown stays the old one,
        // and Import waits.
        QTest::qWait(50);
        QCOMPARE(previews.count(), 0);
        QVERIFY(!dialog.working());
        QVERIFY(!import->isEnabled());
        QCOMPARE(dialog.previewText(), earlier);
        // Only an explicit Preview then shows the typed choice.
        QVERIFY(previewWith(dialog, [&] { child<QPushButton>(&dialog, "cmdPreview")->click(); }));
    } else {
        // Return commits the edited text, which starts a preview.
        if (how == QStringLiteral("enter")) QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
        // A preview that already ended during the change is accepted without waiting for another.
        QVERIFY(previews.count() > 0 || previews.wait(kWorkMilliseconds));
    }
    QVERIFY2(dialog.previewText() != earlier, qPrintable(dialog.previewText()));
    QVERIFY2(dialog.previewText().contains(report), qPrintable(dialog.previewText()));
    // Import is enabled only if the preview of the new choices succeeded.
    QCOMPARE(import->isEnabled(), importable);
}

// With an unreadable UTM zone, the preview is only the fault, and Import is off. Calling
// importStudy anyway still ends with nothing written, a single fault shown, a Rejected result and
// Preview still usable.
void ImportDialogTest::showsWhyAnExportCannotBeImported() {
    TempFolder folder;
    writeFile(folder / "collars.csv", kMovebank);
    TestDialog dialog;
    QVERIFY(previewWith(dialog, [&] { dialog.setExportPath(qPath(folder / "collars.csv")); }));
    child<QComboBox>(&dialog, "cboUtmZone")->setEditText(QStringLiteral("99Q"));
    QVERIFY(previewWith(dialog, [&] { dialog.preview(); }));
    QCOMPARE(dialog.previewText(),
             QStringLiteral("The export cannot be imported with these choices:\ncannot read the UTM zone \"99Q\": auto "
                            "or a zone number from 1 to 60 followed by N or S (21N) is expected"));
    QVERIFY(!child<QPushButton>(&dialog, "cmdImport")->isEnabled());
    // importStudy is called directly, as the disabled button cannot be clicked.
    QCOMPARE(importWith(dialog, [&] { dialog.importStudy(); }), std::optional<bool>(false));
    QCOMPARE(dialog.faults.size(), 1);
    QVERIFY(dialog.faults[0].startsWith(QStringLiteral("The study file was not written:\ncannot read the UTM zone")));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!child<QPushButton>(&dialog, "cmdImport")->isEnabled());
    QVERIFY(child<QPushButton>(&dialog, "cmdPreview")->isEnabled());
}

// A first import writes the study beside the export as collars_study.csv, with
// collars_study_ids.csv, and accepts the dialog. A second import is asked about the three files
// that now exist: declining writes nothing and keeps Import enabled, while accepting replaces
// them.
void ImportDialogTest::writesBesideTheExportAndAsksBeforeReplacing() {
    TempFolder folder;
    writeFile(folder / "collars.csv", kMovebank);
    {
        TestDialog dialog;
        QVERIFY(previewWith(dialog, [&] { dialog.setExportPath(qPath(folder / "collars.csv")); }));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QCOMPARE(importWith(dialog, [&] { child<QPushButton>(&dialog, "cmdImport")->click(); }),
                 std::optional<bool>(true));
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.studyPath(), qPath(folder / "collars_study.csv"));
        QVERIFY(dialog.askedToReplace.isEmpty());
        // The names file begins with its header and Windows line endings.
        QVERIFY(readFile(folder / "collars_study_ids.csv").starts_with("ID,name,tag,fixes,first,last\r\n"));
    }
    writeFile(folder / "collars_study.csv", "mine");
    TestDialog keep;
    QVERIFY(previewWith(keep, [&] { keep.setExportPath(qPath(folder / "collars.csv")); }));
    QCOMPARE(importWith(keep, [&] { keep.importStudy(); }), std::optional<bool>(false));
    // The question lists every output that exists, in this order, all of them written by the first
    // import.
    QCOMPARE(keep.askedToReplace,
             QStringList({"collars_study.csv", "collars_study_ids.csv", "collars_study_import.txt"}));
    QCOMPARE(keep.studyPath(), QString());
    QCOMPARE(readFile(folder / "collars_study.csv"), std::string("mine"));
    QVERIFY(child<QPushButton>(&keep, "cmdImport")->isEnabled());
    TestDialog replace;
    replace.replace = true;
    QVERIFY(previewWith(replace, [&] { replace.setExportPath(qPath(folder / "collars.csv")); }));
    QCOMPARE(importWith(replace, [&] { replace.importStudy(); }), std::optional<bool>(true));
    QCOMPARE(replace.result(), int(QDialog::Accepted));
    QVERIFY(readFile(folder / "collars_study.csv").starts_with("ID,Date,ID2,X,Y,Time\r\n"));
}

// Uses the plain dialog, so real message boxes are opened; showing the dialog lets a box be
// visible. Both the question and the fault box are open while the dialog's events continue, not
// run in a nested modal loop inside the import call.
void ImportDialogTest::asksAndWarnsWithoutHoldingUpTheDialog() {
    TempFolder folder;
    writeFile(folder / "collars.csv", kMovebank);
    writeFile(folder / "collars_study.csv", "mine");
    ui::ImportDialog dialog;
    dialog.show();
    QVERIFY(previewWith(dialog, [&] { dialog.setExportPath(qPath(folder / "collars.csv")); }));
    QSignalSpy ended(&dialog, &ui::ImportDialog::importEnded);
    // Returns the dialog's message box only while it is visible, as a hidden box may still be a
    // child until it is deleted.
    const auto openBox = [&] {
        auto* box = dialog.findChild<QMessageBox*>();
        return box != nullptr && box->isVisible() ? box : nullptr;
    };

    // The question is open while the dialog's events go on; "No" writes nothing.
    child<QPushButton>(&dialog, "cmdImport")->click();
    // QTRY_VERIFY because the box opens after the click returns, once events have run.
    QTRY_VERIFY(openBox());
    // Only collars_study.csv exists here, so it is the only file named.
    QCOMPARE(openBox()->text(), QStringLiteral("These files exist and will be replaced:\ncollars_study.csv"));
    // The import counts as still working while the question is open, and has not ended.
    QVERIFY(dialog.working());
    QVERIFY(ended.isEmpty());
    openBox()->button(QMessageBox::No)->click();
    // Answering No ends the import at once, inside the click, with false.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.takeFirst().front().toBool(), false);
    // The box is deleted later, so the test waits until it is gone.
    QTRY_VERIFY(dialog.findChild<QMessageBox*>() == nullptr);
    QCOMPARE(readFile(folder / "collars_study.csv"), std::string("mine"));
    QVERIFY(dialog.isVisible());

    // A fault is shown in a box of its own, the dialog still open.
    child<QComboBox>(&dialog, "cboUtmZone")->setEditText(QStringLiteral("99Q"));
    // This import fails on the zone; the fault box is still open after importEnded has been
    // emitted.
    QCOMPARE(importWith(dialog, [&] { dialog.importStudy(); }), std::optional<bool>(false));
    QVERIFY(openBox());
    QVERIFY(openBox()->text().startsWith(QStringLiteral("The study file was not written:\ncannot read the UTM zone")));
    openBox()->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(dialog.findChild<QMessageBox*>() == nullptr);
    ended.clear();

    // "Yes" replaces the files and closes the dialog.
    child<QComboBox>(&dialog, "cboUtmZone")->setEditText(QStringLiteral("auto"));
    QVERIFY(previewWith(dialog, [&] { child<QPushButton>(&dialog, "cmdPreview")->click(); }));
    child<QPushButton>(&dialog, "cmdImport")->click();
    QTRY_VERIFY(openBox());
    openBox()->button(QMessageBox::Yes)->click();
    // Yes lets the work go on in the background, so here the end is waited for.
    QVERIFY(ended.wait(kWorkMilliseconds));
    QCOMPARE(ended.takeFirst().front().toBool(), true);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(readFile(folder / "collars_study.csv").starts_with("ID,Date,ID2,X,Y,Time\r\n"));
}

void ImportDialogTest::theWindowTakesTheStudyAsItsInput() {
    // Clears the window's stored settings when the test ends, so the chosen input does not carry
    // over into later runs.
    const auto forget = qScopeGuard([] { QSettings(QStringLiteral("Kelvo"), QStringLiteral("Association")).clear(); });
    TempFolder folder;
    writeFile(folder / "collars.csv", kMovebank);
    ImportingWindow w;
    w.show();
    // A fresh window has no input chosen.
    QVERIFY(!w.inputChosen());
    auto* import = child<QAction>(&w, "mnuFileImport");
    QCOMPARE(import->text(), QStringLiteral("Import telemetry..."));

    // Cancelled, the dialog goes and the window keeps its input.
    import->trigger();
    QPointer<TestDialog> cancelled = w.importDialog();
    QVERIFY(cancelled);
    QVERIFY(cancelled->isVisible());  // open, and the window's thread goes on
    child<QPushButton>(cancelled, "cmdCancelImport")->click();
    // The cancelled dialog is deleted later, not during the click, hence the wait.
    QTRY_VERIFY(cancelled.isNull());
    QVERIFY(!w.inputChosen());

    import->trigger();
    QPointer<TestDialog> dialog = w.importDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Window modal: it blocks only the window, and the window's thread keeps running while it is
    // open.
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QVERIFY(previewWith(*dialog, [&] { dialog->setExportPath(qPath(folder / "collars.csv")); }));
    child<QComboBox>(dialog, "cboTimeZone")->setEditText(QStringLiteral("America/Edmonton"));
    QVERIFY(previewWith(*dialog, [&] { child<QPushButton>(dialog, "cmdPreview")->click(); }));
    // The import is run with the Edmonton zone previewed, so the written rows must carry the local
    // Date.
    QCOMPARE(importWith(*dialog, [&] { child<QPushButton>(dialog, "cmdImport")->click(); }), std::optional<bool>(true));
    QVERIFY(w.inputChosen());
    QCOMPARE(w.inputPath(), qPath(folder / "collars_study.csv"));
    // The Browse button's tooltip shows the new input path.
    QCOMPARE(child<QPushButton>(&w, "cmdBrowse")->toolTip(), qPath(folder / "collars_study.csv"));
    QVERIFY(readFile(folder / "collars_study.csv").starts_with("ID,Date,ID2,X,Y,Time\r\n1,20210312,"));
    QTRY_VERIFY(dialog.isNull());  // deleted once closed
    // With the network files on, the names come from the import's names file.
    auto* network = child<QAction>(&w, "mnuFileNetwork");
    // The trigger toggles the option, so it is only pressed when the option is off.
    if (!network->isChecked()) network->trigger();
    QCOMPARE(w.networkOutputs().names, folder / "collars_study_ids.csv");
}

// A 300000-row export keeps the preview and the import busy long enough for a 5 ms timer to fire
// during them. The timer counts ticks while Stop is enabled, that is while work is under way. It
// also records the highest progress value and runs the pending stop once.
void ImportDialogTest::staysResponsiveWhileItWorksAndStopsWhenAsked() {
    TempFolder folder;
    writeFile(folder / "large.csv", largeExport(300000));
    TestDialog dialog;
    dialog.show();
    // A timer of the dialog's thread fires while the work is under way: the dialog's events
    // go on, its progress bar moves, and it may be stopped.
    int ticksWhileWorking = 0;
    int greatestShown = 0;
    std::function<void()> stopOnFirstTick;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, &dialog, [&] {
        auto* stop = dialog.findChild<QPushButton*>(QStringLiteral("cmdStopImport"));
        if (stop == nullptr || !stop->isEnabled()) return;
        ++ticksWhileWorking;
        greatestShown = std::max(greatestShown, child<QProgressBar>(&dialog, "barImport")->value());
        // std::exchange clears the pending stop before calling it, so it runs once, and the empty
        // function checked after each import proves it ran.
        if (stopOnFirstTick) std::exchange(stopOnFirstTick, nullptr)();
    });
    ticker.start(5);

    QVERIFY(previewWith(dialog, [&] {
        dialog.setExportPath(qPath(folder / "large.csv"));
        // The preview is still working when setExportPath returns, so it runs off the calling
        // thread's stack.
        QVERIFY(dialog.working());  // started, and left to the worker
    }));
    QVERIFY(ticksWhileWorking > 0);
    QVERIFY(greatestShown > 0);
    QVERIFY2(dialog.previewText().contains(QStringLiteral("\nFixes kept: 300000\n")), qPrintable(dialog.previewText()));
    // Stop is enabled only while work goes on.
    QVERIFY(!child<QPushButton>(&dialog, "cmdStopImport")->isEnabled());

    // Each way of stopping, used while the import works: it ends, and leaves nothing behind.
    struct Way {
        const char* name;
        std::function<void()> stop;
        bool closes;
    };
    // closes tells whether the way of stopping also hides the dialog.
    const Way ways[] = {
        {"Stop", [&] { child<QPushButton>(&dialog, "cmdStopImport")->click(); }, false},
        {"Cancel", [&] { child<QPushButton>(&dialog, "cmdCancelImport")->click(); }, true},
        {"Escape", [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }, true},
        {"close box", [&] { dialog.close(); }, true},
    };
    for (const Way& way : ways) {
        // Shown again because the previous way may have closed it.
        dialog.show();
        ticksWhileWorking = 0;
        stopOnFirstTick = way.stop;
        QCOMPARE(importWith(dialog, [&] { child<QPushButton>(&dialog, "cmdImport")->click(); }),
                 std::optional<bool>(false));
        QVERIFY2(ticksWhileWorking > 0, way.name);
        QVERIFY2(!stopOnFirstTick, way.name);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.studyPath(), QString());
        QVERIFY(dialog.faults.isEmpty());
        // Only the export is left: a stopped import leaves no partly written file.
        QCOMPARE(testing_support::listFolder(folder.path()), std::vector<std::string>{"large.csv"});
        QVERIFY(child<QPushButton>(&dialog, "cmdImport")->isEnabled());
        QVERIFY2(dialog.isVisible() == !way.closes, way.name);
        QCOMPARE(child<QLabel>(&dialog, "lblImportStatus")->text(), QStringLiteral("Stopped; nothing was written"));
    }
}

// While the dialog previews a large export, the window's own timer fires and a call queued to the
// window runs, and each sees the dialog still working.
void ImportDialogTest::theWindowHandlesEventsWhileTheDialogPreviews() {
    TempFolder folder;
    writeFile(folder / "large.csv", largeExport(300000));
    ImportingWindow w;
    w.show();
    child<QAction>(&w, "mnuFileImport")->trigger();
    TestDialog* dialog = w.importDialog();
    QVERIFY(dialog);
    // The window's timer fires, and a call queued to it runs, while the preview is made.
    int ticksWhilePreviewing = 0;
    bool queuedCallRanWhilePreviewing = false;
    QTimer ticker;
    // A tick counts only while the dialog is working.
    connect(&ticker, &QTimer::timeout, &w, [&] { ticksWhilePreviewing += dialog->working() ? 1 : 0; });
    ticker.start(5);
    QVERIFY(previewWith(*dialog, [&] {
        dialog->setExportPath(qPath(folder / "large.csv"));
        QVERIFY(dialog->working());
        // Queued to the window's event loop, so it runs only once control returns to events, after
        // setExportPath.
        QMetaObject::invokeMethod(
            &w, [&] { queuedCallRanWhilePreviewing = dialog->working(); }, Qt::QueuedConnection);
    }));
    QVERIFY(queuedCallRanWhilePreviewing);
    QVERIFY(ticksWhilePreviewing > 0);
    QVERIFY2(dialog->previewText().contains(QStringLiteral("\nFixes kept: 300000\n")),
             qPrintable(dialog->previewText()));
}

// Closing and destroying the window during an import takes the dialog with it and leaves no output
// files.
void ImportDialogTest::closingTheWindowStopsTheImportAndLeavesNothing() {
    TempFolder folder;
    writeFile(folder / "large.csv", largeExport(300000));
    auto w = std::make_unique<ImportingWindow>();
    w->show();
    child<QAction>(w.get(), "mnuFileImport")->trigger();
    QPointer<TestDialog> dialog = w->importDialog();
    QVERIFY(dialog);
    QVERIFY(previewWith(*dialog, [&] { dialog->setExportPath(qPath(folder / "large.csv")); }));
    child<QPushButton>(dialog, "cmdImport")->click();
    // The click returns with the import still under way.
    QVERIFY(dialog->working());
    // As when the program ends: the window closes and goes, its dialog with it, the import
    // still under way.
    w->close();
    w.reset();
    // The dialog is gone right after the window is reset, with no events processed, as it is a
    // child destroyed with the window.
    QVERIFY(dialog.isNull());
    QCOMPARE(testing_support::listFolder(folder.path()), std::vector<std::string>{"large.csv"});
}

/// Not the export's name, which is only shown: first an export to choose, then its columns.
void ImportDialogTest::theFirstFocusIsOnWhatComesFirst() {
    // Before an export is chosen, the focus is on the export's Browse button; once one is
    // previewed, it moves to the individual column.
    TempFolder folder;
    writeFile(folder / "collars.csv", kMovebank);
    TestDialog dialog;
    dialog.show();
    // The focus widget is meaningful only once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>(&dialog, "cmdBrowseExport"));
    QVERIFY(previewWith(dialog, [&] { dialog.setExportPath(qPath(folder / "collars.csv")); }));
    QCOMPARE(QApplication::focusWidget(), child<QComboBox>(&dialog, "cboIdColumn"));
    // A choice changed keeps the focus through the preview it starts, while the choices wait.
    auto* coordinates = child<QComboBox>(&dialog, "cboCoordinates");
    coordinates->setFocus();
    // Switches the kind whichever it is, so a preview always starts.
    QVERIFY(previewWith(dialog, [&] { coordinates->setCurrentIndex(coordinates->currentIndex() == 0 ? 1 : 0); }));
    QCOMPARE(QApplication::focusWidget(), coordinates);
}

// QTEST_MAIN makes the QApplication and runs the test slots; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(ImportDialogTest)
#include "import_dialog_test.moc"
