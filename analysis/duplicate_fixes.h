#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "analysis/input_reader.h"
#include "base/stop.h"

namespace kelvo::analysis {

/// Fixes of a timed study that repeat an earlier fix of the same individual at the same
/// instant: each such pair of records is counted once more for every other fix it is
/// near, so a study exported twice over counts its contacts four times.
struct DuplicateFixes {
    std::size_t count = 0;        ///< records that repeat an earlier record's individual and instant
    std::size_t firstRecord = 0;  ///< the first of them, 1.. in input order
};

/// The repeated fixes of `table`; none for a study without instants or without repeats.
/// Takes one pass over the records, and sorts the instants only of individuals whose
/// fixes are not in time order.
std::optional<DuplicateFixes> findDuplicateFixes(const RecordTable& table, const base::StopRequested& stop = {});

/// What a front end tells the user of them: the count and the first, by record, ID and
/// instant.
std::string duplicateFixesNotice(const RecordTable& table, const DuplicateFixes& duplicates);

}  // namespace kelvo::analysis
