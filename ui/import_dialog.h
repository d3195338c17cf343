#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "import_task.h"
#include "study_import.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ui {

/// "File > Import telemetry...": the export, the format found from its header, the columns
/// found in it, the bin, the time zone and the UTM zone, a preview of the first lines of the
/// study file and of the import's report; "Import" writes the study file beside the export.
/// The preview and the import are made on a worker thread while the dialog shows their
/// progress; "Stop" and "Cancel" end them within milliseconds, leaving nothing written.
/// Every control has a fixed object name (txtExport, cboIdColumn, ...).
class ImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportDialog(QWidget* parent = nullptr);

    /// Reads the header of `path` and fills in what it shows; then previews the import.
    void setExportPath(const QString& path);
    /// The import the controls describe.
    telemetry::ImportSettings settings() const;
    /// The study file written by the last "Import", or empty.
    QString studyPath() const { return mStudyPath; }
    /// The text of the preview area.
    QString previewText() const;

public slots:
    /// Makes the import in memory and shows its first lines and its report, or its fault.
    /// Returns when it is made or stopped, the dialog's events going on meanwhile.
    void preview();
    /// Writes the study file and its companions; closes the dialog when they are written.
    /// Returns when they are written, or the import failed or was stopped.
    void importStudy();
    /// Stops a preview or import under way; nothing is written after it.
    void stop();
    /// Stops a preview or import under way, then closes the dialog.
    void reject() override;

protected:
    /// The open-file dialog; an empty text when the user cancels.
    virtual QString chooseExportFile();
    /// Whether the existing files `names` may be replaced.
    virtual bool confirmReplace(const QStringList& names);
    /// Shows a fault of the import.
    virtual void showFault(const QString& text);

private slots:
    void browse();

private:
    void fillColumns(const std::vector<std::string>& header);
    /// Runs `work` on the worker thread and returns when it has ended, showing its progress
    /// and hearing Stop meanwhile. Throws what the work threw.
    void runInBackground(const QString& doing, ImportTask::Work work);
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
    ImportTask* mTask = nullptr;
    bool mStopAsked = false;
    std::optional<telemetry::ExportFormat> mFormat;
    QString mStudyPath;
};

}  // namespace ui
