#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "base/error.h"

namespace kelvo::base {

/// Asked now and then by long work: true when its caller wants it to stop. Empty means
/// nobody will ask. Work that hears a stop ends with Cause::Cancelled, keeping what was
/// there before it began.
using StopRequested = std::function<bool()>;

/// Whether `stop` is set and asks to stop now.
inline bool stopAsked(const StopRequested& stop) { return stop && stop(); }

/// A comparison for std::sort and its kin that asks `stop` every million comparisons
/// and ends the work with Cause::Cancelled when asked: a sort of millions of elements
/// takes seconds and would otherwise not hear a stop. The sort leaves the elements in
/// some order when it ends early; the caller drops them.
template <typename Less>
class StopHearingLess {
public:
    StopHearingLess(Less less, const StopRequested& stop, std::uint32_t& counter)
        : mLess(std::move(less)), mStop(&stop), mCounter(&counter) {}

    template <typename A, typename B>
    bool operator()(const A& a, const B& b) {
        if ((++*mCounter & ((1u << 20) - 1)) == 0 && stopAsked(*mStop)) failStopped();
        return mLess(a, b);
    }

private:
    Less mLess;
    const StopRequested* mStop;
    std::uint32_t* mCounter;
};

/// std::sort that hears a stop.
template <typename Iterator, typename Less>
void sortHearingStop(Iterator first, Iterator last, Less less, const StopRequested& stop) {
    std::uint32_t counter = 0;
    std::sort(first, last, StopHearingLess<Less>(std::move(less), stop, counter));
}

/// std::stable_sort that hears a stop.
template <typename Iterator, typename Less>
void stableSortHearingStop(Iterator first, Iterator last, Less less, const StopRequested& stop) {
    std::uint32_t counter = 0;
    std::stable_sort(first, last, StopHearingLess<Less>(std::move(less), stop, counter));
}

}  // namespace kelvo::base
