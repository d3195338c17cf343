/*
 * Finds, for each date of a timed study, the pairs of fixes of two different individuals that lie
 * within both the spatial threshold and the time window, and hands them on one date at a time.
 * recordsByDate sorts the record numbers by date and then by instant, and cuts them into one list
 * per date. scanContacts copies each list's fixes and instants side by side and runs GroupScanner
 * in its pair-visiting mode through ContactPairs, which collects every passing pair. It then turns
 * those pairs into Contacts ordered by individual, with their distance, sorts them and passes them
 * to eachDate. A stop heard while sorting, while scanning or in the contact loop ends the run
 * through failStopped.
 */
#include "analysis/contact_scan.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

#include "analysis/group_scanner.h"
#include "base/error.h"

namespace kelvo::analysis {

namespace {

/// The records of each date, dates in increasing code, records in time order (ties in
/// input order).
std::vector<std::vector<std::uint32_t>> recordsByDate(const RecordTable& table, const base::StopRequested& stop) {
    std::vector<std::uint32_t> order(table.recordCount());
    std::iota(order.begin(), order.end(), 0u);
    // The date is compared first, so each date's records form one run, which the loop below cuts
    // wherever the date changes.
    base::stableSortHearingStop(
        order.begin(), order.end(),
        [&](std::uint32_t a, std::uint32_t b) {
            if (table.date[a] != table.date[b]) return table.date[a] < table.date[b];
            return table.time[a] < table.time[b];
        },
        stop);
    std::vector<std::vector<std::uint32_t>> dates;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // An empty table gives no lists, so eachDate is never called.
        if (k == 0 || table.date[order[k]] != table.date[order[k - 1]]) dates.emplace_back();
        dates.back().push_back(order[k]);
    }
    return dates;
}

/// Collects the passing record pairs of one date from the pair scan.
struct ContactPairs {
    // Declaring kEachPair makes GroupScanner hand each passing pair to pair() instead of adding
    // counts by individual.
    static constexpr bool kEachPair = true;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;  ///< places in the date's records
    void pair(std::uint32_t i, std::uint32_t j) { found.emplace_back(i, j); }
};

}  // namespace

void scanContacts(const RecordTable& table, std::int32_t spatialThreshold, const PairingRule& rule,
                  const std::function<void(const std::vector<Contact>& date)>& eachDate,
                  const base::StopRequested& stop) {
    // Both the rule and the table must carry time: scanWithin needs the instants and a window.
    if (!rule.timed() || !table.timed) base::fail(base::Cause::Internal, "contacts need a time window and instants");
    std::atomic<bool> stopFlag{false};
    const StopSignal signal{stopFlag, stop};
    std::atomic<std::size_t> done{0};
    ContactPairs pairs;
    GroupScanner<ContactPairs> scanner(table.individualCount(), spatialThreshold, pairs, done, signal);
    std::vector<Fix> fixes;
    std::vector<std::int64_t> times;
    std::vector<Contact> contacts;
    for (const std::vector<std::uint32_t>& date : recordsByDate(table, stop)) {
        fixes.clear();
        times.clear();
        for (const std::uint32_t r : date) {
            fixes.push_back({table.x[r], table.y[r], table.position[r]});
            times.push_back(table.time[r]);
        }
        pairs.found.clear();
        // scanWithin returns false once it has seen a stop.
        if (!scanner.scanWithin(fixes.data(), times.data(), date.size(), rule.windowMs)) base::failStopped();
        contacts.clear();
        for (std::size_t k = 0; k < pairs.found.size(); ++k) {
            if ((k & 0xffff) == 0xffff && signal.now()) base::failStopped();
            // i and j are places in this date's list, the order in which the fixes were handed to
            // scanWithin, so date[i] is the record number.
            const auto [i, j] = pairs.found[k];
            const std::uint32_t r = date[i], q = date[j];
            // Two fixes of one individual can pass the scan too, but they are not contacts.
            if (table.position[r] == table.position[q]) continue;
            // The differences are taken in 64 bits, so coordinates far apart cannot overflow
            // before they become doubles.
            const double dx = static_cast<double>(std::int64_t{table.x[q]} - table.x[r]);
            const double dy = static_cast<double>(std::int64_t{table.y[q]} - table.y[r]);
            const double distance = std::sqrt(dx * dx + dy * dy);
            // The record of the individual with the lower position goes first, as Contact
            // requires.
            if (table.position[r] < table.position[q]) {
                contacts.push_back({r, q, distance});
            } else {
                contacts.push_back({q, r, distance});
            }
        }
        pairs.found.clear();
        pairs.found.shrink_to_fit();  // a crowded date's pairs are not kept beside its contacts
        // In order of the first record's instant, the pair, the second record's instant,
        // and, for fixes at one instant, of the records.
        base::sortHearingStop(
            contacts.begin(), contacts.end(),
            [&](const Contact& a, const Contact& b) {
                // The record numbers end the key, so the order is total and the unstable sort
                // gives the same result on every run.
                return std::tuple(table.time[a.first], table.position[a.first], table.position[a.second],
                                  table.time[a.second], a.first, a.second) <
                       std::tuple(table.time[b.first], table.position[b.first], table.position[b.second],
                                  table.time[b.second], b.first, b.second);
            },
            stop);
        // Dates without contacts are not handed on.
        if (!contacts.empty()) eachDate(contacts);
    }
}

}  // namespace kelvo::analysis
