#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "telemetry/study_import.h"
#include "ui/import_task.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kelvo::ui {

/// The text of a fault of an import as the dialog shows it: where the setting at fault is
/// named, it is named by the caption of its control.
QString importFaultText(const std::exception& fault);

/// "File > Import telemetry...": the export, the format found from its header, the columns
/// found in it, the bin, the time zone and the UTM zone, a preview of the first lines of the
/// study file and of the import's report; "Import" writes the study file beside the export.
/// The preview and the import are made on a worker thread while the dialog shows their
/// progress: each starts its work and returns, and the work's end, heard through a queued
/// signal, carries it on. "Stop", "Cancel", Escape and closing end them within
/// milliseconds, leaving nothing written; the dialog waits for its work when destroyed.
/// Every control has a fixed object name (txtExport, cboIdColumn, ...).
class ImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportDialog(QWidget* parent = nullptr);
    /// Stops work under way and waits for it.
    ~ImportDialog() override;

    /// Reads the header of `path` and fills in what it shows; then previews the import.
    void setExportPath(const QString& path);
    /// The import the controls describe.
    telemetry::ImportSettings settings() const;
    /// The study file written by the last "Import", or empty.
    QString studyPath() const { return mStudyPath; }
    /// The text of the preview area.
    QString previewText() const;
    /// Whether a preview or an import is under way.
    bool working() const { return mStep != Step::None; }

signals:
    /// A preview ended: its lines and report, its fault or its stop are shown.
    void previewEnded();
    /// An import ended: `written` when the study file was written and the dialog accepted;
    /// otherwise it failed, was stopped, or replacing existing files was declined.
    void importEnded(bool written);

public slots:
    /// Starts making the import in memory; its first lines and its report, or its fault,
    /// are shown when it ends (previewEnded).
    void preview();
    /// Starts writing the study file and its companions; the dialog is accepted when they
    /// are written (importEnded).
    void importStudy();
    /// Stops a preview or import under way; nothing is written after it.
    void stop();
    /// Stops a preview or import under way, then closes the dialog.
    void reject() override;

protected:
    /// The open-file dialog; an empty text when the user cancels.
    virtual QString chooseExportFile();
    /// Asks whether the existing files `names` may be replaced and gives the answer to
    /// `answer`, at once or when the user has answered; the dialog's events go on meanwhile.
    virtual void askToReplace(const QStringList& names, std::function<void(bool)> answer);
    /// Shows a fault of the import; the dialog's events go on meanwhile.
    virtual void showFault(const QString& text);

private slots:
    void browse();
    /// A choice changed: the preview shown is of the earlier choices, so "Import" waits
    /// for a new one; `previewNow` starts it, else it starts once the typing is done.
    void choiceChanged(bool previewNow);
    /// Previews again when a choice changed since the preview shown.
    void previewIfChanged();

private:
    /// The piece of work under way: a preview, or an import's building, its question
    /// before replacing files, or its writing.
    enum class Step { None, Preview, Build, Ask, Write };

    /// Makes the controls of the import's choices in mChoices; returns the export's
    /// "Browse..." button.
    QPushButton* makeChoices();
    void fillColumns(const std::vector<std::string>& header);
    /// Starts `work` on the worker thread, showing its progress; workEnded() carries on.
    void startWork(Step step, const QString& doing, ImportTask::Work work);
    void workEnded();
    void showPreview();
    /// Asks before replacing files, then starts writing the texts built.
    void writeBuiltStudy();
    void replaceAnswered(bool replace, bool anyExisting);
    void studyWritten();
    /// Shows why an import ended without writing the study file.
    void importFailed(const std::exception_ptr& failure);
    void setWorking(bool working, const QString& doing = {});
    void showProgress();

    QLineEdit* mExportText = nullptr;
    QLabel* mFormatLabel = nullptr;
    QComboBox* mIdColumn = nullptr;
    QComboBox* mTimeColumn = nullptr;
    QComboBox* mCoordinateKind = nullptr;
    QComboBox* mFirstColumn = nullptr;
    QComboBox* mSecondColumn = nullptr;
    QComboBox* mBin = nullptr;
    QComboBox* mTimeZone = nullptr;
    QComboBox* mUtmZone = nullptr;
    QCheckBox* mSkipBadRows = nullptr;
    QPlainTextEdit* mPreview = nullptr;
    QWidget* mChoices = nullptr;
    QPushButton* mPreviewButton = nullptr;
    QPushButton* mImportButton = nullptr;
    QProgressBar* mProgress = nullptr;
    QLabel* mStatus = nullptr;
    QPushButton* mStopButton = nullptr;
    QTimer* mProgressTimer = nullptr;
    /// Starts the preview of changed choices once the changes of one step are all made.
    QTimer* mRepreviewTimer = nullptr;
    /// A choice changed since the preview shown (or under way) was started.
    bool mPreviewStale = false;
    ImportTask* mTask = nullptr;
    Step mStep = Step::None;
    QPointer<QWidget> mFocusBeforeWork;
    bool mStopAsked = false;
    /// Whether "Import" was enabled when the import began; it is again when it ends.
    bool mImportable = false;
    telemetry::ImportSettings mImportSettings;
    /// The texts the worker builds; the work holds them too, so they outlive the dialog.
    std::shared_ptr<telemetry::StudyTexts> mTexts;
    std::optional<telemetry::ExportFormat> mFormat;
    QString mStudyPath;
};

}  // namespace kelvo::ui
