/*
 * Tests the permutation-test dialog that a results view opens. Each case runs a study through
 * analysis::RunAnalysis into a temporary folder and opens the results from there. It then sets the
 * dialog's widgets, calls start() and waits on the finished signal through a QSignalSpy, whose
 * first argument tells whether the test completed. Results are checked against the library: the
 * same settings given to network::permuteAssociations and writeNullFiles must produce
 * byte-identical null files. Other cases cover stopping, refusing a changed input, asking before
 * replacing files or closing, marking significant pairs in the heatmap and network, and the
 * trajectory null's block-days and time-zone fields.
 */
#include "ui/permutation_dialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>
#include <set>
#include <sstream>

#include "analysis/input_reader.h"
#include "analysis/run.h"
#include "bench/study_simulator.h"
#include "network/null_files.h"
#include "network/permutation.h"
#include "plots/colour_scale.h"
#include "tests/support/test_support.h"
#include "ui/heatmap_view.h"
#include "ui/network_view.h"
#include "ui/results_view.h"

using namespace kelvo;

namespace fs = std::filesystem;
using testing_support::TempFolder;

namespace {

/// A simulated study of `individuals` animals run at 300 m in `folder`; its input is
/// "study.csv" there.
void runStudy(const TempFolder& folder, int individuals, int dates) {
    // The simulated study has four herds, and fixesPerDate is tied to the number of individuals:
    // 12 animals give 24, 40 animals give 80.
    simulation::StudyShape shape;
    shape.individuals = individuals;
    shape.herds = 4;
    shape.dates = dates;
    shape.fixesPerDate = individuals * 2;
    // The study is built in a string stream and saved as study.csv, so the run here and any later
    // readInputFile call read the same bytes.
    std::ostringstream text;
    simulation::writeStudy(text, shape);
    testing_support::writeFile(folder / "study.csv", text.str());
    analysis::RunSettings settings;
    settings.inputPath = folder / "study.csv";
    // The threshold of 300 must match the 300 that writesTheSameNullFilesAsTheLibrary passes to
    // permuteAssociations; changing one without the other breaks that byte comparison.
    settings.spatialText = "300";
    // Results are written into the temporary folder itself, which is where openResults looks for
    // them.
    settings.workingFolder = folder.path();
    testing_support::RecordingHost host;
    const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    // qFatal ends the whole test binary, because QVERIFY in a helper that returns void would only
    // leave the helper, not fail the case.
    if (!outcome.completed) qFatal("the study did not run: %s", outcome.detail.c_str());
}

/// Runs `study`, written as "study.csv" in `folder`, at the spatial threshold `spatial`, a
/// temporal threshold of 0 and the time window `window` (empty: none).
analysis::RunOutcome runStudyText(const TempFolder& folder, const std::string& study, const std::string& spatial,
                                  const std::string& window = {}) {
    testing_support::writeFile(folder / "study.csv", study);
    analysis::RunSettings settings;
    settings.inputPath = folder / "study.csv";
    settings.spatialText = spatial;
    // Every caller gets a temporary threshold of 0; only the spatial threshold and the window vary
    // between cases.
    settings.temporalText = "0";
    // Callers passing "20m" get a run under a time window, which limits the dialog to the
    // trajectory null (see underATimeWindowOnlyTheTrajectoryNullCanBeChosen).
    settings.timeWindowText = window;
    settings.workingFolder = folder.path();
    testing_support::RecordingHost host;
    // The outcome is returned rather than checked here, so the calling case can QVERIFY2 on it and
    // show the run's detail text when it fails.
    return analysis::RunAnalysis(settings, host);
}

// Opens the results written in `folder` through ResultsView::fromFolder; the caller owns the view
// through the unique_ptr, and a null view aborts with the error text because the helper cannot
// QVERIFY.
std::unique_ptr<ui::ResultsView> openResults(const TempFolder& folder) {
    QString error;
    std::unique_ptr<ui::ResultsView> view(ui::ResultsView::fromFolder(folder.path(), nullptr, &error));
    if (!view) qFatal("the results do not open: %s", qPrintable(error));
    return view;
}

}  // namespace

