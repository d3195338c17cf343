/*
 * Dialog that turns a telemetry CSV export into study files. Choosing a file reads its header,
 * fills the column boxes, guesses the columns and coordinate kind, and then previews. All work
 * runs on an ImportTask. mStep records the step under way, and workEnded passes control to the
 * step that follows: a preview builds the texts, and an import builds them (the first 90% of the
 * bar), asks before replacing files, then writes them. Changing any choice marks the preview stale
 * and disables Import until a newer preview succeeds. The library's fault texts are reworded to
 * name the dialog's controls.
 */
#include "ui/import_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "base/csv_records.h"
#include "base/error.h"
#include "telemetry/import_choices.h"
#include "telemetry/import_error.h"
#include "telemetry/local_clock.h"
#include "ui/screen_fit.h"

namespace kelvo::ui {

namespace {

/// The header is read from the export's first bytes.
constexpr qint64 kHeaderBytes = 1 << 16;
/// Lines of the study file the preview shows.
constexpr int kPreviewLines = 12;
/// The progress bar's steps, and how often it is redrawn while the worker runs.
constexpr int kProgressSteps = 1000;
// The task's progress is polled at this interval, which is 20 redraws a second, rather than being
// pushed by the worker.
constexpr int kProgressMilliseconds = 50;
/// The share of the progress bar that building the study's texts takes in an import; the
/// rest is writing them.
constexpr double kBuildShare = 0.9;

QString fromStd(const std::string& text) { return QString::fromStdString(text); }
// The size is passed explicitly because a string_view need not end in a null character.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

/// The captions of the controls of settings a fault can lie in.
constexpr std::string_view kIdCaption = "Individual column";
// Each caption is used both as its row's label and inside remedy(), so a fault names the control
// in the same words the form shows.
constexpr std::string_view kTimeCaption = "Time column (UTC)";
constexpr std::string_view kFirstCaption = "Longitude or X column";
constexpr std::string_view kSecondCaption = "Latitude or Y column";
constexpr std::string_view kUtmZoneCaption = "UTM zone";

// For example, "UTM zone" becomes "UTM zone:".
QString label(std::string_view caption) { return fromView(caption) + QLatin1Char(':'); }

QString quotedCaption(std::string_view caption) { return QLatin1Char('"') + fromView(caption) + QLatin1Char('"'); }

/// What the dialog says in place of the library's remedy for `setting`: the control to
/// set; empty where the dialog has no control for it and keeps the library's words.
QString remedy(telemetry::ImportSetting setting) {
    using telemetry::ImportSetting;
    // This gives, for example, "choose the column of <what the setting holds> under "Individual
    // column"".
    const auto column = [&](std::string_view caption) {
        return QStringLiteral("choose the column of ") + fromView(telemetry::columnSetting(setting).holds) +
               QStringLiteral(" under ") + quotedCaption(caption);
    };
    switch (setting) {
        case ImportSetting::IdColumn: return column(kIdCaption);
        case ImportSetting::TimeColumn: return column(kTimeCaption);
        case ImportSetting::LongitudeColumn:
        case ImportSetting::XColumn: return column(kFirstCaption);
        case ImportSetting::LatitudeColumn:
        case ImportSetting::YColumn: return column(kSecondCaption);
        case ImportSetting::ProjectedColumns:
            return QStringLiteral("an X and a Y column under ") + quotedCaption(kFirstCaption) +
                   QStringLiteral(" and ") + quotedCaption(kSecondCaption);
        case ImportSetting::UtmZone: return QStringLiteral("the zone tm under ") + quotedCaption(kUtmZoneCaption);
        case ImportSetting::Replace: return QStringLiteral("import again to replace it");
        // A study-file fault has no control in the dialog, so the empty result makes
        // importFaultText keep the library's own words.
        case ImportSetting::StudyFile: break;
    }
    return {};
}

}  // namespace

// A fault is reworded only when it is an ImportError with a hint whose setting has a remedy here;
// in every other case its what() text is shown unchanged.
QString importFaultText(const std::exception& fault) {
    const auto* error = dynamic_cast<const telemetry::ImportError*>(&fault);
    if (error == nullptr || !error->hint()) return fromStd(fault.what());
    const QString words = remedy(error->hint()->setting);
    if (words.isEmpty()) return fromStd(fault.what());
    return fromStd(telemetry::withRemedy(fault.what(), *error->hint(), words.toStdString()));
}

namespace {

// Editable boxes take typed values, such as a bin like "30m" or a zone, as well as the listed
// ones.
QComboBox* editableCombo(QWidget* parent, const char* name, const QStringList& items) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(true);
    combo->addItems(items);
    return combo;
}

QComboBox* columnCombo(QWidget* parent, const char* name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    return combo;
}

/// Selects the first column whose name is one of `names`, without regard to letter case.
void selectColumn(QComboBox* combo, std::initializer_list<const char*> names) {
    // The names are tried in order, so earlier names win. Qt::MatchFixedString ignores letter
    // case. If no name matches, the current index stays where it was, which after a refill is the
    // first column.
    for (const char* name : names) {
        int index = combo->findText(QString::fromLatin1(name), Qt::MatchFixedString);
        if (index >= 0) {
            combo->setCurrentIndex(index);
            return;
        }
    }
}

/// Whether a time-zone text is a fixed offset from UTC ("-7", "+5:30") rather than a zone name.
bool isOffset(const QString& text) {
    // For example, "-7", "+5:30" and "5" count as offsets, while "America/Edmonton" does not.
    return !text.isEmpty() &&
           (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-') || text.front().isDigit());
}

}  // namespace

ImportDialog::ImportDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmImport"));
    setWindowTitle(QStringLiteral("Import telemetry"));
    QPushButton* browseButton = makeChoices();

