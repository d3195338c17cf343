/*
 * Edits the time window and the fission-fusion settings of the runs to come. The constructor fills
 * the fields from the given texts and runs check(), which runs again on every edit of either text.
 * check() parses both texts, stores the window rule and the gap in the settings' form, and keeps
 * the first error in mProblem. mProblem drives the error label, the OK button and the accept
 * handler, so OK closes the dialog only while both texts parse. The two free functions turn a rule
 * or a typed gap into the text the settings keep.
 */
#include "ui/time_window_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "base/error.h"
#include "network/contact_files.h"
#include "ui/screen_fit.h"

namespace kelvo::ui {

// An untimed rule gives an empty text, the settings' form of no window.
QString timeWindowSetting(const analysis::PairingRule& rule) {
    return rule.timed() ? QString::fromStdString(analysis::timeWindowText(rule)) : QString();
}

// A parsed gap of zero or less gives an empty string, and so does a text that throws base::Error.
QString fusionGapSetting(const QString& text) {
    try {
        const std::int64_t gap = network::fusionGapFromText(text.trimmed().toStdString());
        // The gap is wrapped in a PairingRule only to reuse timeWindowText's formatting.
        return gap > 0 ? QString::fromStdString(analysis::timeWindowText(analysis::PairingRule{gap})) : QString();
    } catch (const base::Error&) {
        return QString();
    }
}

TimeWindowDialog::TimeWindowDialog(const QString& windowText, const QString& fusionGapText, int fusionMinContacts,
                                   QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("timeWindowDialog"));
    setWindowTitle(QStringLiteral("Time Window"));
    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(QStringLiteral("Count two fixes of a date as together only when they were taken at most "
                                            "this long apart, for example 90s, 20m or 2h (at most 24h). The study "
                                            "then needs a sixth column, Time.\n"
                                            "Leave it empty to compare every pair of fixes of a date."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(QStringLiteral("&Time window:"), this);
    mText = new QLineEdit(windowText, this);
    mText->setObjectName(QStringLiteral("txtTimeWindow"));
    mText->setPlaceholderText(QStringLiteral("no time window"));
    caption->setBuddy(mText);
    auto* none = new QPushButton(QStringLiteral("&No time window"), this);
    none->setObjectName(QStringLiteral("cmdNoTimeWindow"));
    // Enter in a dialog can press a button with autoDefault; this keeps it from pressing this one
    // and clearing the window.
    none->setAutoDefault(false);
    row->addWidget(caption);
    row->addWidget(mText, 1);
    row->addWidget(none);
    layout->addLayout(row);

    auto* events = new QLabel(QStringLiteral("With network files, a run under a time window also lists each pair's "
                                             "fission-fusion events: its moments together, ended when the two are "
                                             "seen apart or by a longer time than the gap without a moment."),
                              this);
    events->setWordWrap(true);
    layout->addWidget(events);
    auto* form = new QFormLayout;
    mFusionGap = new QLineEdit(fusionGapText, this);
    mFusionGap->setObjectName(QStringLiteral("txtFusionGap"));
    mFusionGap->setPlaceholderText(QStringLiteral("three times the median interval between fixes"));
    mFusionGap->setToolTip(
        QStringLiteral("The longest time between two moments together of one event, such as "
                       "130m; empty: three times the study's median interval between an "
                       "individual's fixes of a date, at least the time window."));
    form->addRow(QStringLiteral("Fusion &gap:"), mFusionGap);
    mFusionMinContacts = new QSpinBox(this);
    mFusionMinContacts->setObjectName(QStringLiteral("spnFusionMinContacts"));
    // The range is set before the value, since the spin box's default range of 0 to 99 would cut a
    // larger start value.
    mFusionMinContacts->setRange(1, 1000000);
    mFusionMinContacts->setValue(fusionMinContacts);
    mFusionMinContacts->setToolTip(QStringLiteral("Events of fewer moments together are left out."));
    form->addRow(QStringLiteral("Fewest &moments of an event:"), mFusionMinContacts);
    layout->addLayout(form);

    mProblemLabel = new QLabel(this);
    mProblemLabel->setObjectName(QStringLiteral("lblTimeWindowProblem"));
    mProblemLabel->setWordWrap(true);
    mProblemLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(mProblemLabel);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Kept so check() can disable OK.
    mOk = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);

    connect(mText, &QLineEdit::textChanged, this, &TimeWindowDialog::check);
    connect(mFusionGap, &QLineEdit::textChanged, this, &TimeWindowDialog::check);
    // Clearing emits textChanged, so check() runs and the rule becomes none.
    connect(none, &QPushButton::clicked, mText, &QLineEdit::clear);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // accept() runs only while mProblem is empty; otherwise the dialog stays open.
        if (mProblem.isEmpty()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Runs once so the label and OK start in step with the texts passed in.
    check();
    sizeToScreen(this, QSize(460, sizeHint().height()));
}

int TimeWindowDialog::fusionMinContacts() const { return mFusionMinContacts->value(); }

// The window is parsed first and its error is kept when both fail, so one message shows at a time.
// On a window error, mRule goes back to PairingRule{}, the no-window rule.
void TimeWindowDialog::check() {
    mProblem.clear();
    try {
        mRule = analysis::timeWindowRule(mText->text().trimmed().toStdString());
    } catch (const base::Error& e) {
        mRule = {};
        mProblem = QString::fromStdString(e.what());
    }
    try {
        // This parse is there to catch the error: fusionGapSetting parses again but swallows
        // errors, so without it a bad gap would pass as the study's own.
        network::fusionGapFromText(mFusionGap->text().trimmed().toStdString());
        mFusionGapText = fusionGapSetting(mFusionGap->text());
    } catch (const base::Error& e) {
        mFusionGapText.clear();
        if (mProblem.isEmpty()) mProblem = QString::fromStdString(e.what());
    }
    mProblemLabel->setText(mProblem);
    mProblemLabel->setVisible(!mProblem.isEmpty());
    mOk->setEnabled(mProblem.isEmpty());
}

}  // namespace kelvo::ui