// Each private slot is one test case, run by QTEST_MAIN in the order declared here.
class PermutationDialogTest : public QObject {
    Q_OBJECT
private slots:
    void writesTheSameNullFilesAsTheLibrary();
    void aStopIsHeardAndWritesNothing();
    void anInputChangedSinceTheRunIsRefused();
    void replacingNullFilesAndClosingDuringATestAreAskedFirst();
    void theViewsMarkTheSignificantPairs();
    void underATimeWindowOnlyTheTrajectoryNullCanBeChosen();
    void theTrajectoryNullTakesBlocksOfDaysAndTheImportsTimeZone();
    void aSharedMovingRangeReadAsCompanyIsPointedOut();
};

/// Six animals fixed every two hours by Edmonton's clock from 2021-03-06 to 2021-03-22,
/// across its change to daylight saving on the 14th, as a study file with a Time column.
std::string localClockStudy() {
    // The header adds a Time column to the usual five; each row ends in CRLF.
    std::string text = "ID,Date,ID2,X,Y,Time\r\n";
    for (int day = 6; day <= 22; ++day) {
        for (int hour = 0; hour < 24; hour += 2) {
            // Local hours become UTC by adding 7 before day 14 and 6 from then on, the offsets on
            // either side of the daylight-saving change; day 13 at local hour 22 gives utcHour 29.
            const int utcHour = hour + (day < 14 ? 7 : 6);
            // The day and hour carry over midnight through day + utcHour / 24 and utcHour % 24, so
            // utcHour 29 on day 13 is written as day 14 at 05:10, both zero-padded to two digits.
            const QString instant = QStringLiteral("2021-03-%1T%2:10:00Z")
                                        .arg(day + utcHour / 24, 2, 10, QLatin1Char('0'))
                                        .arg(utcHour % 24, 2, 10, QLatin1Char('0'));
            for (int id = 1; id <= 6; ++id) {
                // Animals 1 and 2 stand one unit apart at x = 10 * day + id and move together;
                // their y values, (id * 11 + hour * 13) % 40, differ by 11, so the pair stays
                // about 11 units apart, inside the spatial threshold of 30 used below. The other
                // four take x from a formula taken modulo 120.
                const int x = id <= 2 ? 10 * day + id : (id * 37 + day * 53 + hour * 7) % 120;
                // The Date column is the local day, zero-padded behind a fixed prefix, so fixes
                // after local midnight move to the next date while their UTC instant keeps its own
                // day; ID2 is always 0.
                text += std::to_string(id) + ",202103" + (day < 10 ? "0" : "") + std::to_string(day) + ",0," +
                        std::to_string(x) + "," + std::to_string((id * 11 + hour * 13) % 40) + "," +
                        instant.toStdString() + "\r\n";
            }
        }
    }
    return text;
}

