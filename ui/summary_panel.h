#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "plots/result_folder.h"
#include "ui/view_export.h"

class QFormLayout;

namespace kelvo::ui {

/// The summary tab: the input file, the result folder with "Open folder", the fixes,
/// individuals, dates, thresholds, time window (when the run log tells of the run), pairs
/// together and templates of the run.
class SummaryPanel : public QWidget, public ExportableView {
    Q_OBJECT
public:
    SummaryPanel(std::shared_ptr<const plots::ResultData> results, QWidget* parent = nullptr);

    /// The figures as shown, by their captions ("Individuals" -> "57").
    QString figure(const QString& caption) const;

    QSize pictureSize() const override;
    void paintPicture(QPainter& painter, const QRect& target) const override;

signals:
    /// "Open folder" was pressed; the results view opens it in the desktop's file manager.
    void openFolderRequested(const QString& folder);

private:
    void addFigure(const QString& caption, const QString& value);

    QFormLayout* mForm = nullptr;
    QList<QPair<QString, QString>> mFigures;
};

}  // namespace kelvo::ui
