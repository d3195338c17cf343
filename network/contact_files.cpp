#include "network/contact_files.h"

#include <algorithm>
#include <limits>

#include "base/error.h"
#include "base/file_door.h"
#include "base/timestamp.h"
#include "network/null_accumulators.h"

namespace kelvo::network {

namespace {

std::string instantText(std::int64_t ms) { return base::utcInstantText(base::Instant{std::chrono::milliseconds{ms}}); }

/// The contacts of one date as lines of the contact file.
std::string contactLines(const analysis::RecordTable& table, const std::vector<analysis::Contact>& contacts) {
    std::string out;
    for (const analysis::Contact& c : contacts) {
        const auto& first = table.individuals[static_cast<std::size_t>(table.position[c.first] - 1)];
        const auto& second = table.individuals[static_cast<std::size_t>(table.position[c.second] - 1)];
        out += std::to_string(first.id) + ',' + std::to_string(second.id) + ',' + std::to_string(table.date[c.first]) +
               ',' + instantText(table.time[c.first]) + ',' + instantText(table.time[c.second]) + ',' +
               shortestText(c.distance) + '\n';
    }
    return out;
}

std::string fusionLines(const analysis::RecordTable& table, const std::vector<FusionEvent>& events) {
    std::string out;
    for (const FusionEvent& e : events) {
        const auto& first = table.individuals[static_cast<std::size_t>(e.first - 1)];
        const auto& second = table.individuals[static_cast<std::size_t>(e.second - 1)];
        out += std::to_string(first.id) + ',' + std::to_string(second.id) + ',' + instantText(e.startMs) + ',' +
               instantText(e.endMs) + ',' + shortestText(static_cast<double>(e.endMs - e.startMs) / 1000.0) + ',' +
               std::to_string(e.contacts) + ',' + shortestText(e.minDistance) + ',' +
               shortestText(e.distanceSum / static_cast<double>(e.contacts)) + '\n';
    }
    return out;
}

}  // namespace

std::vector<FusionEvent> fusionEvents(const analysis::RecordTable& table, std::vector<analysis::Contact> contacts,
                                      std::int64_t gapMs, std::uint64_t minContacts) {
    const auto timeOf = [&](const analysis::Contact& c) { return std::max(table.time[c.first], table.time[c.second]); };
    std::stable_sort(contacts.begin(), contacts.end(), [&](const analysis::Contact& a, const analysis::Contact& b) {
        if (table.position[a.first] != table.position[b.first])
            return table.position[a.first] < table.position[b.first];
        if (table.position[a.second] != table.position[b.second]) {
            return table.position[a.second] < table.position[b.second];
        }
        return timeOf(a) < timeOf(b);
    });
    std::vector<FusionEvent> events;
    FusionEvent open;
    const auto close = [&] {
        if (open.contacts >= minContacts && open.contacts > 0) events.push_back(open);
        open = FusionEvent();
    };
    for (const analysis::Contact& c : contacts) {
        const std::int32_t a = table.position[c.first], b = table.position[c.second];
        const std::int64_t at = timeOf(c);
        if (open.contacts > 0 && (open.first != a || open.second != b || at - open.endMs > gapMs)) close();
        if (open.contacts == 0) {
            open.first = a;
            open.second = b;
            open.startMs = at;
            open.minDistance = c.distance;
        }
        open.endMs = at;
        ++open.contacts;
        open.minDistance = std::min(open.minDistance, c.distance);
        open.distanceSum += c.distance;
    }
    close();
    std::stable_sort(events.begin(), events.end(), [](const FusionEvent& x, const FusionEvent& y) {
        if (x.startMs != y.startMs) return x.startMs < y.startMs;
        return std::pair(x.first, x.second) < std::pair(y.first, y.second);
    });
    return events;
}

ContactOutputs contactFilesBeside(const std::filesystem::path& folder) {
    ContactOutputs outputs;
    outputs.contacts = folder / "Kelvo1_contacts.csv";
    outputs.fusions = folder / "Kelvo1_fusions.csv";
    return outputs;
}

void ContactFiles::planTargets(base::FileDoor& door) {
    if (!mOutputs.contacts.empty()) door.plan(mOutputs.contacts, "contact file");
    if (!mOutputs.fusions.empty()) door.plan(mOutputs.fusions, "fusion file");
}

void ContactFiles::writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                              const analysis::StagedFiles& /*staged*/, const base::StopRequested& stopRequested) {
    if (!mOutputs.any()) return;
    if (!tables.rule.timed()) {
        base::fail(base::Cause::Internal, "contacts and fusions were asked for a run without a time window");
    }
    const base::TextSink contactSink = mOutputs.contacts.empty() ? base::TextSink() : openFile(mOutputs.contacts);
    if (contactSink) contactSink(kContactHeader);
    std::vector<analysis::Contact> all;
    analysis::scanContacts(
        tables.records, tables.spatialThreshold, tables.rule,
        [&](const std::vector<analysis::Contact>& date) {
            if (contactSink) contactSink(contactLines(tables.records, date));
            if (!mOutputs.fusions.empty()) all.insert(all.end(), date.begin(), date.end());
        },
        stopRequested);
    if (mOutputs.fusions.empty()) return;
    const std::int64_t gap = mOutputs.fusionGapMs > 0 ? mOutputs.fusionGapMs : 4 * tables.rule.windowMs;
    const base::TextSink fusionSink = openFile(mOutputs.fusions);
    fusionSink(kFusionHeader);
    fusionSink(
        fusionLines(tables.records, fusionEvents(tables.records, std::move(all), gap, mOutputs.fusionMinContacts)));
}

}  // namespace kelvo::network
