/*
 * Builds the summary tab from a run's shared ResultData. The constructor works out each figure
 * once and passes it to addFigure(), which puts it into the form as a selectable label and appends
 * the same caption and text to mFigures. figure() looks a caption up in that list, and
 * paintPicture() draws the list again row by row for a picture file, so the tab, the lookup and an
 * exported picture show the same texts in the same order. The result folder row is built by hand
 * around its button but is recorded in mFigures like the others.
 */
#include "ui/summary_panel.h"

#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/error.h"

namespace kelvo::ui {

namespace {

QString shown(const std::string& text) { return QString::fromStdString(base::shownText(text)); }

// Uses the user's locale group separators, e.g. 12345 shows as "12,345" in an English locale.
QString whole(std::int64_t value) { return QLocale().toString(static_cast<qlonglong>(value)); }

}  // namespace

SummaryPanel::SummaryPanel(std::shared_ptr<const plots::ResultData> results, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("summaryPanel"));
    auto* outer = new QVBoxLayout(this);
    mForm = new QFormLayout;
    mForm->setLabelAlignment(Qt::AlignRight);
    outer->addLayout(mForm);
    outer->addStretch(1);

    const plots::RunFacts& facts = results->facts;
    addFigure(QStringLiteral("Input file"),
              facts.inputPath.empty() ? QStringLiteral("not known (no run log record)") : shown(facts.inputPath));
    // The signal carries the folder's own string, while the label shows it passed through shown()
    // with native separators.
    const QString folder = QString::fromStdString(results->folder.string());
    auto* folderRow = new QWidget(this);
    auto* folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    auto* folderText = new QLabel(QDir::toNativeSeparators(shown(results->folder.string())), folderRow);
    folderText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* open = new QPushButton(QStringLiteral("Open folder"), folderRow);
    open->setObjectName(QStringLiteral("openFolder"));
    folderLayout->addWidget(folderText);
    folderLayout->addWidget(open);
    folderLayout->addStretch(1);
    mForm->addRow(QStringLiteral("Result folder:"), folderRow);
    // Recorded by hand because the row went to addRow as a widget, not through addFigure; the
    // label's text is stored, so figure() and the picture match the tab.
    mFigures.append({QStringLiteral("Result folder"), folderText->text()});
    // folder is captured by value and emitted on each click.
    connect(open, &QPushButton::clicked, this, [this, folder] { emit openFolderRequested(folder); });

    // The log's record count comes first; only without it are the network's per-node fix counts
    // summed, e.g. {3, 5, 2} gives 10; with neither the figure reads "not known".
    std::optional<std::int64_t> fixes = facts.records;
    if (!fixes && results->network && results->network->hasNodes) {
        std::int64_t sum = 0;
        for (std::int32_t f : results->network->fixes) sum += f;
        fixes = sum;
    }
    addFigure(QStringLiteral("Fixes"), fixes ? whole(*fixes) : QStringLiteral("not known"));
    addFigure(QStringLiteral("Individuals"), whole(static_cast<std::int64_t>(results->size())));
    // Each later case overrides the earlier ones, so a node file beats a names note and a note
    // beats a names file.
    QString names = QStringLiteral("none (the views show the IDs)");
    if (!results->namesFile.empty()) names = QStringLiteral("from ") + shown(results->namesFile.string());
    if (!results->namesNote.empty()) {
        names = QStringLiteral("not used, the views show the IDs: ") + QString::fromStdString(results->namesNote);
    }
    if (results->network && results->network->hasNodes) names = QStringLiteral("from the node file");
    addFigure(QStringLiteral("Names"), names);
    // A date count from the log is used as it is; otherwise the input file is counted again, and
    // an empty result means it could not be read.
    const std::optional<std::size_t> dates = facts.dates
                                                 ? std::optional<std::size_t>(static_cast<std::size_t>(*facts.dates))
                                                 : plots::countInputDates(facts.inputPath);
    addFigure(QStringLiteral("Dates"), dates ? whole(static_cast<std::int64_t>(*dates))
                                             : QStringLiteral("not known (the input file cannot be read)"));
    addFigure(QStringLiteral("Temporal threshold"), facts.temporalText.empty()
                                                        ? QStringLiteral("not known")
                                                        : shown(facts.temporalText) + QStringLiteral(" %"));
    addFigure(QStringLiteral("Spatial threshold"),
              facts.spatialText.empty() ? QStringLiteral("not known")
                                        : shown(facts.spatialText) + QStringLiteral(" (units of X and Y)"));
    // A run's log record names its time window only when it had one; without a record
    // nothing is known of it.
    if (!facts.completedText.empty()) {
        // Both %1 markers take the same text, e.g. "20m (two fixes together only when taken at
        // most 20m apart)".
        addFigure(QStringLiteral("Time window"),
                  facts.timeWindowText.empty()
                      ? QStringLiteral("none (every pair of fixes of a date compared)")
                      : QStringLiteral("%1 (two fixes together only when taken at most %1 apart)")
                            .arg(shown(facts.timeWindowText)));
    }
    const std::int64_t pairs = results->pairsTogether();
    const auto n = static_cast<std::int64_t>(results->size());
    // Unordered pairs of n individuals number n(n-1)/2, e.g. 57 give 1596; n is 64-bit, so the
    // product is too. Zero or one individual gives 0.
    addFigure(QStringLiteral("Pairs together"), QStringLiteral("%1 of %2").arg(whole(pairs), whole(n * (n - 1) / 2)));
    addFigure(QStringLiteral("Templates"), whole(static_cast<std::int64_t>(results->templates.size())));
    if (!facts.completedText.empty()) addFigure(QStringLiteral("Run completed"), shown(facts.completedText));
    // As with the names, a network note overrides "read".
    QString networkFiles = QStringLiteral("none (the views show percentages)");
    if (results->network) networkFiles = QStringLiteral("read (the views show the SRI)");
    if (!results->networkNote.empty()) {
        networkFiles = QStringLiteral("not used: ") + QString::fromStdString(results->networkNote);
    }
    addFigure(QStringLiteral("Network files"), networkFiles);

