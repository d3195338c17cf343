#include "network/contact_files.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>

#include "base/error.h"
#include "base/file_door.h"
#include "base/timestamp.h"
#include "network/null_accumulators.h"

namespace kelvo::network {

namespace {

std::string instantText(std::int64_t ms) { return base::utcInstantText(base::Instant{std::chrono::milliseconds{ms}}); }

/// Lines go to a file a megabyte at a time, so that a date of millions of contacts never
/// stands in memory as text, and a stop is heard between pieces.
constexpr std::size_t kPieceBytes = 1 << 20;

void flushPiece(std::string& piece, const base::TextSink& sink, const base::StopRequested& stop) {
    if (base::stopAsked(stop)) base::failStopped();
    sink(piece);
    piece.clear();
}

/// Writes the contacts of one date as lines of the contact file.
void writeContactLines(const base::TextSink& sink, const analysis::RecordTable& table,
                       const std::vector<analysis::Contact>& contacts, const base::StopRequested& stop) {
    std::string piece;
    for (const analysis::Contact& c : contacts) {
        const auto& first = table.individuals[static_cast<std::size_t>(table.position[c.first] - 1)];
        const auto& second = table.individuals[static_cast<std::size_t>(table.position[c.second] - 1)];
        piece += std::to_string(first.id) + ',' + std::to_string(second.id) + ',' +
                 std::to_string(table.date[c.first]) + ',' + instantText(table.time[c.first]) + ',' +
                 instantText(table.time[c.second]) + ',' + shortestText(c.distance) + '\n';
        if (piece.size() >= kPieceBytes) flushPiece(piece, sink, stop);
    }
    if (!piece.empty()) flushPiece(piece, sink, stop);
}

void writeFusionLines(const base::TextSink& sink, const analysis::RecordTable& table,
                      const std::vector<FusionEvent>& events, const base::StopRequested& stop) {
    std::string piece;
    for (const FusionEvent& e : events) {
        const auto& first = table.individuals[static_cast<std::size_t>(e.first - 1)];
        const auto& second = table.individuals[static_cast<std::size_t>(e.second - 1)];
        piece += std::to_string(first.id) + ',' + std::to_string(second.id) + ',' + instantText(e.startMs) + ',' +
                 instantText(e.endMs) + ',' + shortestText(static_cast<double>(e.endMs - e.startMs) / 1000.0) + ',' +
                 std::to_string(e.contacts) + ',' + shortestText(e.minDistance) + ',' +
                 shortestText(e.distanceSum / static_cast<double>(e.contacts)) + '\n';
        if (piece.size() >= kPieceBytes) flushPiece(piece, sink, stop);
    }
    if (!piece.empty()) flushPiece(piece, sink, stop);
}

/// Whether every date's instants come no earlier than those of the dates before it, as
/// when the dates are the local dates of the instants. Then a pair's contacts come date
/// after date in time order, and its events can be found as the dates come.
bool datesFollowInstants(const analysis::RecordTable& table) {
    std::map<std::int32_t, std::pair<std::int64_t, std::int64_t>> spans;  // date: first and last instant
    for (std::size_t r = 0; r < table.recordCount(); ++r) {
        auto [at, added] = spans.try_emplace(table.date[r], table.time[r], table.time[r]);
        if (!added) {
            at->second.first = std::min(at->second.first, table.time[r]);
            at->second.second = std::max(at->second.second, table.time[r]);
        }
    }
    std::optional<std::int64_t> lastBefore;
    for (const auto& [date, span] : spans) {
        if (lastBefore && span.first < *lastBefore) return false;
        lastBefore = span.second;
    }
    return true;
}

}  // namespace

FusionSeries::FusionSeries(const analysis::RecordTable& table, std::int64_t gapMs, std::uint64_t minContacts)
    : mTable(table), mGapMs(gapMs), mMinContacts(minContacts) {}

std::int64_t FusionSeries::timeOf(const analysis::Contact& c) const {
    return std::max(mTable.time[c.first], mTable.time[c.second]);
}

void FusionSeries::close(const FusionEvent& event) {
    if (event.contacts >= mMinContacts && event.contacts > 0) mEvents.push_back(event);
}

void FusionSeries::add(const std::vector<analysis::Contact>& contacts, const base::StopRequested& stop) {
    if (contacts.empty()) return;
    // In order of the pair, then of the contact's time; contacts of one pair at one time
    // in the order given.
    std::vector<std::uint32_t> order(contacts.size());
    std::iota(order.begin(), order.end(), 0u);
    base::stableSortHearingStop(
        order.begin(), order.end(),
        [&](std::uint32_t i, std::uint32_t j) {
            const analysis::Contact& a = contacts[i];
            const analysis::Contact& b = contacts[j];
            if (mTable.position[a.first] != mTable.position[b.first]) {
                return mTable.position[a.first] < mTable.position[b.first];
            }
            if (mTable.position[a.second] != mTable.position[b.second]) {
                return mTable.position[a.second] < mTable.position[b.second];
            }
            return timeOf(a) < timeOf(b);
        },
        stop);
    std::int64_t earliest = timeOf(contacts.front());
    for (const analysis::Contact& c : contacts) earliest = std::min(earliest, timeOf(c));
    closeEndedBefore(earliest);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if ((k & 0xffff) == 0xffff && base::stopAsked(stop)) base::failStopped();
        const analysis::Contact& c = contacts[order[k]];
        const std::int32_t a = mTable.position[c.first], b = mTable.position[c.second];
        const std::int64_t at = timeOf(c);
        FusionEvent& open = mOpen[(static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint32_t>(b)];
        if (open.contacts > 0 && at - open.endMs > mGapMs) {
            close(open);
            open = FusionEvent();
        }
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
}

void FusionSeries::closeEndedBefore(std::int64_t earliestToCome) {
    // Pruned only once the open events have doubled since the last time, so that a study
    // of many dates and many pairs is not walked whole at every date.
    if (mOpen.size() < 2 * mOpenAfterPruning + 1024) return;
    for (auto it = mOpen.begin(); it != mOpen.end();) {
        if (earliestToCome - it->second.endMs > mGapMs) {
            close(it->second);
            it = mOpen.erase(it);
        } else {
            ++it;
        }
    }
    mOpenAfterPruning = mOpen.size();
}

std::vector<FusionEvent> FusionSeries::finish() {
    for (const auto& [pair, open] : mOpen) close(open);
    mOpen.clear();
    // Two events of a pair never start at one instant, so this order is complete.
    std::sort(mEvents.begin(), mEvents.end(), [](const FusionEvent& x, const FusionEvent& y) {
        return std::tuple(x.startMs, x.first, x.second) < std::tuple(y.startMs, y.first, y.second);
    });
    return std::move(mEvents);
}

std::vector<FusionEvent> fusionEvents(const analysis::RecordTable& table, std::vector<analysis::Contact> contacts,
                                      std::int64_t gapMs, std::uint64_t minContacts) {
    FusionSeries series(table, gapMs, minContacts);
    series.add(contacts);
    return series.finish();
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
    const analysis::RecordTable& records = tables.records;
    const base::TextSink contactSink = mOutputs.contacts.empty() ? base::TextSink() : openFile(mOutputs.contacts);
    if (contactSink) contactSink(kContactHeader);
    const bool fusions = !mOutputs.fusions.empty();
    const std::int64_t gap = mOutputs.fusionGapMs > 0 ? mOutputs.fusionGapMs : 4 * tables.rule.windowMs;
    FusionSeries series(records, gap, mOutputs.fusionMinContacts);
    // Where a date's instants may come before those of an earlier date, a pair's events
    // are found once all its contacts are known.
    const bool eventsAsDatesCome = fusions && datesFollowInstants(records);
    std::vector<analysis::Contact> all;
    analysis::scanContacts(
        records, tables.spatialThreshold, tables.rule,
        [&](const std::vector<analysis::Contact>& date) {
            if (contactSink) writeContactLines(contactSink, records, date, stopRequested);
            if (!fusions) return;
            if (eventsAsDatesCome) {
                series.add(date, stopRequested);
            } else {
                all.insert(all.end(), date.begin(), date.end());
            }
        },
        stopRequested);
    if (!fusions) return;
    if (!eventsAsDatesCome) series.add(all, stopRequested);
    const base::TextSink fusionSink = openFile(mOutputs.fusions);
    fusionSink(kFusionHeader);
    writeFusionLines(fusionSink, records, series.finish(), stopRequested);
}

}  // namespace kelvo::network