/// Blocks of days and a time zone are the trajectory null's only; the zone is filled in
/// from the import's report beside the study, checked before the test starts, and the test
/// writes what the library writes with them.
void PermutationDialogTest::theTrajectoryNullTakesBlocksOfDaysAndTheImportsTimeZone() {
    {
        // First, a study with no import report beside it: the zone box starts empty, block days
        // start at 0, and both fields are enabled only while the trajectory null is the selected
        // model.
        TempFolder plain;
        runStudy(plain, 12, 20);
        auto view = openResults(plain);
        ui::PermutationDialog* dialog = view->openPermutationTest();
        QCOMPARE(dialog->timeZoneBox()->text(), QString());  // no import report
        QCOMPARE(dialog->blockDaysBox()->value(), 0);
        // Every entry of the model box is selected in turn; an entry counts as trajectory when its
        // item data equals NullModel::Trajectory cast to int.
        for (int k = 0; k < dialog->modelBox()->count(); ++k) {
            dialog->modelBox()->setCurrentIndex(k);
            const bool trajectory =
                dialog->modelBox()->currentData().toInt() == static_cast<int>(network::NullModel::Trajectory);
            QCOMPARE(dialog->blockDaysBox()->isEnabled(), trajectory);
            QCOMPARE(dialog->timeZoneBox()->isEnabled(), trajectory);
        }
    }

    TempFolder folder;
    // The import report lies beside the study as study_import.txt; the dialog is expected to fill
    // the zone box from its "Time zone:" line.
    testing_support::writeFile(folder / "study_import.txt",
                               "Import of \"export.csv\"\r\nFormat: Movebank\r\nTime zone: America/Edmonton\r\n"
                               "Bins: day\r\n");
    // A spatial threshold of 30 and a 20-minute window; under the window the trajectory null is
    // already the only choice, so no model is selected here.
    const analysis::RunOutcome outcome = runStudyText(folder, localClockStudy(), "30", "20m");
    QVERIFY2(outcome.completed, outcome.detail.c_str());
    auto view = openResults(folder);
    ui::PermutationDialog* dialog = view->openPermutationTest();
    QCOMPARE(dialog->timeZoneBox()->text(), QStringLiteral("America/Edmonton"));
    QVERIFY(dialog->timeZoneBox()->isEnabled());
    QVERIFY(dialog->blockDaysBox()->isEnabled());

    // The spy exists before the two rejected starts; finished.clear() below drops whatever they
    // may have recorded, so front() then reads the completed run.
    QSignalSpy finished(dialog, &ui::PermutationDialog::finished);
    // Neither an invented zone name nor a fixed UTC offset is accepted: start() returns false, the
    // outcome text names the zone given, and no null.csv appears.
    for (const QString& zone : {QStringLiteral("Mars/Olympus"), QStringLiteral("UTC-07:00")}) {
        dialog->timeZoneBox()->setText(zone);
        QVERIFY(!dialog->start());
        QCOMPARE(dialog->outcomeText(),
                 QStringLiteral("Time zone \"%1\": not a time zone of the system's time-zone database; give an IANA "
                                "name such as America/Edmonton, or none.")
                     .arg(zone));
        QVERIFY(!fs::exists(folder / "null.csv"));
    }

    // Spaces around a valid name are accepted, and the accumulators checked below hold the name
    // without them.
    dialog->timeZoneBox()->setText(QStringLiteral(" America/Edmonton "));
    dialog->blockDaysBox()->setValue(7);
    dialog->iterationsBox()->setValue(40);
    dialog->seedBox()->setValue(5);
    finished.clear();
    QVERIFY(dialog->start());
    // While the test runs, both trajectory-only fields are disabled; once finished arrives, the
    // zone box is enabled again.
    QVERIFY(!dialog->blockDaysBox()->isEnabled());
    QVERIFY(!dialog->timeZoneBox()->isEnabled());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.front().front().toBool(), true);
    QVERIFY(dialog->timeZoneBox()->isEnabled());

    const analysis::InputRead read = analysis::readInputFile(folder / "study.csv", ".");
    network::PermutationSettings settings;
    settings.model = network::NullModel::Trajectory;
    settings.iterations = 40;
    settings.seed = 5;
    // The pairing rule is the 20m window in milliseconds: 20 × 60,000 = 1,200,000.
    settings.rule = analysis::PairingRule{20 * 60'000};
    settings.blockDays = 7;
    settings.timeZone = "America/Edmonton";
    // The library writes its files beside the dialog's under the "expected" stem; nullFilePaths
    // gives the companion paths, including expected.accumulators compared below.
    network::writeNullFiles(network::permuteAssociations(read.table, 30, settings),
                            network::nullFilePaths(folder / "expected.csv"));
    const std::string accumulators = testing_support::readFile(folder / "null.accumulators");
    QCOMPARE(accumulators, testing_support::readFile(folder / "expected.accumulators"));
    // The accumulators must record block_days and time_zone on consecutive lines with "\n"
    // endings; the search depends on that order.
    QVERIFY(accumulators.find("\nblock_days,7\ntime_zone,America/Edmonton\n") != std::string::npos);
}

