#include "analysis/contact_scan.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/pass_test.h"
#include "base/error.h"

namespace kelvo::analysis {

namespace {

/// The records of each date, dates in increasing code, records in time order (ties in
/// input order).
std::vector<std::vector<std::uint32_t>> recordsByDate(const RecordTable& table) {
    std::vector<std::uint32_t> order(table.recordCount());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (table.date[a] != table.date[b]) return table.date[a] < table.date[b];
        return table.time[a] < table.time[b];
    });
    std::vector<std::vector<std::uint32_t>> dates;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || table.date[order[k]] != table.date[order[k - 1]]) dates.emplace_back();
        dates.back().push_back(order[k]);
    }
    return dates;
}

}  // namespace

void scanContacts(const RecordTable& table, std::int32_t spatialThreshold, const PairingRule& rule,
                  const std::function<void(const std::vector<Contact>& date)>& eachDate,
                  const base::StopRequested& stop) {
    if (!rule.timed() || !table.timed) base::fail(base::Cause::Internal, "contacts need a time window and instants");
    const PassTest pass(spatialThreshold);
    std::vector<Contact> contacts;
    std::size_t tested = 0;
    for (const std::vector<std::uint32_t>& date : recordsByDate(table)) {
        contacts.clear();
        if (pass.anyPasses()) {
            // The records within the window of record i are a run after it in time order.
            for (std::size_t i = 0; i < date.size(); ++i) {
                const std::uint32_t r = date[i];
                for (std::size_t j = i + 1; j < date.size() && table.time[date[j]] - table.time[r] <= rule.windowMs;
                     ++j) {
                    if ((++tested & 0xffff) == 0 && base::stopAsked(stop)) base::failStopped();
                    const std::uint32_t q = date[j];
                    if (table.position[r] == table.position[q]) continue;
                    const std::int64_t dx = std::int64_t{table.x[q]} - table.x[r];
                    const std::int64_t dy = std::int64_t{table.y[q]} - table.y[r];
                    if (!pass.passes(dx, dy)) continue;
                    const double fx = static_cast<double>(dx), fy = static_cast<double>(dy);
                    const double distance = std::sqrt(fx * fx + fy * fy);
                    if (table.position[r] < table.position[q]) {
                        contacts.push_back({r, q, distance});
                    } else {
                        contacts.push_back({q, r, distance});
                    }
                }
            }
        }
        std::stable_sort(contacts.begin(), contacts.end(), [&](const Contact& a, const Contact& b) {
            if (table.time[a.first] != table.time[b.first]) return table.time[a.first] < table.time[b.first];
            if (table.position[a.first] != table.position[b.first]) {
                return table.position[a.first] < table.position[b.first];
            }
            if (table.position[a.second] != table.position[b.second]) {
                return table.position[a.second] < table.position[b.second];
            }
            return table.time[a.second] < table.time[b.second];
        });
        if (!contacts.empty()) eachDate(contacts);
    }
}

}  // namespace kelvo::analysis
