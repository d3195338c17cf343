#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace analysis::LongSorts {

/// Sorts array elements lowerBound..upper in place (upper: the array's upper bound when
/// absent), ascending or descending: a quicksort that keeps its pending ranges on two
/// 32-entry stacks instead of recursing. `array[0]` is element `lowerBound`.
/// An upper index past the array's end is an out-of-range fault.
void SortLongs(std::span<std::int32_t> array, std::int64_t lowerBound = 0,
               std::optional<std::int64_t> upper = std::nullopt, bool descending = false);

}  // namespace analysis::LongSorts

namespace analysis {

/// Copies elements 1..upper bound of `source` into `sorted`; a source longer than
/// `sorted` is an out-of-range fault. Element 0 is left alone.
void FillList(std::vector<std::int32_t>& sorted, const std::vector<std::int32_t>& source);

}  // namespace analysis
