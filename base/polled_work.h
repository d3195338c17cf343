#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <utility>

#include "base/error.h"

namespace kelvo::base {

/// Runs `work` on a thread of its own while the calling thread calls `poll` about every
/// 50 ms, and returns what the work returns (or throws what it throws) once it has ended.
/// A false answer of `poll` sets `stop`, which the work is expected to heed. For callers
/// whose own questions (has Ctrl-C been pressed?) can only be asked on the calling thread:
/// the interpreters of Python and R.
template <typename Work>
auto runPolled(Work work, std::atomic<bool>& stop, const std::function<bool()>& poll) -> decltype(work()) {
    std::future<decltype(work())> done;
    try {
        done = std::async(std::launch::async, std::move(work));
    } catch (const std::system_error& e) {
        fail(Cause::OutOfMemory, std::string("the system could not start a thread for the work (") + e.what() + ")");
    }
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (!stop.load() && !poll()) stop.store(true);
    }
    return done.get();
}

}  // namespace kelvo::base
