#pragma once

#include <QTableWidget>
#include <memory>

#include "plots/result_folder.h"
#include "ui/view_export.h"

namespace kelvo::ui {

/// The herds tab: one row per herd and member (the "Yes" lines of "HERDS.csv"), a herd
/// that several templates find listed once with all of them and the member's share of the
/// first one's associates (of each one's in the tooltip). Sorted by any column; Ctrl+C (or the context menu) copies the
/// selected rows, or all, with the header as tab-separated text that a spreadsheet takes.
class HerdTable : public QTableWidget, public ExportableView {
    Q_OBJECT
public:
    HerdTable(std::shared_ptr<const plots::ResultData> results, QWidget* parent = nullptr);

    /// The rows as copied: the header, then the selected rows (all when none is selected).
    QString copiedText() const;
    void copyToClipboard() const;

    QSize pictureSize() const override;
    void paintPicture(QPainter& painter, const QRect& target) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kelvo::ui
