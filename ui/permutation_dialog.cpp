/*
 * Runs a permutation test of the shown run on a worker thread and lists the pairs that pass a
 * chosen false discovery rate. The constructor builds the form and seeds the null model, time zone
 * and null file from the results. start() checks the settings, asks before replacing files and
 * launches mWorker. The worker sends progress and its final outcome back to the GUI thread as
 * queued calls. showOutcome() joins the thread, and running() is just mWorker.joinable(), so the
 * thread handle is the running state. mStopRequested is the only state the worker reads directly
 * while it runs.
 */
#include "ui/permutation_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "base/error.h"
#include "network/network_files.h"
#include "network/permutation_actions.h"
#include "telemetry/local_clock.h"
#include "ui/screen_fit.h"

namespace kelvo::ui {

namespace {

// Six significant digits in 'g' form, so 0.000123456789 shows as "0.000123457" and 1234567 as
// "1.23457e+06".
QString figure(double value) { return QString::number(value, 'g', 6); }

/// The IANA zone the import of a study was given, from its report "<stem>_import.txt"
/// beside the study file ("Time zone: America/Edmonton"); empty when there is no such
/// report or it gives UTC or a fixed offset.
QString importedTimeZone(const std::string& input) {
    // With no input path there is no report to look for.
    if (input.empty()) return {};
    const std::filesystem::path study(input);
    // A study "/d/herd.csv" gives the report "/d/herd_import.txt". When the file cannot be opened,
    // getline fails at once and the function returns empty.
    std::ifstream report(study.parent_path() / (study.stem().string() + "_import.txt"));
    constexpr std::string_view kKey = "Time zone: ";
    std::string line;
    // Only the first 100 lines are read, and the first line carrying the key decides the result;
    // later lines are never consulted.
    for (int read = 0; read < 100 && std::getline(report, line); ++read) {
        // Strips the carriage return left by CRLF line ends, so "Time zone: X\r" still yields "X".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.starts_with(kKey)) continue;
        const std::string zone = line.substr(kKey.size());
        // A zone containing a space, or one for which nullTimeZoneFault reports a fault, gives an
        // empty result rather than a guessed zone.
        if (zone.empty() || zone.find(' ') != std::string::npos || !network::nullTimeZoneFault(zone).empty()) return {};
        return QString::fromStdString(zone);
    }
    return {};
}

}  // namespace

PermutationDialog::PermutationDialog(std::shared_ptr<const plots::ResultData> results, QWidget* parent)
    : QDialog(parent), mResults(std::move(results)) {
    setObjectName(QStringLiteral("permutationDialog"));
    setWindowTitle(QStringLiteral("Permutation Test"));

    // mModel is the combo box of null models; each item's data holds a network::NullModel as an
    // int, which start() and enableTrajectoryControls() read back.
    mModel = new QComboBox(this);
    mModel->setObjectName(QStringLiteral("cboNull"));
    // Under the run's time window only the nulls that keep each animal's times of day
    // can be chosen; the others say why.
    analysis::PairingRule rule;
    // If the time window text does not parse, rule stays default-constructed here; start() parses
    // it again and shows the error then.
    try {
        rule = analysis::timeWindowRule(mResults->facts.timeWindowText);
    } catch (const base::Error&) {
        // The test itself names a run log it cannot read.
    }
    // The cast yields null when the combo's model is not a QStandardItemModel; faults then go
    // unmarked and every choice stays selectable.
    auto* items = qobject_cast<QStandardItemModel*>(mModel->model());
    for (const network::NullModelChoice& choice : network::nullModelChoices()) {
        mModel->addItem(QString::fromUtf8(choice.caption.data(), static_cast<qsizetype>(choice.caption.size())),
                        static_cast<int>(choice.model));
        const std::string fault = network::windowedNullFault(choice.model, rule);
        if (!fault.empty() && items != nullptr) {
            // count() - 1 is the item added just above.
            QStandardItem* item = items->item(mModel->count() - 1);
            item->setEnabled(false);
            item->setToolTip(QString::fromStdString(fault));
        }
    }
    // findData returns -1 if Trajectory is not among the choices, and setCurrentIndex(-1) then
    // leaves no choice selected.
    if (rule.timed()) {
        mModel->setCurrentIndex(mModel->findData(static_cast<int>(network::NullModel::Trajectory)));
    }
    mIterations = new QSpinBox(this);
    mIterations->setObjectName(QStringLiteral("spnIterations"));
    mIterations->setRange(1, 100000000);
    mIterations->setValue(1000);
    mSeed = new QSpinBox(this);
    mSeed->setObjectName(QStringLiteral("spnSeed"));
    // 2147483647 is the largest value a QSpinBox can hold.
    mSeed->setRange(0, 2147483647);
    mSeed->setValue(1);
    mBlockDays = new QSpinBox(this);
    mBlockDays->setObjectName(QStringLiteral("spnBlockDays"));
    mBlockDays->setRange(0, 2147483647);
    mBlockDays->setValue(0);
    // The minimum, 0, shows as "none"; start() still sends the number 0 for it.
    mBlockDays->setSpecialValueText(QStringLiteral("none"));
    mBlockDays->setToolTip(
        QStringLiteral("Trajectory null: cut the study's dates into blocks of this many days from its first date and "
                       "move each day track only among its animal's dates of its own block, for a range that moves "
                       "with the season."));
    // Pre-filled from the import report; empty when that report gives no usable zone.
    mTimeZone = new QLineEdit(importedTimeZone(mResults->facts.inputPath), this);
    mTimeZone->setObjectName(QStringLiteral("txtTimeZone"));
    mTimeZone->setPlaceholderText(QStringLiteral("none: days of 24 hours"));
    mTimeZone->setToolTip(
        QStringLiteral("Trajectory null: the IANA time zone (America/Edmonton, say) of collars that fix by the local "
                       "clock. A day track then moves by local calendar days and keeps its local times of day across "
                       "a change to or from daylight saving. Give the zone the study was imported with."));
    QStringList zones;
    for (const std::string& zone : telemetry::knownZoneNames()) zones << QString::fromStdString(zone);
    auto* zoneCompleter = new QCompleter(zones, mTimeZone);
    zoneCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    // MatchContains lets "edmonton" find "America/Edmonton"; the completer only suggests names,
    // and start() checks the final text.
    zoneCompleter->setFilterMode(Qt::MatchContains);
    mTimeZone->setCompleter(zoneCompleter);
    connect(mModel, &QComboBox::currentIndexChanged, this, &PermutationDialog::enableTrajectoryControls);
    // The default null file is null.csv in the results folder.
    mNullFile = new QLineEdit(
        QDir(QString::fromStdString(mResults->folder.string())).filePath(QStringLiteral("null.csv")), this);
    mNullFile->setObjectName(QStringLiteral("txtNullFile"));
    mBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
    connect(mBrowse, &QPushButton::clicked, this, &PermutationDialog::chooseNullFile);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(mNullFile, 1);
    fileRow->addWidget(mBrowse);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Null:"), mModel);
    form->addRow(QStringLiteral("&Permutations:"), mIterations);
    form->addRow(QStringLiteral("&Seed:"), mSeed);
    form->addRow(QStringLiteral("&Blocks of days:"), mBlockDays);
    form->addRow(QStringLiteral("Time &zone:"), mTimeZone);
    auto* fileLabel = new QLabel(QStringLiteral("Null &file:"), this);
    fileLabel->setBuddy(mNullFile);
    form->addRow(fileLabel, fileRow);

    mProgress = new QProgressBar(this);
    mProgress->setObjectName(QStringLiteral("prgPermutations"));
    // Progress is kept in thousandths, so 64-bit permutation counts map onto the bar's int range.
    mProgress->setRange(0, 1000);
    mProgress->setValue(0);
    mOutcome = new QLabel(QStringLiteral("The fixes are read again from the run's input file."), this);
    mOutcome->setObjectName(QStringLiteral("lblOutcome"));
    mOutcome->setWordWrap(true);
    mOutcome->setTextInteractionFlags(Qt::TextSelectableByMouse);

    mStart = new QPushButton(QStringLiteral("S&tart"), this);
    mStart->setObjectName(QStringLiteral("cmdStart"));
    mStop = new QPushButton(QStringLiteral("St&op"), this);
    mStop->setObjectName(QStringLiteral("cmdStop"));
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    // A lambda is used because start() returns a bool that the clicked signal has no use for.
    connect(mStart, &QPushButton::clicked, this, [this] { start(); });
    connect(mStop, &QPushButton::clicked, this, &PermutationDialog::stop);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(mStart);
    buttons->addWidget(mStop);
    buttons->addWidget(close);

    mLevel = new QDoubleSpinBox(this);
    mLevel->setObjectName(QStringLiteral("spnLevel"));
    mLevel->setRange(0.001, 0.5);
    mLevel->setDecimals(3);
    mLevel->setSingleStep(0.01);
    mLevel->setValue(0.05);
    // Changing the rate filters the last completed test again without rerunning it.
    connect(mLevel, &QDoubleSpinBox::valueChanged, this, &PermutationDialog::showSignificantPairs);
    auto* levelLabel = new QLabel(QStringLiteral("False &discovery rate:"), this);
    levelLabel->setBuddy(mLevel);
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(levelLabel);
    levelRow->addWidget(mLevel);
    levelRow->addStretch(1);
    mSignificantNote = new QLabel(this);
    mSignificantNote->setObjectName(QStringLiteral("lblSignificant"));
    mSignificantNote->setWordWrap(true);
    mSignificant = new QTableWidget(0, 7, this);
    mSignificant->setObjectName(QStringLiteral("tblSignificant"));
    mSignificant->setHorizontalHeaderLabels({QStringLiteral("ID1"), QStringLiteral("ID2"), QStringLiteral("name1"),
                                             QStringLiteral("name2"), QStringLiteral("sri"),
                                             QStringLiteral("p_greater"), QStringLiteral("q_greater")});
    mSignificant->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mSignificant->verticalHeader()->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(mProgress);
    layout->addWidget(mOutcome);
    layout->addLayout(levelRow);
    layout->addWidget(mSignificantNote);
    layout->addWidget(mSignificant, 1);
    layout->addLayout(buttons);
    // setRunning() dereferences every control, so it has to run only after all of them exist.
    setRunning(false);
    sizeToScreen(this, QSize(640, sizeHint().height()));
    // The default question; setQuestion() can replace it so a yes or no comes without a message
    // box.
    mQuestion = [this](const QString& title, const QString& text) {
        return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
}

PermutationDialog::~PermutationDialog() {
    // Asks the worker to stop and waits for it, so the thread never outlives the dialog it
    // captures; Qt drops queued calls whose context object has been destroyed.
    mStopRequested.store(true);
    if (mWorker.joinable()) mWorker.join();
}

QString PermutationDialog::outcomeText() const { return mOutcome->text(); }

bool PermutationDialog::start() {
    // Only one test at a time: a worker that has not been joined still counts as running.
    if (running()) return false;
    const QString nullFile = mNullFile->text().trimmed();
    if (nullFile.isEmpty()) {
        showOutcome(false, QStringLiteral("Name the null file first."));
        return false;
    }
    network::FinishedRun run;
    run.input = mResults->facts.inputPath;
    run.folder = mResults->folder;
    run.ids = mResults->ids;
    // When the results record no decimal separator, the system locale's separator is used.
    run.decimalSeparator = mResults->facts.decimalSeparator.empty() ? QLocale::system().decimalPoint().toStdString()
                                                                    : mResults->facts.decimalSeparator;
    run.inputSha256 = mResults->facts.inputSha256;
    run.spatialThreshold = mResults->facts.spatialThreshold;
    run.spatialText = mResults->facts.spatialText;
    try {
        run.rule = analysis::timeWindowRule(mResults->facts.timeWindowText);
    } catch (const base::Error& e) {
        showOutcome(false, QStringLiteral("The run log of these results: %1").arg(QString::fromStdString(e.what())));
        return false;
    }
    network::PermutationRequest request;
    request.settings.model = static_cast<network::NullModel>(mModel->currentData().toInt());
    request.settings.iterations = static_cast<std::uint64_t>(mIterations->value());
    request.settings.seed = static_cast<std::uint64_t>(mSeed->value());
    // Blocks of days and the time zone reach the request only for the trajectory null; other nulls
    // keep the settings' defaults.
    if (request.settings.model == network::NullModel::Trajectory) {
        request.settings.blockDays = static_cast<std::uint32_t>(mBlockDays->value());
        const QString zone = mTimeZone->text().trimmed();
        // An empty zone is allowed and means days of 24 hours; only a non-empty name must pass
        // nullTimeZoneFault.
        if (!zone.isEmpty() && !network::nullTimeZoneFault(zone.toStdString()).empty()) {
            showOutcome(false, QStringLiteral("Time zone \"%1\": not a time zone of the system's time-zone database; "
                                              "give an IANA name such as America/Edmonton, or none.")
                                   .arg(zone));
            return false;
        }
        request.settings.timeZone = zone.toStdString();
    }
    // The relative name is resolved against the current directory now, before the worker starts.
    request.files = network::nullFilePaths(std::filesystem::absolute(std::filesystem::path(nullFile.toStdString())));
    // The names the import wrote beside the input name the pairs of the null file too.
    request.namesFile = network::networkFilesBeside({}, run.input).names;
    QStringList standing;
    // The error_code overload of exists() keeps a file that cannot be checked from throwing; such
    // a file simply counts as absent.
    for (const std::filesystem::path* file :
         {&request.files.pairs, &request.files.summary, &request.files.accumulators}) {
        std::error_code ec;
        if (std::filesystem::exists(*file, ec)) standing << QString::fromStdString(base::shownText(file->string()));
    }
    // A "no" stops here, before any state changes. The outcome is set directly rather than through
    // showOutcome(), so finished() is not emitted.
    if (!standing.isEmpty() &&
        !mQuestion(QStringLiteral("Replace the null files?"),
                   QStringLiteral("These files are there already:\n%1\n\nReplace them with the files of this test?")
                       .arg(standing.join(QLatin1Char('\n'))))) {
        mOutcome->setText(QStringLiteral("Nothing was written: the earlier null files are kept."));
        return false;
    }

    // The flag is cleared before the thread starts; otherwise a stop left over from the last test
    // would end this one at once.
    mStopRequested.store(false);
    mProgress->setValue(0);
    mOutcome->setText(QStringLiteral("Reading the fixes..."));
    // Emptying mTests clears the table, and it emits an empty set of marked pairs if pairs were
    // marked before.
    mTests.clear();
    showSignificantPairs();
    setRunning(true);
    // run and request are copied into the worker. The worker touches the dialog only through
    // mStopRequested and queued calls.
    mWorker = std::thread([this, run, request] {
        const auto stopNow = [this] { return mStopRequested.load(); };
        bool completed = false;
        QString text;
        std::vector<network::PairTest> tests;
        try {
            const network::PermutationResult result = network::testFinishedRun(
                run, request,
                [this, &stopNow](std::uint64_t done, std::uint64_t total) {
                    QMetaObject::invokeMethod(
                        this, [this, done, total] { showProgress(done, total); }, Qt::QueuedConnection);
                    return !stopNow();
                },
                stopNow);
            const network::StudySummary& s = result.study.summary;
            const std::string_view caption = network::studyStatisticCaption(result.study.statistic);
            text = QStringLiteral(
                       "%1 over %2 pairs: observed %3, null mean %4 (sd %5), p_greater %6, p_less %7. Written to "
                       "\"%8\" and beside it.")
                       .arg(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())))
                       .arg(result.accumulators.pairCount())
                       .arg(figure(s.observed), figure(s.nullMean), figure(s.nullSd), figure(s.pGreater),
                            figure(s.pLess), QString::fromStdString(base::shownText(request.files.pairs.string())));
            // The seasonal note is added on its own line only when one is returned.
            const std::string seasonal = network::seasonalTrajectoryNote(
                result.accumulators, "try a block of days (7, say, for a range that moves within weeks)");
            if (!seasonal.empty())
                text += QStringLiteral("\n") + QString::fromStdString(seasonal) + QStringLiteral(".");
            tests = network::pairTests(result.accumulators);
            completed = true;
        } catch (const base::Error& e) {
            // A cancelled test gets its own message; any other base::Error shows its text.
            text = e.cause() == base::Cause::Cancelled
                       ? QStringLiteral("The permutation test was stopped; no null file was written.")
                       : QStringLiteral("The permutation test did not complete: ") + QString::fromStdString(e.what());
        } catch (const std::bad_alloc&) {
            text = QStringLiteral("The permutation test did not complete: the study does not fit into memory.");
        }
        // The worker's last act: the results move into the queued lambda, which is mutable so they
        // can move on into mTests. A failed or stopped test leaves mTests empty, as start() left
        // it.
        QMetaObject::invokeMethod(
            this,
            [this, completed, text, tests = std::move(tests)]() mutable {
                if (completed) mTests = std::move(tests);
                // showOutcome() joins the worker. The worker has just posted this call and is
                // about to return, so the join ends promptly.
                showOutcome(completed, text);
                showSignificantPairs();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void PermutationDialog::stop() { mStopRequested.store(true); }

void PermutationDialog::showProgress(quint64 done, quint64 total) {
    // 250 done of 1000 gives 250 on the 0–1000 bar; a total of 0 shows 0 rather than dividing by
    // zero.
    mProgress->setValue(total == 0 ? 0 : static_cast<int>(done * 1000 / total));
    mOutcome->setText(QStringLiteral("%1 of %2 permutations").arg(done).arg(total));
}

void PermutationDialog::showOutcome(bool completed, const QString& text) {
    // Joining here is what makes running() false again; after mayClose() has already joined, this
    // is skipped.
    if (mWorker.joinable()) mWorker.join();
    // A completed test fills the bar; a stopped or failed one empties it.
    mProgress->setValue(completed ? mProgress->maximum() : 0);
    mOutcome->setText(text);
    setRunning(false);
    emit finished(completed);
}

/// The pairs whose q_greater is at most the chosen rate, the smallest first.
void PermutationDialog::showSignificantPairs() {
    std::vector<const network::PairTest*> shown;
    for (const network::PairTest& test : mTests) {
        // The bound is inclusive: with a rate of 0.05, a q_greater of exactly 0.05 is listed.
        if (test.qGreater <= mLevel->value()) shown.push_back(&test);
    }
    // Ties in q are ordered by p. Pairs equal in both keep their order in mTests, because the sort
    // is stable.
    std::stable_sort(shown.begin(), shown.end(), [](const network::PairTest* a, const network::PairTest* b) {
        return a->qGreater != b->qGreater ? a->qGreater < b->qGreater : a->pGreater < b->pGreater;
    });
    mSignificant->setRowCount(static_cast<int>(shown.size()));
    const auto cell = [this](int row, int column, const QString& text) {
        mSignificant->setItem(row, column, new QTableWidgetItem(text));
    };
    for (std::size_t r = 0; r < shown.size(); ++r) {
        const network::PairTest& test = *shown[r];
        const int row = static_cast<int>(r);
        // The test's first and second are 1-based indices into ids and names.
        cell(row, 0, QString::number(mResults->ids[test.first - 1]));
        cell(row, 1, QString::number(mResults->ids[test.second - 1]));
        cell(row, 2, QString::fromStdString(mResults->names[test.first - 1]));
        cell(row, 3, QString::fromStdString(mResults->names[test.second - 1]));
        cell(row, 4, figure(test.sri));
        cell(row, 5, figure(test.pGreater));
        cell(row, 6, figure(test.qGreater));
    }
    plots::MarkedPairs marked;
    // The marked pairs use 0-based indices and are sorted by index, not by q, so the comparison
    // below ignores the table's order.
    for (const network::PairTest* test : shown) marked.pairs.emplace_back(test->first - 1, test->second - 1);
    std::sort(marked.pairs.begin(), marked.pairs.end());
    // An empty set gets no meaning, so it compares equal to a default-constructed MarkedPairs.
    if (!marked.empty()) {
        marked.meaning = QStringLiteral("pairs together more often than chance (q_greater at most %1)")
                             .arg(mLevel->value())
                             .toStdString();
    }
    // The signal is emitted only when the set changes; a new rate that lists the same pairs emits
    // nothing.
    if (marked != mMarked) {
        mMarked = std::move(marked);
        emit significantPairsChanged(mMarked);
    }
    // There is no note until a test has completed.
    mSignificantNote->setText(
        mTests.empty() ? QString()
                       : QStringLiteral("%1 of %2 pairs are together more often than chance at a false discovery rate "
                                        "of %3: their q_greater, the p-value adjusted for testing every pair at once "
                                        "(Benjamini & Hochberg), is at most it. Read q, not p, when naming pairs.")
                             .arg(shown.size())
                             .arg(mTests.size())
                             .arg(mLevel->value()));
}

void PermutationDialog::chooseNullFile() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Null File"), mNullFile->text(),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    // A cancelled file dialog returns an empty path, which leaves the current name in place.
    if (!path.isEmpty()) mNullFile->setText(path);
}

void PermutationDialog::setRunning(bool running) {
    // Blocks of days and the time zone are left out here. enableTrajectoryControls() handles them
    // and reads mStart's state, so mStart must be set before that call.
    for (QWidget* control :
         {static_cast<QWidget*>(mModel), static_cast<QWidget*>(mIterations), static_cast<QWidget*>(mSeed),
          static_cast<QWidget*>(mNullFile), static_cast<QWidget*>(mBrowse), static_cast<QWidget*>(mStart)}) {
        control->setEnabled(!running);
    }
    mStop->setEnabled(running);
    enableTrajectoryControls();
}

void PermutationDialog::enableTrajectoryControls() {
    const bool trajectory = mModel->currentData().toInt() == static_cast<int>(network::NullModel::Trajectory);
    // The start button is enabled exactly while no test runs.
    const bool editable = trajectory && mStart != nullptr && mStart->isEnabled();
    mBlockDays->setEnabled(editable);
    mTimeZone->setEnabled(editable);
}

bool PermutationDialog::mayClose() {
    if (!running()) return true;
    if (!mQuestion(QStringLiteral("Stop the permutation test?"),
                   QStringLiteral("A permutation test is running. Stop it and close? Its files are not written."))) {
        return false;
    }
    // Blocks until the worker returns. The test's final queued call still arrives afterwards, but
    // finds the thread already joined.
    stop();
    if (mWorker.joinable()) mWorker.join();
    return true;
}

/// Closing the dialog during a test asks first; a test stopped ends within a fraction of a
/// second and writes nothing.
void PermutationDialog::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the dialog open and the test running.
    if (!mayClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape reaches the dialog through reject() rather than closeEvent(), so it gets the same check.
void PermutationDialog::reject() {
    if (mayClose()) QDialog::reject();
}

}  // namespace kelvo::ui
