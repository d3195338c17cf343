#pragma once

#include <QDialog>
#include <QString>

#include "analysis/pairing_rule.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvo::ui {

/// "File > Time window...": the time window of the runs to come, typed as a duration such
/// as 20m, 90s or 2h; an empty text (or "No time window") compares every pair of fixes of
/// a date. While the text is not a window a run takes, the reason shows under it and OK
/// is unavailable. The controls are txtTimeWindow, cmdNoTimeWindow and lblTimeWindowProblem.
class TimeWindowDialog : public QDialog {
    Q_OBJECT
public:
    explicit TimeWindowDialog(const QString& windowText, QWidget* parent = nullptr);

    /// The window typed; PairingRule{} for none. Only meaningful while problem() is empty.
    analysis::PairingRule rule() const { return mRule; }
    /// Why the text typed is not a time window; empty when it is one, or none.
    QString problem() const { return mProblem; }

private:
    void check();

    QLineEdit* mText = nullptr;
    QLabel* mProblemLabel = nullptr;
    QPushButton* mOk = nullptr;
    analysis::PairingRule mRule;
    QString mProblem;
};

/// The window as the menu, the settings and the run give it: "20m", or empty for none.
QString timeWindowSetting(const analysis::PairingRule& rule);

}  // namespace kelvo::ui
