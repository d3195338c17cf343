#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "analysis/input_reader.h"

namespace kelvo::analysis {

/// A column of numbers as a caller holds it in memory (a data frame's column), read in
/// place.
using NumberColumn =
    std::variant<std::span<const double>, std::span<const std::int64_t>, std::span<const std::int32_t>>;

/// The instant of a row that has none (a missing date-time of a data frame).
inline constexpr std::int64_t kMissingInstant = std::numeric_limits<std::int64_t>::min();

/// A study held as columns, one row per fix, in the order of a study file's records.
struct RecordColumns {
    NumberColumn id;
    NumberColumn date;
    NumberColumn x;
    NumberColumn y;
    /// ID-2, informative only; none, or a missing value: 0, as a study file's ID-2 that is
    /// not a number.
    std::optional<NumberColumn> id2;
    /// Each fix's instant in UTC, in milliseconds since 1970-01-01T00:00:00Z; none for a
    /// study without times.
    std::optional<std::span<const std::int64_t>> time;
};

/// The records of a study held as columns, as reading a study file of the same numbers
/// gives them: each number rounded to the nearest whole number, an exact half to the even
/// neighbour; individuals in the order of their first row.
///
/// Fails with Cause::InputMalformed naming the column and the row (counted from 1) of the
/// first value that is missing (NaN, a missing instant; but for ID-2), not finite or outside
/// the 32-bit range after rounding, when the columns differ in length, and when there is no
/// row.
RecordTable recordTableFromColumns(const RecordColumns& columns);

}  // namespace kelvo::analysis
