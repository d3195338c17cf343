#include "ui/time_window_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/error.h"
#include "ui/screen_fit.h"

namespace kelvo::ui {

QString timeWindowSetting(const analysis::PairingRule& rule) {
    return rule.timed() ? QString::fromStdString(analysis::timeWindowText(rule)) : QString();
}

TimeWindowDialog::TimeWindowDialog(const QString& windowText, QWidget* parent) : QDialog(parent) {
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
    none->setAutoDefault(false);
    row->addWidget(caption);
    row->addWidget(mText, 1);
    row->addWidget(none);
    layout->addLayout(row);

    mProblemLabel = new QLabel(this);
    mProblemLabel->setObjectName(QStringLiteral("lblTimeWindowProblem"));
    mProblemLabel->setWordWrap(true);
    mProblemLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(mProblemLabel);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    mOk = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);

    connect(mText, &QLineEdit::textChanged, this, &TimeWindowDialog::check);
    connect(none, &QPushButton::clicked, mText, &QLineEdit::clear);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (mProblem.isEmpty()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    check();
    sizeToScreen(this, QSize(460, sizeHint().height()));
}

void TimeWindowDialog::check() {
    try {
        mRule = analysis::timeWindowRule(mText->text().trimmed().toStdString());
        mProblem.clear();
    } catch (const base::Error& e) {
        mRule = {};
        mProblem = QString::fromStdString(e.what());
    }
    mProblemLabel->setText(mProblem);
    mProblemLabel->setVisible(!mProblem.isEmpty());
    mOk->setEnabled(mProblem.isEmpty());
}

}  // namespace kelvo::ui