// Under a 20m window the model box opens on the trajectory null, and every other entry is disabled
// with a tooltip that mentions the collar schedule.
void PermutationDialogTest::underATimeWindowOnlyTheTrajectoryNullCanBeChosen() {
    TempFolder folder;
    const analysis::RunOutcome outcome = runStudyText(folder, testing_support::timedStudyInput(), "10", "20m");
    QVERIFY2(outcome.completed, outcome.detail.c_str());
    auto view = openResults(folder);
    ui::PermutationDialog* dialog = view->openPermutationTest();
    QComboBox* nulls = dialog->modelBox();
    QCOMPARE(nulls->currentData().toInt(), static_cast<int>(network::NullModel::Trajectory));
    // Entries are enabled or disabled one by one through the combo's QStandardItemModel; if the
    // combo used another model, the cast gives null and the case stops at the QVERIFY.
    auto* items = qobject_cast<QStandardItemModel*>(nulls->model());
    QVERIFY(items != nullptr);
    for (int k = 0; k < nulls->count(); ++k) {
        const bool trajectory = nulls->itemData(k).toInt() == static_cast<int>(network::NullModel::Trajectory);
        QCOMPARE(items->item(k)->isEnabled(), trajectory);
        QCOMPARE(items->item(k)->toolTip().contains(QStringLiteral("collar schedule")), !trajectory);
    }
}

void PermutationDialogTest::writesTheSameNullFilesAsTheLibrary() {
    TempFolder folder;
    runStudy(folder, 12, 20);
    auto view = openResults(folder);
    ui::PermutationDialog* dialog = view->openPermutationTest();
    // The null file path defaults to null.csv in the results folder.
    QCOMPARE(dialog->nullFileBox()->text(), QString::fromStdString((folder / "null.csv").string()));
    // Index 1 is the trajectory null here; the outcome text checked below, "Mean SRI over",
    // confirms that test ran.
    dialog->modelBox()->setCurrentIndex(1);  // trajectory
    dialog->iterationsBox()->setValue(60);
    dialog->seedBox()->setValue(7);
    QSignalSpy finished(dialog, &ui::PermutationDialog::finished);
    QVERIFY(dialog->start());
    // During the run Start is disabled and Stop enabled; both are checked again once the run
    // completes.
    QVERIFY(!dialog->startButton()->isEnabled());
    QVERIFY(dialog->stopButton()->isEnabled());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.front().front().toBool(), true);
    QVERIFY(dialog->outcomeText().startsWith(QStringLiteral("Mean SRI over ")));  // the trajectory null's test
    // A completed test leaves the progress bar at its maximum.
    QCOMPARE(dialog->progressBar()->value(), dialog->progressBar()->maximum());
    QVERIFY(dialog->startButton()->isEnabled());

    // The library on the same fixes, threshold, null and seed gives the same bytes.
    const analysis::InputRead read = analysis::readInputFile(folder / "study.csv", ".");
    network::PermutationSettings settings;
    settings.model = network::NullModel::Trajectory;
    settings.iterations = 60;
    settings.seed = 7;
    // The threshold of 300 matches runStudy's spatial text, and no time window was used, so no
    // pairing rule is set.
    const network::NullAccumulators expected = network::permuteAssociations(read.table, 300, settings);
    network::writeNullFiles(expected, network::nullFilePaths(folder / "expected.csv"));
    QCOMPARE(testing_support::readFile(folder / "null.csv"), testing_support::readFile(folder / "expected.csv"));
    QCOMPARE(testing_support::readFile(folder / "null.summary.csv"),
             testing_support::readFile(folder / "expected.summary.csv"));

    // The table lists the pairs of the null file whose q_greater is at most the rate chosen.
    const auto pairsAtMost = [&](double level) {
        std::set<std::pair<QString, QString>> pairs;
        std::istringstream lines(testing_support::readFile(folder / "null.csv"));
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            const QStringList items = QString::fromStdString(line).split(QLatin1Char(','));
            if (items.value(7).toDouble() <= level) pairs.insert({items[0], items[1]});
        }
        return pairs;
    };
    // The table's first two columns, as text, so they compare directly with the ID strings read
    // from the file.
    const auto tablePairs = [&] {
        std::set<std::pair<QString, QString>> pairs;
        QTableWidget* table = dialog->significantTable();
        for (int row = 0; row < table->rowCount(); ++row) {
            pairs.insert({table->item(row, 0)->text(), table->item(row, 1)->text()});
        }
        return pairs;
    };
    // The set at 0.05 must not be empty, so the next comparison cannot pass with two empty sets.
    QVERIFY(!pairsAtMost(0.05).empty());
    QCOMPARE(tablePairs(), pairsAtMost(0.05));
    // Changing the rate refilters the table from the same null file without running the test
    // again.
    dialog->levelBox()->setValue(0.5);
    QCOMPARE(tablePairs(), pairsAtMost(0.5));
    // The larger rate must list strictly more pairs, which shows the rate is actually applied.
    QVERIFY(pairsAtMost(0.5).size() > pairsAtMost(0.05).size());
}

