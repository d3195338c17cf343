#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "network/null_accumulators.h"
#include "plots/heatmap_model.h"
#include "plots/result_folder.h"

class QComboBox;
class QDoubleSpinBox;
class QTableWidget;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace kelvo::ui {

/// "Permutation test...": runs a permutation test of association on the fixes of the run
/// whose results are shown, on a thread of its own, with progress and a stop button, and
/// writes the null, summary and accumulator files. The fixes are read again from the input
/// file the run log names, at the run's spatial threshold; an input that no longer holds
/// the run's individuals is refused.
class PermutationDialog : public QDialog {
    Q_OBJECT
public:
    PermutationDialog(std::shared_ptr<const plots::ResultData> results, QWidget* parent = nullptr);
    ~PermutationDialog() override;

    QComboBox* modelBox() const { return mModel; }
    QSpinBox* iterationsBox() const { return mIterations; }
    QSpinBox* seedBox() const { return mSeed; }
    /// Trajectory null only: blocks of days (0: none) and the time zone of local days.
    QSpinBox* blockDaysBox() const { return mBlockDays; }
    QLineEdit* timeZoneBox() const { return mTimeZone; }
    QLineEdit* nullFileBox() const { return mNullFile; }
    QPushButton* startButton() const { return mStart; }
    QPushButton* stopButton() const { return mStop; }
    QProgressBar* progressBar() const { return mProgress; }
    /// The pairs together more than chance at the chosen false discovery rate, once a test
    /// has completed.
    QTableWidget* significantTable() const { return mSignificant; }
    QDoubleSpinBox* levelBox() const { return mLevel; }
    /// The pairs the table lists, by individual, for the views to mark.
    const plots::MarkedPairs& significantPairs() const { return mMarked; }
    /// What the test came to, or why it did not: the last line shown under the progress.
    QString outcomeText() const;
    bool running() const { return mWorker.joinable(); }

    /// Starts the test with the settings shown; false (and the cause shown) when it cannot.
    bool start();
    /// Asks a running test to stop; it ends within a fraction of a second.
    void stop();

    /// Asks the user a yes-or-no question (title, text); true for yes. By default a
    /// message box whose default answer is no; tests answer it themselves.
    using Question = std::function<bool(const QString& title, const QString& text)>;
    void setQuestion(Question question) { mQuestion = std::move(question); }

signals:
    /// The test ended: completed, stopped or failed.
    void finished(bool completed);
    /// The pairs the table lists changed: after a test, at another rate, or none when a
    /// test starts.
    void significantPairsChanged(const kelvo::plots::MarkedPairs& pairs);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void showProgress(quint64 done, quint64 total);
    void showOutcome(bool completed, const QString& text);
    void chooseNullFile();
    void setRunning(bool running);
    /// Enables the controls of the trajectory null only while it is chosen.
    void enableTrajectoryControls();
    void showSignificantPairs();
    /// Whether the dialog may close: not while a test runs, unless the user stops it.
    bool mayClose();

    std::shared_ptr<const plots::ResultData> mResults;
    QComboBox* mModel = nullptr;
    QSpinBox* mIterations = nullptr;
    QSpinBox* mSeed = nullptr;
    QSpinBox* mBlockDays = nullptr;
    QLineEdit* mTimeZone = nullptr;
    QLineEdit* mNullFile = nullptr;
    QPushButton* mBrowse = nullptr;
    QPushButton* mStart = nullptr;
    QPushButton* mStop = nullptr;
    QProgressBar* mProgress = nullptr;
    QLabel* mOutcome = nullptr;
    QDoubleSpinBox* mLevel = nullptr;
    QLabel* mSignificantNote = nullptr;
    QTableWidget* mSignificant = nullptr;
    std::vector<network::PairTest> mTests;  ///< of the last completed test
    plots::MarkedPairs mMarked;
    std::thread mWorker;
    std::atomic<bool> mStopRequested{false};
    Question mQuestion;
};

}  // namespace kelvo::ui
