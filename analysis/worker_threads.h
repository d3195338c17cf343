#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"

namespace kelvo::analysis {

/// Runs `work(worker)` on `threads` threads while the calling thread calls `poll` about
/// every 50 ms; a false answer sets `stop`, which the work is expected to heed. When the
/// system cannot start them all, those started are stopped and waited for, and it fails
/// with Cause::OutOfMemory.
template <typename Work, typename Poll>
void runWorkers(unsigned threads, std::atomic<bool>& stop, Poll poll, Work work) {
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = threads;
    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (unsigned w = 0; w < threads; ++w) {
            pool.emplace_back([&, w] {
                work(w);
                std::lock_guard lock(mutex);
                if (--running == 0) finished.notify_all();
            });
        }
    } catch (const std::system_error& e) {
        stop.store(true);
        for (auto& t : pool) t.join();
        base::fail(base::Cause::OutOfMemory, "the system could not start " + std::to_string(threads) +
                                                 " worker threads (" + e.what() + "): ask for fewer threads");
    }
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(50));
            if (running > 0) {
                lock.unlock();
                if (!poll()) stop.store(true);
                lock.lock();
            }
        }
    }
    for (auto& t : pool) t.join();
}

}  // namespace kelvo::analysis