void PermutationDialogTest::aStopIsHeardAndWritesNothing() {
    TempFolder folder;
    // Forty animals over 200 dates with ten million iterations keep the test running long enough
    // for a stop to land mid-run.
    runStudy(folder, 40, 200);
    auto view = openResults(folder);
    ui::PermutationDialog* dialog = view->openPermutationTest();
    dialog->modelBox()->setCurrentIndex(1);
    dialog->iterationsBox()->setValue(10000000);
    QSignalSpy finished(dialog, &ui::PermutationDialog::finished);
    QVERIFY(dialog->start());
    // The window goes on handling events while the test runs: progress arrives.
    QTRY_VERIFY_WITH_TIMEOUT(
        dialog->progressBar()->value() > 0 || dialog->outcomeText().contains(QStringLiteral(" of ")), 20000);
    // The timer measures the stop's delay: finished must arrive within one second of the click.
    QElapsedTimer stopping;
    stopping.start();
    // A real mouse click goes through the Stop button's own connection rather than a method call.
    QTest::mouseClick(dialog->stopButton(), Qt::LeftButton);
    QVERIFY(finished.wait(5000));
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(finished.front().front().toBool(), false);
    QVERIFY(dialog->outcomeText().contains(QStringLiteral("stopped")));
    // After a stop the bar is reset to 0.
    QCOMPARE(dialog->progressBar()->value(), 0);  // a stopped test shows no progress left standing
    // A stopped test leaves neither null.csv nor any file with the temporary prefix checked below
    // in the folder.
    QVERIFY(!fs::exists(folder / "null.csv"));
    for (const std::string& name : testing_support::listFolder(folder.path())) {
        QVERIFY2(!name.starts_with(".kelvo-"), name.c_str());
    }
}

void PermutationDialogTest::anInputChangedSinceTheRunIsRefused() {
    TempFolder folder;
    runStudy(folder, 12, 20);
    auto view = openResults(folder);
    // study.csv is overwritten after the run with a two-animal file, so the input no longer
    // matches the results.
    testing_support::writeFile(folder / "study.csv", "ID,Date,ID2,X,Y\r\n1,1,1,0,0\r\n2,1,1,5,5\r\n");
    ui::PermutationDialog* dialog = view->openPermutationTest();
    QSignalSpy finished(dialog, &ui::PermutationDialog::finished);
    // start() still returns true; the refusal arrives through finished(false) with "has changed
    // since the run", so the input is compared after the test has begun.
    QVERIFY(dialog->start());
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.front().front().toBool(), false);
    QVERIFY2(dialog->outcomeText().contains(QStringLiteral("has changed since the run")),
             qPrintable(dialog->outcomeText()));
    QVERIFY(!fs::exists(folder / "null.csv"));
}

