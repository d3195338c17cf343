#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvo::analysis {

/// Runs `work(worker)` on `threads` threads while the calling thread calls `poll` about
/// every 50 ms; a false answer sets `stop`, which the work is expected to heed.
template <typename Work, typename Poll>
void runWorkers(unsigned threads, std::atomic<bool>& stop, Poll poll, Work work) {
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = threads;
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w) {
        pool.emplace_back([&, w] {
            work(w);
            std::lock_guard lock(mutex);
            if (--running == 0) finished.notify_all();
        });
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
