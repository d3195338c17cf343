/*
 * Turns termination signals into a flag that the command polls, and runs work that cannot poll on
 * a detached thread while it does. installStopSignals sets the handlers; stopSignalled stays false
 * until a handled signal arrives.
 */
#include "cli/stop_signal.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "base/error.h"

namespace kelvo::cli {

namespace {

// Atomic so that the handler's store and loads on other threads are well defined; it is set once
// and never cleared.
std::atomic<bool> gStop{false};

extern "C" void onStopSignal(int) { gStop.store(true); }

}  // namespace

void installStopSignals() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGHUP, onStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool stopSignalled() { return gStop.load(); }

void finishOrStop(const std::function<void()>& work, const base::StopRequested& stopRequested) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The work and the promise are captured by value, so the thread keeps them alive after a stop
    // has thrown out of finishOrStop.
    std::thread([work, done] {
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    }).detach();
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // An empty stopRequested is never called, and the wait then lasts until the work ends.
        if (stopRequested && stopRequested()) base::failStopped();
    }
    finished.get();
}

}  // namespace kelvo::cli