void PermutationDialogTest::replacingNullFilesAndClosingDuringATestAreAskedFirst() {
    TempFolder folder;
    runStudy(folder, 12, 20);
    auto view = openResults(folder);
    ui::PermutationDialog* dialog = view->openPermutationTest();
    // The label "Null &file:" has the null file box as its buddy, so its mnemonic moves the focus
    // to that box.
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    const auto fileLabel = std::find_if(labels.begin(), labels.end(),
                                        [](QLabel* label) { return label->text() == QStringLiteral("Null &file:"); });
    QVERIFY(fileLabel != labels.end());
    QCOMPARE((*fileLabel)->buddy(), static_cast<QWidget*>(dialog->nullFileBox()));

    QStringList asked;
    bool answer = false;
    // setQuestion routes confirmations to this lambda, which records the text and returns
    // `answer`; because `answer` is captured by reference, setting it later changes the replies.
    dialog->setQuestion([&](const QString&, const QString& text) {
        asked << text;
        return answer;
    });
    // An existing null.csv brings exactly one question naming its path; answering No makes start()
    // return false and leaves the file's contents as they were.
    testing_support::writeFile(folder / "null.csv", "earlier");
    QVERIFY(!dialog->start());
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.front().contains(QString::fromStdString((folder / "null.csv").string())), qPrintable(asked.front()));
    QCOMPARE(testing_support::readFile(folder / "null.csv"), std::string("earlier"));
    QVERIFY(dialog->outcomeText().contains(QStringLiteral("earlier null files are kept")));

    // Answering Yes lets a 20-iteration test replace the file, whose header then begins
    // "ID1,ID2,".
    answer = true;
    dialog->iterationsBox()->setValue(20);
    QSignalSpy finished(dialog, &ui::PermutationDialog::finished);
    QVERIFY(dialog->start());
    QVERIFY(finished.wait(30000));
    QVERIFY(testing_support::readFile(folder / "null.csv").starts_with("ID1,ID2,"));

    // Closing during a test: No keeps it running, Yes stops it and closes.
    fs::remove(folder / "null.csv");
    fs::remove(folder / "null.summary.csv");
    fs::remove(folder / "null.accumulators");
    dialog->iterationsBox()->setValue(10000000);
    // The dialog is shown before the long run so close() is tried on an open window.
    dialog->show();
    QVERIFY(dialog->start());
    answer = false;
    // With No, close() returns false and the test goes on running; with Yes, close() succeeds, the
    // test stops and null.csv stays absent.
    QVERIFY(!dialog->close());
    QVERIFY(dialog->running());
    answer = true;
    QVERIFY(dialog->close());
    QVERIFY(!dialog->running());
    QVERIFY(!fs::exists(folder / "null.csv"));
}

/// The heatmap and the network mark the pairs the dialog's table lists, at every rate
/// chosen, the network made after the test too.
void PermutationDialogTest::theViewsMarkTheSignificantPairs() {
    TempFolder folder;
    runStudy(folder, 12, 20);
    auto view = openResults(folder);
    ui::PermutationDialog* dialog = view->openPermutationTest();
    dialog->modelBox()->setCurrentIndex(1);
    dialog->iterationsBox()->setValue(60);
    dialog->seedBox()->setValue(7);
    QSignalSpy finished(dialog, &ui::PermutationDialog::finished);
    QVERIFY(dialog->start());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.front().front().toBool(), true);

    // The table's pairs by ID; the views' by list position.
    const auto tablePairs = [&] {
        std::set<std::pair<std::int32_t, std::int32_t>> pairs;
        QTableWidget* table = dialog->significantTable();
        for (int row = 0; row < table->rowCount(); ++row) {
            const std::int32_t a = table->item(row, 0)->text().toInt();
            const std::int32_t b = table->item(row, 1)->text().toInt();
            pairs.insert(std::minmax(a, b));
        }
        return pairs;
    };
    // The views report pairs as positions in the results' list; data().ids turns each position
    // into its ID, again in (min, max) order.
    const auto byId = [&](const std::vector<std::pair<std::size_t, std::size_t>>& positions) {
        std::set<std::pair<std::int32_t, std::int32_t>> pairs;
        for (const auto& [a, b] : positions) pairs.insert(std::minmax(view->data().ids[a], view->data().ids[b]));
        return pairs;
    };
    // Network edges index model.nodes, whose `individual` is a list position, so each edge takes
    // two lookups to reach IDs.
    const auto edgesById = [&](const std::vector<std::pair<std::size_t, std::size_t>>& edges) {
        std::vector<std::pair<std::size_t, std::size_t>> positions;
        const plots::NetworkModel& model = view->network()->model();
        for (const auto& [a, b] : edges) positions.emplace_back(model.nodes[a].individual, model.nodes[b].individual);
        return byId(positions);
    };

    // For each rate, the heatmap's marks, the network's marks and the network's marked edges must
    // equal the table's pairs; at 0.5 more than one pair must be listed so the comparison is not
    // trivial.
    for (double level : {0.05, 0.5, 0.001}) {
        dialog->levelBox()->setValue(level);
        const auto listed = tablePairs();
        QCOMPARE(byId(view->heatmap()->markedPairs().pairs), listed);
        QCOMPARE(byId(view->network()->markedPairs().pairs), listed);
        if (level == 0.5) QVERIFY(listed.size() > 1);
        // Every marked pair has an edge in the network; shown without hiding any, each is drawn marked.
        view->network()->setMinimumWeight(0);
        QCOMPARE(edgesById(view->network()->markedEdges()), listed);
    }
    dialog->levelBox()->setValue(0.5);
    // The marks carry a non-empty description of what they mean.
    QVERIFY(!view->heatmap()->markedPairs().meaning.empty());

    // Another order of the heatmap keeps the marks.
    view->heatmap()->setOrder(plots::OrderKind::ByClustering);
    QCOMPARE(byId(view->heatmap()->markedPairs().pairs), tablePairs());

    // The marks show in the pictures: the heatmap's outline colour is there, and gone without marks.
    const auto markedPixels = [&] {
        QImage picture(view->heatmap()->pictureSize(), QImage::Format_RGB32);
        QPainter painter(&picture);
        view->heatmap()->paintPicture(painter, picture.rect());
        painter.end();
        int count = 0;
        const QRgb mark = qRgb(plots::kMarkColour.r, plots::kMarkColour.g, plots::kMarkColour.b);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) count += picture.pixel(x, y) == mark ? 1 : 0;
        }
        return count;
    };
    QVERIFY(markedPixels() > 0);
    // markPairs with an empty list clears the marks in both views, so no pixel keeps the mark
    // colour and no edge is marked.
    view->markPairs({});
    QCOMPARE(markedPixels(), 0);
    QVERIFY(view->network()->markedEdges().empty());

    // A new test clears the marks until it completes.
    dialog->levelBox()->setValue(0.05);
    dialog->levelBox()->setValue(0.5);
    QVERIFY(!view->heatmap()->markedPairs().empty());
    // The earlier run's null files exist, so the new start asks to replace them; the lambda always
    // answers Yes.
    dialog->setQuestion([](const QString&, const QString&) { return true; });
    finished.clear();
    QVERIFY(dialog->start());
    // Starting a new test clears the marks at once; they come back only when it completes.
    QVERIFY(view->heatmap()->markedPairs().empty());
    QVERIFY(finished.wait(30000));
    QCOMPARE(byId(view->heatmap()->markedPairs().pairs), tablePairs());
}

