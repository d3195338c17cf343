#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <thread>

#include "base/stop.h"
#include "telemetry/study_import.h"

namespace kelvo::ui {

/// One piece of an import run on a worker thread, so that the window's thread goes on
/// with its events: the work hears a stop request through its stop token and tells its
/// share done, which the window's thread reads when it likes. finished() comes on the
/// window's thread when the work has ended, whatever way.
class ImportTask : public QObject {
    Q_OBJECT
public:
    using Work = std::function<void(const telemetry::ProgressReport& progress, const base::StopRequested& stop)>;

    explicit ImportTask(QObject* parent = nullptr);
    /// Asks running work to stop and waits for it.
    ~ImportTask() override;

    /// Starts `work`; nothing else may be running.
    void start(Work work);
    /// Asks the running work to stop; it ends at its next look at the token.
    void requestStop();
    /// Asks the running work to stop and waits for it to end.
    void stopAndWait();
    bool running() const { return mRunning; }
    /// The share of the work done, from 0 to 1.
    double progress() const { return mProgress.load(std::memory_order_relaxed); }
    /// Throws what the finished work threw, if anything.
    void rethrowFailure() const;

signals:
    void finished();

private:
    void finish(std::uint64_t run);

    std::jthread mThread;
    std::uint64_t mRun = 0;  ///< the number of the latest work started
    std::atomic<double> mProgress{0};
    std::exception_ptr mFailure;
    bool mRunning = false;
};

}  // namespace kelvo::ui
