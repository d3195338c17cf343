#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "analysis/pairing_rule.h"
#include "plots/result_folder.h"
#include "ui/view_export.h"

class QFormLayout;

namespace kelvo::ui {

/// The time window of the run whose results are shown, when the one who shows them knows
/// it (the result files and the run log do not tell it): PairingRule{} for a run without
/// one; none when the results were opened from their folder alone.
using KnownTimeWindow = std::optional<analysis::PairingRule>;

/// The summary tab: the input file, the result folder with "Open folder", the fixes,
/// individuals, dates, thresholds, the time window when known, pairs together and
/// templates of the run.
class SummaryPanel : public QWidget, public ExportableView {
    Q_OBJECT
public:
    SummaryPanel(std::shared_ptr<const plots::ResultData> results, QWidget* parent = nullptr,
                 KnownTimeWindow timeWindow = std::nullopt);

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
