#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/association_matrix.h"
#include "analysis/input_reader.h"
#include "base/stop.h"

namespace kelvo::analysis {

/// Two fixes of two different individuals of one date that count under a time window:
/// their instants differ by at most the window and their distance is within the spatial
/// threshold. `first` is the record of the individual that comes first in the list of
/// individuals.
struct Contact {
    std::uint32_t first;   ///< record number in the table
    std::uint32_t second;  ///< record number in the table
    double distance;       ///< sqrt(dx^2 + dy^2) of the whole-unit positions
};

/// Hands on the contacts of the table under `rule` (which must be timed), one date at a
/// time in increasing date code; within a date in order of the first record's instant,
/// then of the pair of individuals, then of the second record's instant. A stop ends
/// the scan with Cause::Cancelled.
void scanContacts(const RecordTable& table, std::int32_t spatialThreshold, const PairingRule& rule,
                  const std::function<void(const std::vector<Contact>& date)>& eachDate,
                  const base::StopRequested& stop = {});

}  // namespace kelvo::analysis
