/*
 * Counts the records of a timed study that repeat an earlier instant of the same individual, and
 * words the notice about them. The first pass goes in file order and keeps each individual's last
 * instant. While an individual's instants never go back, a repeat is an instant equal to the one
 * before. An individual whose instant goes back is marked unordered and left to a second pass,
 * which sorts that individual's (instant, record) pairs and notes each equal neighbour.
 */
#include "analysis/duplicate_fixes.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "base/timestamp.h"

namespace kelvo::analysis {

std::optional<DuplicateFixes> findDuplicateFixes(const RecordTable& table, const base::StopRequested& stop) {
    // A table without instants or without records has nothing to report.
    if (!table.timed || table.recordCount() == 0) return std::nullopt;
    constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    const std::size_t individuals = table.individualCount();
    std::vector<std::int64_t> last(individuals + 1, kNone);
    std::vector<std::uint8_t> unordered(individuals + 1, 0);
    DuplicateFixes found;
    const auto note = [&](std::size_t record) {
        // The two passes note records out of file order, so firstRecord keeps the smallest number
        // seen. For example, a note for record 3 made after one for record 10 sets it to 3.
        if (found.count == 0 || record < found.firstRecord) found.firstRecord = record;
        ++found.count;
    };
    // In file order: an individual whose instants never go back repeats a fix exactly
    // where an instant equals the one before.
    for (std::size_t r = 0; r < table.recordCount(); ++r) {
        if ((r & 0xfffff) == 0xfffff && base::stopAsked(stop)) base::failStopped();
        const auto p = static_cast<std::size_t>(table.position[r]);
        // kNone means no fix seen yet. Once an individual is marked unordered, it is no longer
        // compared here.
        if (unordered[p] == 0 && last[p] != kNone) {
            if (table.time[r] < last[p]) {
                unordered[p] = 1;
            } else if (table.time[r] == last[p]) {
                // Record numbers are 1-based, hence r + 1.
                note(r + 1);
            }
        }
        last[p] = table.time[r];
    }
    if (std::find(unordered.begin(), unordered.end(), 1) != unordered.end()) {
        // The others again, their records sorted by instant; of equal instants, all but
        // the first in file order repeat it.
        std::vector<std::vector<std::pair<std::int64_t, std::size_t>>> fixes(individuals + 1);
        for (std::size_t r = 0; r < table.recordCount(); ++r) {
            const auto p = static_cast<std::size_t>(table.position[r]);
            if (unordered[p] != 0) fixes[p].emplace_back(table.time[r], r + 1);
        }
        for (auto& own : fixes) {
            if (own.empty()) continue;
            // The pairs sort by instant and then by record, so among equal instants the earliest
            // record comes first.
            base::sortHearingStop(own.begin(), own.end(), std::less<>(), stop);
            for (std::size_t k = 1; k < own.size(); ++k) {
                if (own[k].first == own[k - 1].first) note(own[k].second);
            }
            // Frees this individual's list once it is counted.
            own = {};
        }
    }
    if (found.count == 0) return std::nullopt;
    return found;
}

std::string duplicateFixesNotice(const RecordTable& table, const DuplicateFixes& duplicates) {
    // The record and the position are both 1-based; `duplicates` must come from the same table.
    const std::size_t r = duplicates.firstRecord - 1;
    const Individual& individual = table.individuals[static_cast<std::size_t>(table.position[r] - 1)];
    const std::string instant = base::utcInstantText(base::Instant{std::chrono::milliseconds{table.time[r]}});
    return std::to_string(duplicates.count) + (duplicates.count == 1 ? " fix repeats" : " fixes repeat") +
           " an earlier fix of the same individual at the same instant, the first at record " +
           std::to_string(duplicates.firstRecord) + " (ID " + std::to_string(individual.id) + " at " + instant +
           "): each repeat is counted as a fix of its own, so the counts of its individual's pairs grow with it. "
           "Remove the repeated lines (kelvo-cli import drops them from a telemetry export) to count every fix once.";
}

}  // namespace kelvo::analysis