    mPreview = new QPlainTextEdit(this);
    mPreview->setObjectName(QStringLiteral("txtPreview"));
    mPreview->setReadOnly(true);
    mPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
    mPreview->setMinimumSize(560, 260);

    mStatus = new QLabel(this);
    mStatus->setObjectName(QStringLiteral("lblImportStatus"));
    mProgress = new QProgressBar(this);
    mProgress->setObjectName(QStringLiteral("barImport"));
    mProgress->setRange(0, kProgressSteps);
    mProgress->setValue(0);
    mStopButton = new QPushButton(QStringLiteral("&Stop"), this);
    mStopButton->setObjectName(QStringLiteral("cmdStopImport"));
    mStopButton->setEnabled(false);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(mStatus);
    progressRow->addWidget(mProgress, 1);
    progressRow->addWidget(mStopButton);
    mTask = new ImportTask(this);
    mProgressTimer = new QTimer(this);
    mProgressTimer->setInterval(kProgressMilliseconds);

    auto* buttons = new QDialogButtonBox(this);
    mPreviewButton = buttons->addButton(QStringLiteral("&Preview"), QDialogButtonBox::ActionRole);
    mPreviewButton->setObjectName(QStringLiteral("cmdPreview"));
    mImportButton = buttons->addButton(QStringLiteral("&Import"), QDialogButtonBox::AcceptRole);
    mImportButton->setObjectName(QStringLiteral("cmdImport"));
    mImportButton->setEnabled(false);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cmdCancelImport"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mChoices);
    layout->addWidget(mPreview, 1);
    layout->addLayout(progressRow);
    layout->addWidget(buttons);
    sizeToScreen(this, sizeHint());
    // The export's name is only shown: the first thing to do is to choose one.
    browseButton->setFocus();

    connect(browseButton, &QPushButton::clicked, this, &ImportDialog::browse);
    connect(mPreviewButton, &QPushButton::clicked, this, &ImportDialog::preview);
    connect(mStopButton, &QPushButton::clicked, this, &ImportDialog::stop);
    connect(mImportButton, &QPushButton::clicked, this, &ImportDialog::importStudy);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(mProgressTimer, &QTimer::timeout, this, &ImportDialog::showProgress);
    connect(mTask, &ImportTask::finished, this, &ImportDialog::workEnded);

    // A zero-interval single-shot timer lets the preview start after the current event is handled.
    // Restarting it while it is pending folds several quick changes into one preview.
    mRepreviewTimer = new QTimer(this);
    mRepreviewTimer->setSingleShot(true);
    mRepreviewTimer->setInterval(0);
    connect(mRepreviewTimer, &QTimer::timeout, this, &ImportDialog::previewIfChanged);
    // A selection from a fixed list is complete as soon as it is made, so these boxes ask for a
    // preview at once.
    for (QComboBox* combo : {mIdColumn, mTimeColumn, mCoordinateKind, mFirstColumn, mSecondColumn}) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { choiceChanged(true); });
    }
    connect(mSkipBadRows, &QCheckBox::toggled, this, [this] { choiceChanged(true); });
    // A typed choice is previewed once it is complete: previewing at each key would take
    // the box away from the typing hand, as the choices wait while a preview is made.
    for (QComboBox* combo : {mBin, mTimeZone, mUtmZone}) {
        connect(combo, &QComboBox::editTextChanged, this, [this] { choiceChanged(false); });
        // Picking from the list, or leaving the edited text, ends a typed choice.
        connect(combo, &QComboBox::activated, this, &ImportDialog::previewIfChanged);
        connect(combo->lineEdit(), &QLineEdit::editingFinished, this, &ImportDialog::previewIfChanged);
    }
}

