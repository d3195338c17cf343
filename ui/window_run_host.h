#pragma once

#include <QObject>
#include <QString>
#include <atomic>

#include "analysis/run.h"

namespace kelvo::ui {

/// Carries a run's messages from the worker thread to the window as queued signals.
/// Verbose mode and the wish to stop are read through atomic flags that the window sets.
class WindowRunHost : public QObject, public analysis::RunHost {
    Q_OBJECT
public:
    WindowRunHost(const std::atomic<bool>& verbose, const std::atomic<bool>& stop) : mVerbose(verbose), mStop(stop) {}

    bool verbose() override { return mVerbose.load(); }
    void messageAppended(std::string_view line) override { emit lineAppended(toQString(line)); }
    void progressShown(std::string_view line) override { emit progressChanged(toQString(line)); }
    std::string timeText() override;
    std::string dateText() override;
    bool stopRequested() override { return mStop.load(); }

signals:
    void lineAppended(const QString& line);
    void progressChanged(const QString& line);

private:
    static QString toQString(std::string_view text) {
        return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    }

    const std::atomic<bool>& mVerbose;
    const std::atomic<bool>& mStop;
};

}  // namespace kelvo::ui
