#include "ui/import_task.h"

namespace kelvo::ui {

ImportTask::ImportTask(QObject* parent) : QObject(parent) {}

ImportTask::~ImportTask() {
    // Joined here, before QObject's destructor drops the finishing call the work may have
    // posted to this object.
    mThread.request_stop();
    if (mThread.joinable()) mThread.join();
}

void ImportTask::start(Work work) {
    mProgress.store(0, std::memory_order_relaxed);
    mFailure = nullptr;
    mRunning = true;
    const std::uint64_t run = ++mRun;
    mThread = std::jthread([this, run, work = std::move(work)](std::stop_token stop) {
        try {
            work([this](double share) { mProgress.store(share, std::memory_order_relaxed); },
                 [stop] { return stop.stop_requested(); });
        } catch (...) {
            mFailure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this, [this, run] { finish(run); }, Qt::QueuedConnection);
    });
}

void ImportTask::requestStop() { mThread.request_stop(); }

void ImportTask::stopAndWait() {
    mThread.request_stop();
    if (mThread.joinable()) mThread.join();
    mRunning = false;
}

void ImportTask::rethrowFailure() const {
    if (mFailure) std::rethrow_exception(mFailure);
}

void ImportTask::finish(std::uint64_t run) {
    // The end of work already waited for, or of work before the latest, is no news.
    if (run != mRun || !mRunning) return;
    if (mThread.joinable()) mThread.join();
    mRunning = false;
    emit finished();
}

}  // namespace kelvo::ui
