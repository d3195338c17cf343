/*
 * Sorts a range of 32-bit values in place with a quicksort that keeps pending ranges on fixed
 * stacks, and copies one list into another past element 0. Both report bad sizes through fail with
 * Cause::OutOfRange.
 */
#include "long_sorts.h"

#include <array>
#include <string>
#include <utility>

#include "error.h"

namespace analysis::LongSorts {

namespace {

// Each step pushes the larger part and keeps the smaller, so the stack depth stays near log2 of
// the range length.
constexpr int kStackPositions = 32;

}  // namespace

void SortLongs(std::span<std::int32_t> array, std::int64_t lowerBound, std::optional<std::int64_t> upper,
               bool descending) {
    // An empty span gives lowerBound - 1, so the first range is empty and the sort returns at
    // once.
    const std::int64_t upperBound = lowerBound + static_cast<std::int64_t>(array.size()) - 1;
    const std::int64_t top = upper.value_or(upperBound);
    if (top > upperBound) {
        fail(Cause::OutOfRange, "sort: upper index " + std::to_string(top) + " is past the array's upper bound " +
                                    std::to_string(upperBound));
    }
    auto at = [&](std::int64_t index) -> std::int32_t& { return array[static_cast<std::size_t>(index - lowerBound)]; };
    auto before = [descending](std::int32_t a, std::int32_t b) { return descending ? a > b : a < b; };

    std::array<std::int64_t, kStackPositions + 1> lowStack{};
    std::array<std::int64_t, kStackPositions + 1> highStack{};
    // Entry 1 holds the whole range as a bottom marker: popping it brings position to 0 and ends
    // the sort.
    int position = 1;
    std::int64_t lo = lowerBound;
    std::int64_t hi = top;
    lowStack[1] = lo;
    highStack[1] = hi;
    for (;;) {
        if (hi <= lo) {
            lo = lowStack[static_cast<std::size_t>(position)];
            hi = highStack[static_cast<std::size_t>(position)];
            if (--position == 0) return;
            continue;
        }
        // The upward scan stops at hi at the latest, since the pivot is never before itself; the
        // downward scan is held at lo.
        const std::int32_t pivot = at(hi);
        std::int64_t i = lo - 1;
        std::int64_t j = hi;
        do {
            do ++i;
            while (before(at(i), pivot));
            do --j;
            while (before(pivot, at(j)) && j != lo);
            std::swap(at(i), at(j));
        } while (j > i);
        // The loop's last swap came after the scans crossed; these moves undo it and put the pivot
        // at i, its sorted place.
        const std::int32_t kept = at(j);
        at(j) = at(i);
        at(i) = at(hi);
        at(hi) = kept;

        if (++position > kStackPositions) fail(Cause::OutOfRange, "sort: the range stack is full");
        // Example: lo 0, hi 9, pivot at i 3: 3 > 6 is false, so 4..9 is pushed and 0..2 is sorted
        // next.
        if (i - lo > hi - i) {
            lowStack[static_cast<std::size_t>(position)] = lo;
            highStack[static_cast<std::size_t>(position)] = i - 1;
            lo = i + 1;
        } else {
            lowStack[static_cast<std::size_t>(position)] = i + 1;
            highStack[static_cast<std::size_t>(position)] = hi;
            hi = i - 1;
        }
    }
}

}  // namespace analysis::LongSorts

namespace analysis {

void FillList(std::vector<std::int32_t>& sorted, const std::vector<std::int32_t>& source) {
    if (source.size() > sorted.size()) {
        fail(Cause::OutOfRange, "fill list: a source of " + std::to_string(source.size()) +
                                    " elements does not fit into " + std::to_string(sorted.size()));
    }
    if (&sorted == &source) return;
    // Elements of sorted past the end of source keep their values.
    for (std::size_t i = 1; i < source.size(); ++i) sorted[i] = source[i];
}

}  // namespace analysis