QPushButton* ImportDialog::makeChoices() {
    mChoices = new QWidget(this);
    auto* form = new QFormLayout(mChoices);
    form->setContentsMargins(0, 0, 0, 0);

    mExportText = new QLineEdit(mChoices);
    mExportText->setObjectName(QStringLiteral("txtExport"));
    mExportText->setReadOnly(true);
    auto* browseButton = new QPushButton(QStringLiteral("&Browse..."), mChoices);
    browseButton->setObjectName(QStringLiteral("cmdBrowseExport"));
    auto* exportRow = new QHBoxLayout;
    exportRow->addWidget(mExportText, 1);
    exportRow->addWidget(browseButton);
    form->addRow(QStringLiteral("Export:"), exportRow);

    mFormatLabel = new QLabel(QStringLiteral("(choose an export)"), this);
    mFormatLabel->setObjectName(QStringLiteral("lblFormat"));
    form->addRow(QStringLiteral("Format:"), mFormatLabel);

    mIdColumn = columnCombo(this, "cboIdColumn");
    mTimeColumn = columnCombo(this, "cboTimeColumn");
    mCoordinateKind = columnCombo(this, "cboCoordinates");
    // Each item stores its kind as an int for findData in fillColumns. settings() instead indexes
    // coordinateKindChoices() by the box's current index, so the items must keep the order of that
    // list.
    for (const telemetry::CoordinateKindChoice& kind : telemetry::coordinateKindChoices()) {
        mCoordinateKind->addItem(fromView(kind.caption), static_cast<int>(kind.kind));
    }
    mFirstColumn = columnCombo(this, "cboFirstColumn");
    mSecondColumn = columnCombo(this, "cboSecondColumn");
    form->addRow(label(kIdCaption), mIdColumn);
    form->addRow(label(kTimeCaption), mTimeColumn);
    form->addRow(QStringLiteral("Coordinates:"), mCoordinateKind);
    form->addRow(label(kFirstCaption), mFirstColumn);
    form->addRow(label(kSecondCaption), mSecondColumn);

    mBin = editableCombo(this, "cboBin", {QStringLiteral("day"), QStringLiteral("hour"), QStringLiteral("30m")});
    form->addRow(QStringLiteral("Date is the local:"), mBin);
    QStringList zones{QString()};
    for (const auto& name : telemetry::knownZoneNames()) zones << fromStd(name);
    mTimeZone = editableCombo(this, "cboTimeZone", zones);
    mTimeZone->setToolTip(
        QStringLiteral("an IANA zone such as America/Edmonton, or hours from UTC such as -7; "
                       "empty for UTC"));
    // With contains matching and no case, typing "edmon" offers America/Edmonton.
    mTimeZone->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    mTimeZone->completer()->setFilterMode(Qt::MatchContains);
    form->addRow(QStringLiteral("Time zone:"), mTimeZone);
    mUtmZone = editableCombo(this, "cboUtmZone", {QStringLiteral("auto"), QStringLiteral("tm")});
    mUtmZone->setToolTip(
        QStringLiteral("auto, a zone such as 21N or 36S, or tm: a transverse Mercator centred on the study's median "
                       "longitude, for a study too wide for one zone"));
    form->addRow(label(kUtmZoneCaption), mUtmZone);
    mSkipBadRows = new QCheckBox(QStringLiteral("Skip and count rows that cannot be read"), this);
    mSkipBadRows->setObjectName(QStringLiteral("chkSkipBadRows"));
    form->addRow(QString(), mSkipBadRows);
    return browseButton;
}

// The worker's lambdas share mTexts, so the task is stopped and waited for before the dialog's
// members are destroyed.
ImportDialog::~ImportDialog() { mTask->stopAndWait(); }

