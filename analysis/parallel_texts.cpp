/*
 * Runs each text's maker on its own thread and brings the pieces back to the calling thread
 * through per-text queues, guarded by one mutex and one condition variable. A maker blocks in its
 * sink while its text already has kWaitingPieces pieces waiting. run takes pieces in turn, calls
 * the sinks outside the lock and reuses piece strings through the spare lists. The shared ended
 * flag, set by endAll, makes blocked makers throw Ended, so every thread can be joined before a
 * fault or stop leaves run.
 */
#include "parallel_texts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "error.h"

namespace analysis {

namespace {

/// Pieces of one text that may wait for the calling thread.
constexpr std::size_t kWaitingPieces = 4;
// Also the longest wait for a piece, so a stop is noticed even while no text produces.
constexpr auto kStopCheckEvery = std::chrono::milliseconds(50);

/// Thrown inside a text's thread once the texts are ended; never leaves it.
struct Ended {};

struct TextState {
    std::deque<std::string> pieces;
    /// Pieces written, kept with their memory for the next ones: fresh memory of a piece's
    /// size costs more than the copy into it.
    std::vector<std::string> spare;
    // Set by the text's thread once make has returned or thrown; together with an empty queue it
    // means the text is done.
    bool finished = false;
    std::exception_ptr fault;
};

class ParallelTexts {
public:
    // mStates is sized here and never resized, so the references that make holds into it stay
    // valid.
    ParallelTexts(const std::vector<ParallelText>& texts, const StopRequested& stopRequested)
        : mTexts(texts), mStopRequested(stopRequested), mStates(texts.size()) {}

    // Joins any thread still running whichever way run leaves, so no thread outlives the states it
    // writes.
    ~ParallelTexts() { endAll(); }

    void run() {
        for (std::size_t t = 0; t < mTexts.size(); ++t) mThreads.emplace_back([this, t] { make(t); });
        auto lastStopCheck = std::chrono::steady_clock::now();
        std::size_t next = 0;
        for (;;) {
            if (std::chrono::steady_clock::now() - lastStopCheck >= kStopCheckEvery) {
                if (mStopRequested && mStopRequested()) {
                    endAll();
                    failStopped();
                }
                lastStopCheck = std::chrono::steady_clock::now();
            }
            std::unique_lock lock(mMutex);
            std::size_t finished = 0;
            std::size_t ready = mStates.size();
            for (std::size_t k = 0; k < mStates.size(); ++k) {
                // Scanning from next makes the texts take turns, so one fast text cannot keep the
                // others' sinks waiting.
                const std::size_t t = (next + k) % mStates.size();
                TextState& state = mStates[t];
                if (state.fault) {
                    std::exception_ptr fault = state.fault;
                    lock.unlock();
                    endAll();
                    std::rethrow_exception(fault);
                }
                // ready keeps the size as its "none found" mark until the first text with a
                // waiting piece turns up.
                if (!state.pieces.empty() && ready == mStates.size()) ready = t;
                if (state.finished && state.pieces.empty()) ++finished;
            }
            if (finished == mStates.size()) break;
            if (ready == mStates.size()) {
                mChanged.wait_for(lock, kStopCheckEvery);
                continue;
            }
            // The sink runs outside the lock so makers keep producing meanwhile; the notify frees
            // a maker blocked on a full queue.
            std::string piece = std::move(mStates[ready].pieces.front());
            mStates[ready].pieces.pop_front();
            lock.unlock();
            mChanged.notify_all();
            next = ready + 1;
            try {
                mTexts[ready].sink(piece);
            } catch (...) {
                endAll();
                throw;
            }
            piece.clear();
            lock.lock();
            // A cleared string keeps its capacity for the next piece; at most kWaitingPieces are
            // kept per text.
            if (mStates[ready].spare.size() < kWaitingPieces) mStates[ready].spare.push_back(std::move(piece));
        }
        endAll();
    }

private:
    void make(std::size_t t) {
        TextState& state = mStates[t];
        const TextSink sink = [&](std::string_view piece) {
            std::unique_lock lock(mMutex);
            // Waits while this text's queue is full, which bounds the memory each text holds.
            mChanged.wait(lock, [&] { return mEnded.load() || state.pieces.size() < kWaitingPieces; });
            // Throwing unwinds the maker out of its own code; the catch of Ended below swallows
            // it.
            if (mEnded.load()) throw Ended{};
            std::string text;
            if (!state.spare.empty()) {
                text = std::move(state.spare.back());
                state.spare.pop_back();
            }
            text.assign(piece);
            state.pieces.push_back(std::move(text));
            lock.unlock();
            mChanged.notify_all();
        };
        const StopRequested ended = [this] { return mEnded.load(); };
        std::exception_ptr fault;
        try {
            mTexts[t].make(sink, ended);
        } catch (const Ended&) {
        } catch (...) {
            // A fault raised after the texts were ended is a result of ending and is not reported.
            if (!mEnded.load()) fault = std::current_exception();
        }
        {
            std::lock_guard lock(mMutex);
            state.finished = true;
            state.fault = fault;
        }
        mChanged.notify_all();
    }

    /// Tells every text to end and waits for their threads.
    void endAll() {
        mEnded.store(true);
        mChanged.notify_all();
        // The joinable check makes repeated calls, from run and then from the destructor,
        // harmless.
        for (std::thread& thread : mThreads) {
            if (thread.joinable()) thread.join();
        }
    }

    const std::vector<ParallelText>& mTexts;
    const StopRequested& mStopRequested;
    std::vector<TextState> mStates;
    std::vector<std::thread> mThreads;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::atomic<bool> mEnded{false};
};

}  // namespace

void makeTextsInParallel(const std::vector<ParallelText>& texts, const StopRequested& stopRequested) {
    // With no texts it returns at once, without asking stopRequested.
    if (texts.empty()) return;
    ParallelTexts(texts, stopRequested).run();
}

}  // namespace analysis