QTEST_MAIN(PermutationDialogTest)
/// Five animals at one spot that moves a kilometre a day: the whole trajectory null calls
/// every pair associated, and the outcome says the season may be why and names the blocks.
void PermutationDialogTest::aSharedMovingRangeReadAsCompanyIsPointedOut() {
    TempFolder folder;
    // Five animals over 20 days, animal k at x = 1000 × day + k on y = 0: all five lie within 4
    // units of each other, inside the spatial threshold of 50, while the group moves 1000 units a
    // day.
    std::string study = "ID,Date,ID2,X,Y\n";
    for (int day = 0; day < 20; ++day) {
        for (int animal = 1; animal <= 5; ++animal) {
            study += std::to_string(animal) + "," + std::to_string(20210301 + day) + ",0," +
                     std::to_string(1000 * day + animal) + ",0\n";
        }
    }
    const analysis::RunOutcome outcome = runStudyText(folder, study, "50");
    QVERIFY2(outcome.completed, outcome.detail.c_str());
    auto view = openResults(folder);
    ui::PermutationDialog* dialog = view->openPermutationTest();
    // The trajectory null is picked by its item data rather than by index.
    dialog->modelBox()->setCurrentIndex(dialog->modelBox()->findData(static_cast<int>(network::NullModel::Trajectory)));
    dialog->iterationsBox()->setValue(99);
    QSignalSpy finished(dialog, &ui::PermutationDialog::finished);
    QVERIFY(dialog->start());
    QVERIFY(finished.wait(30000));
    // With every pair together every day, the outcome is expected to suggest a block of days.
    QVERIFY2(dialog->outcomeText().contains(QStringLiteral("try a block of days")), qPrintable(dialog->outcomeText()));
}

#include "permutation_dialog_test.moc"