    // A file this large is slow to open elsewhere, or more than a program takes at all.
    constexpr std::uintmax_t kLargeFile = 100'000'000;
    QStringList large;
    // Sizes show in decimal megabytes to one place, e.g. 123456789 bytes as "123.5 MB".
    for (const plots::FileSize& file : plots::filesLargerThan(results->folder, kLargeFile)) {
        large << QStringLiteral("%1 (%2 MB)")
                     .arg(shown(file.path.filename().string()))
                     .arg(QLocale().toString(static_cast<double>(file.bytes) / 1e6, 'f', 1));
    }
    // The row exists only when some file passes the limit, so the row count, and with it
    // pictureSize(), depends on the folder.
    if (!large.isEmpty()) {
        addFigure(QStringLiteral("Files over 100 MB"), large.join(QStringLiteral(", ")));
    }
}

// Appends to both the form and mFigures, so insertion order is the order shown, looked up and
// painted; the label's object name is "summary " followed by the caption.
void SummaryPanel::addFigure(const QString& caption, const QString& value) {
    auto* label = new QLabel(value, this);
    label->setObjectName(QStringLiteral("summary ") + caption);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mForm->addRow(caption + QLatin1Char(':'), label);
    mFigures.append({caption, value});
}

// Searches in insertion order and returns the first match; an unknown caption gives an empty
// string.
QString SummaryPanel::figure(const QString& caption) const {
    for (const auto& [name, value] : mFigures) {
        if (name == caption) return value;
    }
    return QString();
}

// A fixed width of 720 and 40 plus 24 per row in height, e.g. 12 figures give 720 x 328.
QSize SummaryPanel::pictureSize() const { return QSize(720, 40 + 24 * static_cast<int>(mFigures.size())); }

// Rows start at y 30 and step by 24, as pictureSize() counts them. Captions are right-aligned in a
// 170-wide column from x 10 and values left-aligned from x 190, ending 10 short of the width.
// restore() closes the save() made in beginPictureIn.
void SummaryPanel::paintPicture(QPainter& painter, const QRect& target) const {
    beginPictureIn(painter, target, pictureSize());
    QFont plain(QStringLiteral("Liberation Sans"));
    plain.setPixelSize(13);
    QFont bold = plain;
    bold.setBold(true);
    int y = 30;
    for (const auto& [caption, value] : mFigures) {
        painter.setFont(bold);
        painter.drawText(QRect(10, y - 16, 170, 22), Qt::AlignRight | Qt::AlignVCenter, caption + QLatin1Char(':'));
        painter.setFont(plain);
        painter.drawText(QRect(190, y - 16, pictureSize().width() - 200, 22), Qt::AlignLeft | Qt::AlignVCenter, value);
        y += 24;
    }
    painter.restore();
}

}  // namespace kelvo::ui
