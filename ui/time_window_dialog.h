#pragma once

#include <QDialog>
#include <QString>

#include "analysis/pairing_rule.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kelvo::ui {

/// "File > Time window...": the time window of the runs to come, typed as a duration such
/// as 20m, 90s or 2h; an empty text (or "No time window") compares every pair of fixes of
/// a date. With it, the gap and the fewest moments together of the fission-fusion events
/// a run with network files writes, as --fusion-gap and --fusion-min-contacts take them; an
/// empty gap is the study's own. While a text is not one a run takes, the reason shows
/// under it and OK is unavailable. The controls are txtTimeWindow, cmdNoTimeWindow,
/// txtFusionGap, spnFusionMinContacts and lblTimeWindowProblem.
class TimeWindowDialog : public QDialog {
    Q_OBJECT
public:
    TimeWindowDialog(const QString& windowText, const QString& fusionGapText, int fusionMinContacts,
                     QWidget* parent = nullptr);

    /// The window typed; PairingRule{} for none. Only meaningful while problem() is empty.
    analysis::PairingRule rule() const { return mRule; }
    /// The gap typed, as the settings keep it ("130m"); empty for the study's own. Only
    /// meaningful while problem() is empty.
    QString fusionGapText() const { return mFusionGapText; }
    int fusionMinContacts() const;
    /// Why a text typed is not a time window or a gap; empty when both are taken.
    QString problem() const { return mProblem; }

private:
    void check();

    QLineEdit* mText = nullptr;
    QLineEdit* mFusionGap = nullptr;
    QSpinBox* mFusionMinContacts = nullptr;
    QLabel* mProblemLabel = nullptr;
    QPushButton* mOk = nullptr;
    analysis::PairingRule mRule;
    QString mFusionGapText;
    QString mProblem;
};

/// The window as the menu, the settings and the run give it: "20m", or empty for none.
QString timeWindowSetting(const analysis::PairingRule& rule);

/// A typed gap as the settings keep it, in the form of timeWindowSetting ("150m" for
/// "2.5h"); empty for the study's own, and for a text a run does not take.
QString fusionGapSetting(const QString& text);

}  // namespace kelvo::ui
