/*
 * Builds a read-only table of herds from the result data and lets it be copied or drawn as a
 * picture. Member lines are grouped by template, and templates whose member lists are equal share
 * one herd, which gets one row per member and a number from the order of its first template. When
 * several templates share a herd, the percent cell's tooltip gives each template's percent.
 * Copying takes the selected rows, or all rows, with the header as tab-separated text.
 * paintPicture draws every row at the widths pictureSize adds up, so the two must change together.
 */
#include "ui/herd_table.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <map>
#include <set>

namespace kelvo::ui {

namespace {

// kColumns is the count passed to setColumnCount, so the header labels must follow the order of
// these names.
enum Column { kTemplateOrder, kTemplate, kMember, kPercent, kColumns };

// The value is stored as a double, not as text, because paintPicture reads that type back to
// right-align number cells.
QTableWidgetItem* numberItem(double value) {
    auto* item = new QTableWidgetItem;
    item->setData(Qt::DisplayRole, value);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

QTableWidgetItem* textItem(const QString& text) { return new QTableWidgetItem(text); }

}  // namespace

HerdTable::HerdTable(std::shared_ptr<const plots::ResultData> results, QWidget* parent) : QTableWidget(parent) {
    setObjectName(QStringLiteral("herdTable"));
    setColumnCount(kColumns);
    setHorizontalHeaderLabels({QStringLiteral("Herd"), QStringLiteral("Template"), QStringLiteral("Member"),
                               QStringLiteral("Percent of the template's associates")});
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAlternatingRowColors(true);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    // For example, id 42 with name "Bess" gives "42 (Bess)", and a name equal to its id text gives
    // just "42".
    const auto label = [&](std::size_t individual) {
        const QString id = QString::number(results->ids[individual]);
        const QString name = QString::fromStdString(results->names[individual]);
        return name == id ? id : QStringLiteral("%1 (%2)").arg(id, name);
    };
    // Templates whose herds hold the same members find one herd: it is listed once, with
    // all of them, in the order of its first template.
    std::map<std::size_t, std::vector<const plots::HerdLine*>> linesOf;
    for (const plots::HerdLine& line : results->herdLines) {
        if (line.member) linesOf[line.templatePosition].push_back(&line);
    }
    struct Herd {
        std::vector<std::size_t> templates;
        std::vector<const plots::HerdLine*> lines;  ///< of the first template
    };
    std::vector<Herd> herds;
    // The key is the member list in line order, so two templates share a herd only when they list
    // the same members in the same order.
    std::map<std::vector<std::size_t>, std::size_t> herdOfMembers;
    // Every template's percent is kept, even for templates that join an earlier herd, because the
    // tooltip needs each of them.
    std::map<std::pair<std::size_t, std::size_t>, double> percentOf;  // (template, member)
    int rows = 0;
    for (std::size_t t : results->templates) {
        const std::vector<const plots::HerdLine*>& lines = linesOf[t];
        std::vector<std::size_t> members;
        for (const plots::HerdLine* line : lines) {
            members.push_back(line->individual);
            percentOf[{t, line->individual}] = line->percent;
        }
        // The first template with a member list adds the herd with its own lines and counts its
        // rows; later templates with the same list only add their name to its templates. A
        // template with no member lines gives a herd of no rows.
        const auto [at, added] = herdOfMembers.try_emplace(members, herds.size());
        if (added) {
            herds.push_back({{}, lines});
            rows += static_cast<int>(lines.size());
        }
        herds[at->second].templates.push_back(t);
    }
    // Sorting is switched on only after the fill, since with sorting on the rows would move while
    // items are being set.
    setRowCount(rows);
    int row = 0;
    for (std::size_t h = 0; h < herds.size(); ++h) {
        const Herd& herd = herds[h];
        QStringList templates;
        for (std::size_t t : herd.templates) templates << label(t);
        for (const plots::HerdLine* line : herd.lines) {
            // Herds are numbered from 1, so sorting by this column brings each herd's rows back
            // together.
            setItem(row, kTemplateOrder, numberItem(static_cast<double>(h + 1)));
            setItem(row, kTemplate, textItem(templates.join(QStringLiteral(", "))));
            setItem(row, kMember, textItem(label(line->individual)));
            QTableWidgetItem* percent = numberItem(line->percent);
            // The tooltip is only added when the herd is shared, because then the cell shows only
            // the first template's percent.
            if (herd.templates.size() > 1) {
                QStringList shares;
                for (std::size_t t : herd.templates) {
                    shares << QStringLiteral("%1: %2").arg(label(t)).arg(percentOf[{t, line->individual}]);
                }
                percent->setToolTip(QStringLiteral("Of the associates of %1 (the first template); of each "
                                                   "template's:\n%2")
                                        .arg(templates.front(), shares.join(QLatin1Char('\n'))));
            }
            setItem(row, kPercent, percent);
            ++row;
        }
    }
    setSortingEnabled(true);
    sortByColumn(kTemplateOrder, Qt::AscendingOrder);
    resizeColumnsToContents();

    auto* copy = new QAction(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("herdTableCopy"));
    connect(copy, &QAction::triggered, this, &HerdTable::copyToClipboard);
    addAction(copy);
    // The Copy action added above then appears on right-click.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// A std::set keeps each row once, however many of its cells are selected, and in ascending row
// order.
QString HerdTable::copiedText() const {
    std::set<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.insert(index.row());
    if (rows.empty()) {
        for (int r = 0; r < rowCount(); ++r) rows.insert(r);
    }
    QString text;
    for (int c = 0; c < columnCount(); ++c)
        text += (c ? QStringLiteral("\t") : QString()) + horizontalHeaderItem(c)->text();
    text += QLatin1Char('\n');
    for (int r : rows) {
        for (int c = 0; c < columnCount(); ++c) text += (c ? QStringLiteral("\t") : QString()) + item(r, c)->text();
        text += QLatin1Char('\n');
    }
    return text;
}

void HerdTable::copyToClipboard() const { QApplication::clipboard()->setText(copiedText()); }

// QKeySequence::Copy follows the platform's copy shortcut; every other key goes to the table as
// usual.
void HerdTable::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copyToClipboard();
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

// Each column counts at least 60 pixels, and 10 pixels of margin are added on each side. For
// example, widths 50, 100, 80 and 120 give 60+100+80+120+20 = 380. Every row is taken to be as
// tall as the first one, or 24 pixels when there are no rows.
QSize HerdTable::pictureSize() const {
    int width = 0;
    for (int c = 0; c < columnCount(); ++c) width += std::max(columnWidth(c), 60);
    const int lineHeight = rowCount() > 0 ? rowHeight(0) : 24;
    return QSize(width + 20, horizontalHeader()->height() + lineHeight * rowCount() + 20);
}

void HerdTable::paintPicture(QPainter& painter, const QRect& target) const {
    // The whole table as text lines, not only the part scrolled into view.
    beginPictureIn(painter, target, pictureSize());
    const int rowHeight = rowCount() > 0 ? this->rowHeight(0) : 24;
    const int headerHeight = horizontalHeader()->height();
    QFont bold = font();
    bold.setBold(true);
    int x = 10;
    for (int c = 0; c < columnCount(); ++c) {
        const int width = std::max(columnWidth(c), 60);
        painter.setFont(bold);
        painter.setPen(Qt::black);
        painter.drawText(QRect(x + 4, 10, width - 8, headerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         horizontalHeaderItem(c)->text());
        painter.setFont(font());
        for (int r = 0; r < rowCount(); ++r) {
            const QRect cell(x + 4, 10 + headerHeight + r * rowHeight, width - 8, rowHeight);
            // numberItem stores doubles, so this type test is what sets the alignment: numbers go
            // right and text goes left.
            const bool number = item(r, c)->data(Qt::DisplayRole).typeId() == QMetaType::Double;
            if (number) {
                painter.drawText(cell, Qt::AlignRight | Qt::AlignVCenter, item(r, c)->text());
            } else {
                painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, item(r, c)->text());
            }
        }
        x += width;
    }
    painter.setPen(QColor(0xc0, 0xc0, 0xc0));
    // The loop runs to rowCount inclusive, which draws one more rule than there are rows, so the
    // last row is closed off at the bottom.
    for (int r = 0; r <= rowCount(); ++r) {
        const int y = 10 + headerHeight + r * rowHeight;
        painter.drawLine(10, y, x, y);
    }
    painter.restore();
}

}  // namespace kelvo::ui