QString ImportDialog::chooseExportFile() {
    return QFileDialog::getOpenFileName(this, QStringLiteral("Import telemetry"), mExportText->text(),
                                        QStringLiteral("Comma-separated values (*.csv);;All files (*)"));
}

// The box is opened without blocking, and the answer arrives through the callback. Any button
// other than Yes counts as a no, and the box deletes itself once closed.
void ImportDialog::askToReplace(const QStringList& names, std::function<void(bool)> answer) {
    auto* box = new QMessageBox(QMessageBox::Question, windowTitle(),
                                QStringLiteral("These files exist and will be replaced:\n") + names.join('\n'),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [box, answer = std::move(answer)] {
        answer(box->standardButton(box->clickedButton()) == QMessageBox::Yes);
    });
    box->open();
}

void ImportDialog::showFault(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void ImportDialog::browse() {
    QString chosen = chooseExportFile();
    if (!chosen.isEmpty()) setExportPath(chosen);
}

// Only the header is needed, so just the first 64 KiB are parsed. If the file cannot be opened,
// the header stays empty and the column boxes are left with nothing to choose.
void ImportDialog::setExportPath(const QString& path) {
    mExportText->setText(QFileInfo(path).absoluteFilePath());
    QFile file(path);
    std::vector<std::string> header;
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray start = file.read(kHeaderBytes);
        base::CsvRecords records(std::string_view(start.constData(), static_cast<std::size_t>(start.size())));
        records.next(header);
    }
    fillColumns(header);
    mIdColumn->setFocus();  // the columns come next
    preview();
}

// For example, a header "id,time,x,y" has no location-long but has x, so Projected is chosen. With
// location-long present, Degrees is chosen even when x is also a column.
void ImportDialog::fillColumns(const std::vector<std::string>& header) {
    mFormat = telemetry::detectFormat(header);
    mFormatLabel->setText(fromView(telemetry::exportFormatChoice(*mFormat).caption) +
                          QStringLiteral(" (found from the header)"));
    QStringList names;
    for (const auto& name : header) names << fromStd(name).trimmed();
    for (QComboBox* combo : {mIdColumn, mTimeColumn, mFirstColumn, mSecondColumn}) {
        combo->clear();
        combo->addItems(names);
    }
    selectColumn(mIdColumn, {"individual-local-identifier", "id", "individual", "animal", "name"});
    selectColumn(mTimeColumn, {"timestamp", "time", "datetime", "date_time", "t"});
    const bool projected = !names.contains(QStringLiteral("location-long"), Qt::CaseInsensitive) &&
                           (names.contains(QStringLiteral("x"), Qt::CaseInsensitive) ||
                            names.contains(QStringLiteral("easting"), Qt::CaseInsensitive));
    const auto kind = projected ? telemetry::CoordinateKind::Projected : telemetry::CoordinateKind::Degrees;
    mCoordinateKind->setCurrentIndex(mCoordinateKind->findData(static_cast<int>(kind)));
    selectColumn(mFirstColumn, {"location-long", "longitude", "lon", "long", "x", "easting"});
    selectColumn(mSecondColumn, {"location-lat", "latitude", "lat", "y", "northing"});
}

// The settings are read fresh from the controls each time, so a preview or import uses the choices
// as they are when it starts.
telemetry::ImportSettings ImportDialog::settings() const {
    telemetry::ImportSettings s;
    s.from = std::filesystem::path(mExportText->text().toStdString());
    s.format = mFormat;
    s.columns.id = mIdColumn->currentText().toStdString();
    s.columns.time = mTimeColumn->currentText().toStdString();
    const telemetry::CoordinateKindChoice& kind =
        telemetry::coordinateKindChoices()[static_cast<std::size_t>(mCoordinateKind->currentIndex())];
    // The chosen kind's first and second settings name, through pointers to members, which fields
    // of columns the two boxes fill. This lets the same boxes serve either longitude/latitude or
    // X/Y.
    s.columns.*telemetry::columnSetting(kind.first).member = mFirstColumn->currentText().toStdString();
    s.columns.*telemetry::columnSetting(kind.second).member = mSecondColumn->currentText().toStdString();
    s.bin = mBin->currentText().trimmed().toStdString();
    QString zone = mTimeZone->currentText().trimmed();
    (isOffset(zone) ? s.utcOffset : s.timeZone) = zone.toStdString();
    s.utmZone = mUtmZone->currentText().trimmed().toStdString();
    s.skipBadRows = mSkipBadRows->isChecked();
    return s;
}

