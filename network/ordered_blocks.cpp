/*
 * Runs a ring of output slots shared by worker threads and the calling thread. Workers claim block
 * numbers in order from mNext and fill the slot at block modulo the ring size, while the calling
 * thread waits for each slot in turn, passes its texts to write and frees it by advancing
 * mWritten. A worker may claim a block only once the block that last used its slot has been
 * written, which keeps production at most one ring ahead. mMutex and mChanged guard the slots and
 * counters; mEnded and mFault carry an ending or the first fault back to the calling thread.
 */
#include "network/ordered_blocks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "base/error.h"

namespace kelvo::network {

namespace {

// Also the longest the calling thread sleeps between stop checks while it waits for a slot.
constexpr auto kStopCheckEvery = std::chrono::milliseconds(50);

/// Thrown inside a worker once the work is ended; never leaves it.
struct Ended {};

class OrderedBlocks {
public:
    OrderedBlocks(std::size_t count, std::size_t outputs, unsigned workers,
                  const std::function<void(std::size_t, BlockTexts&, const base::StopRequested&)>& make,
                  const std::function<void(std::size_t, const BlockTexts&)>& write,
                  const base::StopRequested& stopRequested)
        : mCount(count),
          mWorkers(std::max(1u, workers)),
          mMake(make),
          mWrite(write),
          mStopRequested(stopRequested),
          mSlots(2 * std::size_t{mWorkers} + 2, Slot{BlockTexts(outputs), false}) {}

    // Joins any threads still running if run leaves by an exception before it has ended them, such
    // as a thread that failed to start.
    ~OrderedBlocks() { endAll(); }

    void run(const std::function<void()>& meanwhile) {
        for (unsigned w = 0; w < mWorkers; ++w) mThreads.emplace_back([this] { work(); });
        if (meanwhile) {
            try {
                meanwhile();
            } catch (...) {
                endAll();
                throw;
            }
        }
        auto lastStopCheck = std::chrono::steady_clock::now();
        for (std::size_t block = 0; block < mCount; ++block) {
            Slot& slot = mSlots[block % mSlots.size()];
            {
                std::unique_lock lock(mMutex);
                while (!slot.ready && !mFault) {
                    // A timed wait, so a stop is still checked when no worker signals.
                    mChanged.wait_for(lock, kStopCheckEvery);
                    if (std::chrono::steady_clock::now() - lastStopCheck >= kStopCheckEvery) {
                        // The lock is released first because checkStop may call endAll, which
                        // joins workers that may need the mutex to finish.
                        lock.unlock();
                        checkStop();
                        lastStopCheck = std::chrono::steady_clock::now();
                        lock.lock();
                    }
                }
                if (mFault) {
                    std::exception_ptr fault = mFault;
                    lock.unlock();
                    endAll();
                    std::rethrow_exception(fault);
                }
            }
            try {
                mWrite(block, slot.texts);
            } catch (...) {
                endAll();
                throw;
            }
            {
                std::lock_guard lock(mMutex);
                // Freed before mWritten advances, so the worker that reuses this slot sees it as
                // not ready.
                slot.ready = false;
                mWritten = block + 1;
            }
            mChanged.notify_all();
            // Needed as well as the check in the wait loop, since a slot that is already ready
            // skips that loop.
            if (std::chrono::steady_clock::now() - lastStopCheck >= kStopCheckEvery) {
                checkStop();
                lastStopCheck = std::chrono::steady_clock::now();
            }
        }
        endAll();
    }

private:
    struct Slot {
        BlockTexts texts;
        bool ready;
    };

    void checkStop() {
        if (mStopRequested && mStopRequested()) {
            endAll();
            base::failStopped();
        }
    }

    void work() {
        // Handed to make so a long block can end early once the work has ended.
        const base::StopRequested ended = [this] { return mEnded.load(); };
        try {
            for (;;) {
                std::size_t block;
                {
                    std::unique_lock lock(mMutex);
                    // A block is taken only when its slot has been written.
                    mChanged.wait(lock, [&] { return mEnded.load() || mNext < mWritten + mSlots.size(); });
                    if (mEnded.load() || mNext >= mCount) return;
                    block = mNext++;
                }
                Slot& slot = mSlots[block % mSlots.size()];
                for (std::string& text : slot.texts) text.clear();
                mMake(block, slot.texts, ended);
                // An ended block is left unmarked, since its texts may be incomplete.
                if (mEnded.load()) return;
                {
                    std::lock_guard lock(mMutex);
                    slot.ready = true;
                }
                mChanged.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mMutex);
            // Only the first fault is kept; faults raised after the ending, such as a make that
            // gave up on seeing it, are dropped.
            if (!mEnded.load() && !mFault) mFault = std::current_exception();
            mChanged.notify_all();
        }
    }

    /// Tells every worker to end and waits for them.
    void endAll() {
        mEnded.store(true);
        mChanged.notify_all();
        for (std::thread& thread : mThreads) {
            if (thread.joinable()) thread.join();
        }
    }

    std::size_t mCount;
    unsigned mWorkers;
    // These three refer to the caller's objects, which outlive this object within
    // makeBlocksInOrder.
    const std::function<void(std::size_t, BlockTexts&, const base::StopRequested&)>& mMake;
    const std::function<void(std::size_t, const BlockTexts&)>& mWrite;
    const base::StopRequested& mStopRequested;
    std::vector<Slot> mSlots;
    std::vector<std::thread> mThreads;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::atomic<bool> mEnded{false};
    std::size_t mNext = 0;     ///< the next block to make
    std::size_t mWritten = 0;  ///< blocks written
    std::exception_ptr mFault;
};

}  // namespace

void makeBlocksInOrder(std::size_t count, std::size_t outputs, unsigned workers,
                       const std::function<void(std::size_t, BlockTexts&, const base::StopRequested&)>& make,
                       const std::function<void(std::size_t, const BlockTexts&)>& write,
                       const base::StopRequested& stopRequested, const std::function<void()>& meanwhile) {
    // With no blocks, no threads start, but meanwhile still runs.
    if (count == 0) {
        if (meanwhile) meanwhile();
        return;
    }
    OrderedBlocks(count, outputs, workers, make, write, stopRequested).run(meanwhile);
}

}  // namespace kelvo::network
