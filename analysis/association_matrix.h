#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include "analysis/input_reader.h"
#include "analysis/matrix.h"
#include "analysis/pairing_rule.h"
#include "analysis/pass_test.h"
#include "analysis/scan_observer.h"

namespace kelvo::analysis {

/// Called from the calling thread at the start, now and then during the scan and at
/// its end, with the number of records whose pairs are all counted; returns false to
/// stop the scan.
using ScanProgress = std::function<bool(std::size_t recordsDone)>;

/// Counts, for every ordered pair of individuals (a, b), the ordered record pairs
/// (i, j), i of a and j of b, i = j included, of the same date whose distance
/// sqrt(dx^2 + dy^2), in double precision, is at most `spatialThreshold`.
/// Only records of one date are compared, through a grid of cells one threshold
/// wide; date groups are shared among `threads` workers (0: one per core).
/// A count past 2147483647 ends the scan with an overflow fault; a stop ends it with
/// Cause::Cancelled.
///
/// The workers look for a stop every few thousand record or cell pairs, also inside one
/// crowded date, and the progress callback is asked every 50 ms, so a stop is heard
/// within a tenth of a second.
CountMatrix scanAssociations(const RecordTable& table, std::int32_t spatialThreshold, unsigned threads = 0,
                             const ScanProgress& progress = {});

/// The same scan, whose workers also ask `stopNow` at each of their stop checks; once it
/// answers true the scan ends as stopped.
CountMatrix scanAssociations(const RecordTable& table, std::int32_t spatialThreshold, unsigned threads,
                             const ScanProgress& progress, const base::StopRequested& stopNow);

/// The same, also telling `observer` (when given) who was present on each date and
/// which pairs were together (at least one of their compared record pairs passes).
CountMatrix scanAssociations(const RecordTable& table, std::int32_t spatialThreshold, unsigned threads,
                             const ScanProgress& progress, const base::StopRequested& stopNow, ScanObserver* observer,
                             const PairingRule& rule = {});

}  // namespace kelvo::analysis