QString ImportDialog::previewText() const { return mPreview->toPlainText(); }

// The flag outlives the task, so steps that run after the work has ended can still see that a stop
// was asked for.
void ImportDialog::stop() {
    mStopAsked = true;
    mTask->requestStop();
}

// Stopping first means that closing while the replace question is open ends the import as stopped
// (see replaceAnswered).
void ImportDialog::reject() {
    stop();
    QDialog::reject();
}

// Disabling mChoices takes the focus away from the box in hand. The focus is given back only if,
// by the end, it has not moved to another of the choices.
void ImportDialog::setWorking(bool working, const QString& doing) {
    // The choices wait while the dialog works; the one in hand is given the focus back.
    if (working && mChoices->isAncestorOf(focusWidget())) mFocusBeforeWork = focusWidget();
    mChoices->setEnabled(!working);
    if (!working && mFocusBeforeWork != nullptr) {
        if (focusWidget() == nullptr || !mChoices->isAncestorOf(focusWidget())) mFocusBeforeWork->setFocus();
        mFocusBeforeWork = nullptr;
    }
    mPreviewButton->setEnabled(!working);
    mImportButton->setEnabled(!working);
    mStopButton->setEnabled(working);
    mStatus->setText(doing);
}

void ImportDialog::showProgress() {
    // The bar never goes back within one preview or import, made of several pieces of work.
    mProgress->setValue(std::max(mProgress->value(), static_cast<int>(mTask->progress() * kProgressSteps)));
}

// mStep is set before the task starts, so workEnded always finds the step that the finished work
// belongs to.
void ImportDialog::startWork(Step step, const QString& doing, ImportTask::Work work) {
    mStep = step;
    setWorking(true, doing);
    mProgressTimer->start();
    mTask->start(std::move(work));
}

// The step is reset to None before the handler runs, so a handler that starts the next piece of
// work, or sets Ask, sets mStep again without having it wiped.
void ImportDialog::workEnded() {
    mProgressTimer->stop();
    showProgress();
    setWorking(false);
    switch (std::exchange(mStep, Step::None)) {
        case Step::Preview: showPreview(); break;
        case Step::Build: writeBuiltStudy(); break;
        case Step::Write: studyWritten(); break;
        case Step::Ask:  // no work is under way while the question is open
        case Step::None: break;
    }
}

// previewNow is false for typed boxes, which wait for activated or editingFinished instead. Import
// stays disabled until a preview of the current choices ends.
void ImportDialog::choiceChanged(bool previewNow) {
    mPreviewStale = true;
    if (working()) return;  // a preview under way is made again when it ends
    mImportButton->setEnabled(false);
    if (mExportText->text().isEmpty()) return;
    mStatus->setText(QStringLiteral("Choices changed: the preview is of the earlier ones"));
    if (previewNow) mRepreviewTimer->start();
}

void ImportDialog::previewIfChanged() {
    if (mPreviewStale && !working()) preview();
}

// Clearing the stale flag before the work starts means that any change made during the preview
// marks it stale again, and showPreview then asks for another preview.
void ImportDialog::preview() {
    mRepreviewTimer->stop();
    mImportButton->setEnabled(false);
    if (mExportText->text().isEmpty() || working()) return;
    mPreviewStale = false;
    mProgress->setValue(0);
    mStopAsked = false;
    mTexts = std::make_shared<telemetry::StudyTexts>();
    startWork(
        Step::Preview, QStringLiteral("Previewing"),
        [s = settings(), texts = mTexts](const telemetry::ProgressReport& progress, const base::StopRequested& stop) {
            *texts = telemetry::buildStudy(s, progress, std::move(stop));
        });
}

