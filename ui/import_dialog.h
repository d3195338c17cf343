#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "study_import.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ui {

/// "File > Import telemetry...": the export, the format found from its header, the columns
/// found in it, the bin, the time zone and the UTM zone, a preview of the first lines of the
/// study file and of the import's report; "Import" writes the study file beside the export.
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
    void preview();
    /// Writes the study file and its companions; closes the dialog when they are written.
    void importStudy();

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
    QPushButton* mImportButton = nullptr;
    std::optional<telemetry::ExportFormat> mFormat;
    QString mStudyPath;
};

}  // namespace ui
