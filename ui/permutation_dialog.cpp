#include "permutation_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstdio>

#include "error.h"
#include "file_door.h"
#include "input_reader.h"
#include "null_files.h"
#include "number_text.h"
#include "permutation.h"

namespace ui {

namespace {

/// What the worker needs, copied before it starts.
struct TestRequest {
    std::filesystem::path input;
    std::string spatialText;
    std::string decimalSeparator;
    std::vector<std::int32_t> ids;
    analysis::PermutationSettings settings;
    std::filesystem::path nullFile;
    std::filesystem::path folder;  ///< the run's
};

QString figure(double value) { return QString::number(value, 'g', 6); }

/// The records of the run's input, read again; fails when they are not the run's.
analysis::RecordTable readRunRecords(const TestRequest& request, const std::function<bool()>& stopRequested) {
    const std::string shown = analysis::shownText(request.input.string());
    if (request.input.empty()) {
        analysis::fail(analysis::Cause::InputMissing, "the run log of these results names no input file");
    }
    analysis::InputRead read = analysis::readInputFile(request.input, request.decimalSeparator, stopRequested);
    if (read.firstPassError) throw *read.firstPassError;
    if (read.secondPassError) throw *read.secondPassError;
    std::vector<std::int32_t> ids;
    for (const analysis::Individual& individual : read.table.individuals) ids.push_back(individual.id);
    if (ids != request.ids) {
        analysis::fail(analysis::Cause::InputMalformed,
                       "the input file \"" + shown + "\" has changed since the run: it holds " +
                           std::to_string(ids.size()) + " individuals, the results " +
                           std::to_string(request.ids.size()) + ", or in another order; run it again first");
    }
    return std::move(read.table);
}

std::int32_t runSpatialThreshold(const TestRequest& request) {
    const analysis::RoundedNumber threshold = analysis::roundDecimalText(request.spatialText, request.decimalSeparator);
    if (threshold.status != analysis::NumberStatus::Ok) {
        analysis::fail(analysis::Cause::BadThreshold, "the run log of these results gives no spatial threshold (\"" +
                                                          analysis::shownText(request.spatialText) + "\")");
    }
    return threshold.value;
}

}  // namespace

PermutationDialog::PermutationDialog(std::shared_ptr<const plot::ResultData> results, QWidget* parent)
    : QDialog(parent), mResults(std::move(results)) {
    setObjectName(QStringLiteral("permutationDialog"));
    setWindowTitle(QStringLiteral("Permutation Test"));

    mModel = new QComboBox(this);
    mModel->setObjectName(QStringLiteral("cboNull"));
    mModel->addItem(QStringLiteral("Within dates: who is present on a date, shuffled among themselves"));
    mModel->addItem(QStringLiteral("Trajectories: each animal's day tracks, shuffled among its own dates"));
    mIterations = new QSpinBox(this);
    mIterations->setObjectName(QStringLiteral("spnIterations"));
    mIterations->setRange(1, 100000000);
    mIterations->setValue(1000);
    mSeed = new QSpinBox(this);
    mSeed->setObjectName(QStringLiteral("spnSeed"));
    mSeed->setRange(0, 2147483647);
    mSeed->setValue(1);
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
    form->addRow(QStringLiteral("Null &file:"), fileRow);

    mProgress = new QProgressBar(this);
    mProgress->setObjectName(QStringLiteral("prgPermutations"));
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
    connect(mStart, &QPushButton::clicked, this, [this] { start(); });
    connect(mStop, &QPushButton::clicked, this, &PermutationDialog::stop);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(mStart);
    buttons->addWidget(mStop);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(mProgress);
    layout->addWidget(mOutcome);
    layout->addLayout(buttons);
    setRunning(false);
    resize(640, sizeHint().height());
}

PermutationDialog::~PermutationDialog() {
    mStopRequested.store(true);
    if (mWorker.joinable()) mWorker.join();
}

QString PermutationDialog::outcomeText() const { return mOutcome->text(); }

bool PermutationDialog::start() {
    if (running()) return false;
    const QString nullFile = mNullFile->text().trimmed();
    if (nullFile.isEmpty()) {
        showOutcome(false, QStringLiteral("Name the null file first."));
        return false;
    }
    TestRequest request;
    request.input = mResults->facts.inputPath;
    request.folder = mResults->folder;
    request.spatialText = mResults->facts.spatialText;
    request.decimalSeparator = QLocale::system().decimalPoint().toStdString();
    request.ids = mResults->ids;
    request.settings.model =
        mModel->currentIndex() == 0 ? analysis::NullModel::WithinDate : analysis::NullModel::Trajectory;
    request.settings.iterations = static_cast<std::uint64_t>(mIterations->value());
    request.settings.seed = static_cast<std::uint64_t>(mSeed->value());
    request.nullFile = std::filesystem::absolute(std::filesystem::path(nullFile.toStdString()));

    mStopRequested.store(false);
    mProgress->setValue(0);
    mOutcome->setText(QStringLiteral("Reading the fixes..."));
    setRunning(true);
    mWorker = std::thread([this, request] {
        const auto stopNow = [this] { return mStopRequested.load(); };
        bool completed = false;
        QString text;
        try {
            const analysis::RecordTable table = readRunRecords(request, stopNow);
            const std::int32_t threshold = runSpatialThreshold(request);
            const analysis::NullAccumulators result = analysis::permuteAssociations(
                table, threshold, request.settings,
                [this, &stopNow](std::uint64_t done, std::uint64_t total) {
                    QMetaObject::invokeMethod(
                        this, [this, done, total] { showProgress(done, total); }, Qt::QueuedConnection);
                    return !stopNow();
                },
                stopNow);
            // The null files may be none of the run's files, nor its input.
            const analysis::NullFilePaths paths = analysis::nullFilePaths(request.nullFile);
            analysis::FileDoor door(analysis::systemCalls(), stopNow);
            door.protectInput(request.input, "input");
            door.protectRunFolder(request.folder);
            analysis::planNullFiles(door, paths);
            door.check();
            analysis::writeNullFiles(result, door, paths, stopNow);
            const analysis::StudySummary s = analysis::studySummary(result);
            text = QStringLiteral(
                       "Coefficient of variation of SRI over %1 pairs: observed %2, null mean %3 (sd %4), "
                       "p_greater %5, p_less %6. Written to \"%7\" and beside it.")
                       .arg(result.pairCount())
                       .arg(figure(s.observed), figure(s.nullMean), figure(s.nullSd), figure(s.pGreater),
                            figure(s.pLess), QString::fromStdString(analysis::shownText(request.nullFile.string())));
            completed = true;
        } catch (const analysis::RunError& e) {
            text = e.cause() == analysis::Cause::Cancelled
                       ? QStringLiteral("The permutation test was stopped; no null file was written.")
                       : QStringLiteral("The permutation test did not complete: ") + QString::fromStdString(e.what());
        } catch (const std::bad_alloc&) {
            text = QStringLiteral("The permutation test did not complete: the study does not fit into memory.");
        }
        QMetaObject::invokeMethod(
            this, [this, completed, text] { showOutcome(completed, text); }, Qt::QueuedConnection);
    });
    return true;
}

void PermutationDialog::stop() { mStopRequested.store(true); }

void PermutationDialog::showProgress(quint64 done, quint64 total) {
    mProgress->setValue(total == 0 ? 0 : static_cast<int>(done * 1000 / total));
    mOutcome->setText(QStringLiteral("%1 of %2 permutations").arg(done).arg(total));
}

void PermutationDialog::showOutcome(bool completed, const QString& text) {
    if (mWorker.joinable()) mWorker.join();
    if (completed) mProgress->setValue(mProgress->maximum());
    mOutcome->setText(text);
    setRunning(false);
    emit finished(completed);
}

void PermutationDialog::chooseNullFile() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Null File"), mNullFile->text(),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty()) mNullFile->setText(path);
}

void PermutationDialog::setRunning(bool running) {
    for (QWidget* control :
         {static_cast<QWidget*>(mModel), static_cast<QWidget*>(mIterations), static_cast<QWidget*>(mSeed),
          static_cast<QWidget*>(mNullFile), static_cast<QWidget*>(mBrowse), static_cast<QWidget*>(mStart)}) {
        control->setEnabled(!running);
    }
    mStop->setEnabled(running);
}

/// Closing the dialog stops a running test; the thread ends within a fraction of a second.
void PermutationDialog::closeEvent(QCloseEvent* event) {
    stop();
    if (mWorker.joinable()) mWorker.join();
    QDialog::closeEvent(event);
}

void PermutationDialog::reject() {
    stop();
    if (mWorker.joinable()) mWorker.join();
    QDialog::reject();
}

}  // namespace ui