// The study file is taken to be the first of the built files, and the text of the third file is
// appended in full after its first kPreviewLines lines. Line ends are changed from CRLF to LF for
// display.
void ImportDialog::showPreview() {
    QString text;
    bool importable = false;
    try {
        mTask->rethrowFailure();
        const telemetry::StudyFile& study = mTexts->files.front();
        QStringList lines = fromStd(study.text).split(QStringLiteral("\r\n"));
        text = fromStd(study.name) + QStringLiteral(", the first lines:\n") +
               lines.mid(0, kPreviewLines).join('\n').trimmed() + QStringLiteral("\n\n") +
               fromStd(mTexts->files[2].text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        mStatus->clear();
        importable = true;
    } catch (const telemetry::ImportStopped&) {
        text = QStringLiteral("The preview was stopped.");
        mStatus->setText(QStringLiteral("Stopped"));
        importable = true;  // the import itself tells whether the choices are good
    } catch (const std::exception& e) {
        text = QStringLiteral("The export cannot be imported with these choices:\n") + importFaultText(e);
    }
    mTexts.reset();
    mPreview->setPlainText(text);
    // Import is offered only when the preview just shown is of the current choices.
    mImportButton->setEnabled(importable && !mPreviewStale);
    emit previewEnded();
    if (mPreviewStale) mRepreviewTimer->start();
}

void ImportDialog::importStudy() {
    if (working()) return;
    mImportable = mImportButton->isEnabled();
    mImportSettings = settings();
    mProgress->setValue(0);
    mStopAsked = false;
    mTexts = std::make_shared<telemetry::StudyTexts>();
    startWork(Step::Build, QStringLiteral("Importing"),
              [s = mImportSettings, texts = mTexts](const telemetry::ProgressReport& progress,
                                                    const base::StopRequested& stop) {
                  *texts = telemetry::buildStudy(
                      s, [&](double share) { progress(kBuildShare * share); }, std::move(stop));
              });
}

// If none of the files exists, the write starts without asking and without force. Otherwise mStep
// is set to Ask while the question is open, so no other step runs, and it is reset before the
// answer is handled.
void ImportDialog::writeBuiltStudy() {
    try {
        mTask->rethrowFailure();
        // A stop asked for as the texts were completed still means nothing is written.
        if (mStopAsked) throw telemetry::ImportStopped();
    } catch (...) {
        importFailed(std::current_exception());
        return;
    }
    QStringList existing;
    for (const auto& file : mTexts->files) {
        if (QFileInfo::exists(fromStd((mTexts->folder / file.name).string()))) existing << fromStd(file.name);
    }
    if (existing.isEmpty()) {
        replaceAnswered(true, false);
        return;
    }
    mStep = Step::Ask;
    askToReplace(existing, [this](bool replace) {
        mStep = Step::None;
        replaceAnswered(replace, true);
    });
}

// Force is set only when files exist and the user agreed to replace them. During the write, a
// share of 0.5 shows as 0.9 + 0.1 × 0.5 = 0.95.
void ImportDialog::replaceAnswered(bool replace, bool anyExisting) {
    if (mStopAsked) {  // asked while the question was open: the dialog is closing
        importFailed(std::make_exception_ptr(telemetry::ImportStopped()));
        return;
    }
    if (!replace) {
        mStatus->clear();
        mImportButton->setEnabled(mImportable);
        mTexts.reset();
        emit importEnded(false);
        return;
    }
    mImportSettings.force = anyExisting;
    startWork(Step::Write, QStringLiteral("Writing"),
              [s = mImportSettings, texts = mTexts](const telemetry::ProgressReport& progress,
                                                    const base::StopRequested& stop) {
                  telemetry::writeStudy(
                      *texts, s, [&](double share) { progress(kBuildShare + (1 - kBuildShare) * share); },
                      std::move(stop));
              });
}

// The study's path joins the output folder and the first file's name. It is kept before mTexts is
// released, and accept() then closes the dialog.
void ImportDialog::studyWritten() {
    try {
        mTask->rethrowFailure();
    } catch (...) {
        importFailed(std::current_exception());
        return;
    }
    mStatus->setText(QStringLiteral("Written"));
    mStudyPath = fromStd((mTexts->folder / mTexts->files.front().name).string());
    mTexts.reset();
    mImportButton->setEnabled(mImportable);
    emit importEnded(true);
    accept();
}

// A stop gets only a status line, while any other std::exception opens a warning box with the
// reworded fault. Either way the texts are released and the Import button gets back the state it
// had before the import began.
void ImportDialog::importFailed(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const telemetry::ImportStopped&) {
        mStatus->setText(QStringLiteral("Stopped; nothing was written"));
    } catch (const std::exception& e) {
        mStatus->clear();
        showFault(QStringLiteral("The study file was not written:\n") + importFaultText(e));
    }
    mTexts.reset();
    mImportButton->setEnabled(mImportable);
    emit importEnded(false);
}

}  // namespace kelvo::ui
