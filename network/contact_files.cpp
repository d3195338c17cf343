/*
 * Writes a timed run's contact file and finds and writes its fission-fusion events. findContacts
 * scans contacts date by date, hands each date to a callback that streams contact lines, and for
 * fusions either feeds a FusionSeries as dates arrive, when dates follow instants, or gathers the
 * pairs that met and calls fusionEventsOfPairs after the scan. Both paths turn a pair's
 * simultaneous fixes into moments through DateMoments and fold them into events with EventRule.
 * ContactFiles plans both paths, opens the contact file before the scan and the fusion file after
 * it, and keeps notices on the gap taken and on an empty result.
 */
#include "network/contact_files.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "analysis/pairing_rule.h"
#include "analysis/pass_test.h"
#include "base/error.h"
#include "base/file_door.h"
#include "base/timestamp.h"
#include "network/null_accumulators.h"
#include "network/simultaneous_fixes.h"

namespace kelvo::network {

namespace {

// Formats milliseconds since the epoch as a UTC instant text.
std::string instantText(std::int64_t ms) { return base::utcInstantText(base::Instant{std::chrono::milliseconds{ms}}); }

/// Lines go to a file a megabyte at a time, so that a date of millions of contacts never
/// stands in memory as text, and a stop is heard between pieces.
constexpr std::size_t kPieceBytes = 1 << 20;

// A stop asked before a piece is written ends the write through failStopped, so the piece is not
// passed to the sink.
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
        appendContactLine(piece, contactRow(table, c));
        // A piece can pass a megabyte by at most one line before it is flushed.
        if (piece.size() >= kPieceBytes) flushPiece(piece, sink, stop);
    }
    if (!piece.empty()) flushPiece(piece, sink, stop);
}

void writeFusionLines(const base::TextSink& sink, const analysis::RecordTable& table,
                      const std::vector<FusionEvent>& events, const base::StopRequested& stop) {
    std::string piece;
    for (const FusionEvent& e : events) {
        appendFusionLine(piece, fusionRow(table, e));
        if (piece.size() >= kPieceBytes) flushPiece(piece, sink, stop);
    }
    if (!piece.empty()) flushPiece(piece, sink, stop);
}

// Packs two positions into one key, first in the high half, so sorted keys order by first and then
// second position: first 2, second 5 gives 0x0000000200000005.
std::uint64_t pairKey(std::int32_t first, std::int32_t second) {
    return (static_cast<std::uint64_t>(first) << 32) | static_cast<std::uint32_t>(second);
}

/// A moment of a pair: a simultaneous pair of fixes, at the later of its two instants.
struct Moment {
    std::int64_t atMs;
    double distance;
    bool together;
};

/// How the moments of a pair, in time order, make its events.
class EventRule {
public:
    EventRule(std::int64_t gapMs, std::uint64_t minContacts, FusionEvents& found)
        : mGapMs(gapMs), mMinContacts(minContacts), mFound(found) {}

    /// Takes the next moment of the pair (first, second) into its open event, closing it
    /// when the moment ends it.
    void step(FusionEvent& open, std::int32_t first, std::int32_t second, const Moment& m) const {
        // A moment apart ends the open event at once, however short the time since its last
        // moment.
        if (!m.together) {
            close(open);
            return;
        }
        // A moment together more than the gap after the event's end splits it: with gap 90000, end
        // 1000 and a moment at 92000, 91000 > 90000 closes it and a new event starts at 92000.
        if (open.contacts > 0 && m.atMs - open.endMs > mGapMs) close(open);
        if (open.contacts == 0) {
            open.first = first;
            open.second = second;
            open.startMs = m.atMs;
            open.minDistance = m.distance;
        }
        open.endMs = m.atMs;
        ++open.contacts;
        open.minDistance = std::min(open.minDistance, m.distance);
        open.distanceSum += m.distance;
    }

    /// Ends the open event, if any, keeping it when it has the least count of moments.
    void close(FusionEvent& open) const {
        // Every closed event counts in found and mostContacts, even one below the least count, so
        // the no-event notice can say why the file is empty.
        if (open.contacts == 0) return;
        ++mFound.found;
        mFound.mostContacts = std::max(mFound.mostContacts, open.contacts);
        if (open.contacts >= mMinContacts) mFound.events.push_back(open);
        // A reset event has zero contacts, which step reads as none open.
        open = FusionEvent();
    }

    std::int64_t gapMs() const { return mGapMs; }

private:
    std::int64_t mGapMs;
    std::uint64_t mMinContacts;
    FusionEvents& mFound;
};

/// Puts the events in order of their start, then of the pair; those of one pair at one
/// start stay in the order found, their time order.
void orderEvents(std::vector<FusionEvent>& events) {
    // The sort is stable, so events of one pair with one start keep the order they were pushed in.
    std::stable_sort(events.begin(), events.end(), [](const FusionEvent& x, const FusionEvent& y) {
        return std::tuple(x.startMs, x.first, x.second) < std::tuple(y.startMs, y.first, y.second);
    });
}

/// The tracks of one date with, per individual, its track among them.
class DateMoments {
public:
    // mTrackOf is indexed by position directly, hence individuals + 1 entries; -1 marks an
    // individual absent on the date.
    DateMoments(std::size_t individuals, std::int32_t spatialThreshold, std::int64_t windowMs)
        : mTracks(individuals), mTrackOf(individuals + 1, -1), mPass(spatialThreshold), mWindowMs(windowMs) {}

    void take(const analysis::RecordTable& table, const std::uint32_t* date, std::size_t n) {
        // Resets only the entries the previous date set, rather than the whole vector, before the
        // new date's tracks are loaded.
        for (std::size_t t = 0; t < mTracks.present(); ++t) mTrackOf[trackIndex(mTracks.individual(t))] = -1;
        mTracks.take(table, date, n);
        for (std::size_t t = 0; t < mTracks.present(); ++t) {
            mTrackOf[trackIndex(mTracks.individual(t))] = static_cast<std::int32_t>(t);
        }
    }

    bool bothPresent(std::int32_t first, std::int32_t second) const {
        return mTrackOf[trackIndex(first)] >= 0 && mTrackOf[trackIndex(second)] >= 0;
    }

    /// Hands the moments of two individuals present on the date to `each` in time order.
    template <typename Each>
    void forEachMoment(std::int32_t first, std::int32_t second, Each&& each) {
        const auto a = static_cast<std::size_t>(mTrackOf[trackIndex(first)]);
        const auto b = static_cast<std::size_t>(mTrackOf[trackIndex(second)]);
        // mPairs is refilled with index pairs of the two tracks' simultaneous fixes and reused
        // across calls.
        pairSimultaneousFixes(mTracks.times(a), mTracks.fixCount(a), mTracks.times(b), mTracks.fixCount(b), mWindowMs,
                              mPairs);
        for (const SimultaneousFix& f : mPairs) {
            // Coordinates are widened to 64 bits before subtracting, so the difference cannot
            // overflow.
            const std::int64_t dx = std::int64_t{mTracks.xs(b)[f.second]} - mTracks.xs(a)[f.first];
            const std::int64_t dy = std::int64_t{mTracks.ys(b)[f.second]} - mTracks.ys(a)[f.first];
            const double fx = static_cast<double>(dx);
            const double fy = static_cast<double>(dy);
            // A moment is together only when the pass test passes at all and passes this offset;
            // its distance is Euclidean whatever the test.
            each(Moment{std::max(mTracks.times(a)[f.first], mTracks.times(b)[f.second]), std::sqrt(fx * fx + fy * fy),
                        mPass.anyPasses() && mPass.passes(dx, dy)});
        }
    }

private:
    static std::size_t trackIndex(std::int32_t individual) { return static_cast<std::size_t>(individual); }

    DateTracks mTracks;
    std::vector<std::int32_t> mTrackOf;  // per individual position: its track of the date, or -1
    analysis::PassTest mPass;
    std::int64_t mWindowMs;
    std::vector<SimultaneousFix> mPairs;
};

/// The end of the date that starts at `begin` in records ordered by date.
std::string durationText(std::int64_t ms) { return analysis::timeWindowText(analysis::PairingRule{ms}); }

}  // namespace

// Positions are 1-based, hence the minus one; the date is taken from the first record.
ContactRow contactRow(const analysis::RecordTable& table, const analysis::Contact& contact) {
    ContactRow row;
    row.id1 = table.individuals[static_cast<std::size_t>(table.position[contact.first] - 1)].id;
    row.id2 = table.individuals[static_cast<std::size_t>(table.position[contact.second] - 1)].id;
    row.date = table.date[contact.first];
    row.time1Ms = table.time[contact.first];
    row.time2Ms = table.time[contact.second];
    row.distance = contact.distance;
    return row;
}

void appendContactLine(std::string& out, const ContactRow& row) {
    out += std::to_string(row.id1) + ',' + std::to_string(row.id2) + ',' + std::to_string(row.date) + ',' +
           instantText(row.time1Ms) + ',' + instantText(row.time2Ms) + ',' + shortestText(row.distance) + '\n';
}

FusionRow fusionRow(const analysis::RecordTable& table, const FusionEvent& event) {
    FusionRow row;
    row.id1 = table.individuals[static_cast<std::size_t>(event.first - 1)].id;
    row.id2 = table.individuals[static_cast<std::size_t>(event.second - 1)].id;
    row.startMs = event.startMs;
    row.endMs = event.endMs;
    // Duration in seconds, e.g. start 0 and end 90500 give 90.5; the mean divides by contacts, at
    // least one for any event EventRule::close keeps.
    row.durationS = static_cast<double>(event.endMs - event.startMs) / 1000.0;
    row.contacts = event.contacts;
    row.minDistance = event.minDistance;
    row.meanDistance = event.distanceSum / static_cast<double>(event.contacts);
    return row;
}

void appendFusionLine(std::string& out, const FusionRow& row) {
    out += std::to_string(row.id1) + ',' + std::to_string(row.id2) + ',' + instantText(row.startMs) + ',' +
           instantText(row.endMs) + ',' + shortestText(row.durationS) + ',' + std::to_string(row.contacts) + ',' +
           shortestText(row.minDistance) + ',' + shortestText(row.meanDistance) + '\n';
}

// Builds each date's earliest and latest instant in date order, then checks that no date starts
// before the previous date ends: date 1 spanning 10..50 and date 2 starting at 40 gives false.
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

// Only positive intervals between consecutive fixes of a track are kept; fixes at one instant add
// none.
std::int64_t medianFixIntervalMs(const analysis::RecordTable& table, const base::StopRequested& stop) {
    std::vector<std::int64_t> intervals;
    forEachDateTracks(table, recordsByDate(table, stop), [&](const DateTracks& tracks) {
        if (base::stopAsked(stop)) base::failStopped();
        for (std::size_t t = 0; t < tracks.present(); ++t) {
            const std::int64_t* times = tracks.times(t);
            for (std::size_t k = 1; k < tracks.fixCount(t); ++k) {
                if (times[k] > times[k - 1]) intervals.push_back(times[k] - times[k - 1]);
            }
        }
    });
    if (intervals.empty()) return 0;
    // The lower middle: for {10, 20, 30, 40}, (4 - 1) / 2 = 1 picks 20; nth_element places it
    // without a full sort.
    const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>((intervals.size() - 1) / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    return *middle;
}

std::int64_t fusionGapFromText(std::string_view text) {
    // Empty text means no gap given; callers then take the default.
    if (text.empty()) return 0;
    const auto gap = base::parseDuration(text);
    const std::string shown = base::quoteText(std::string(text));
    if (!gap)
        base::fail(base::Cause::BadThreshold, "the fusion gap " + shown + " is not a duration such as 90s, 20m or 2h");
    if (gap->count() <= 0) base::fail(base::Cause::BadThreshold, "the fusion gap " + shown + " is not more than zero");
    return gap->count();
}

std::int64_t defaultFusionGap(std::int64_t medianIntervalMs, std::int64_t windowMs) {
    // Median 20000 and window 30000 give max(60000, 30000) = 60000; median 0 gives the window.
    return std::max(kFusionGapIntervals * medianIntervalMs, windowMs);
}

// The record order and date moments the series walks through, defined here and reached through
// mWalk.
struct FusionSeries::Walk {
    Walk(const analysis::RecordTable& table, std::int32_t threshold, std::int64_t windowMs,
         const base::StopRequested& stop)
        : ordered(recordsByDateAndTime(table, stop)), moments(table.individualCount(), threshold, windowMs) {}

    std::vector<std::uint32_t> ordered;  ///< the records by date and instant
    std::size_t next = 0;                ///< the first record of the next date to walk
    DateMoments moments;
};

FusionSeries::FusionSeries(const analysis::RecordTable& table, std::int32_t spatialThreshold, std::int64_t windowMs,
                           std::int64_t gapMs, std::uint64_t minContacts, const base::StopRequested& stop)
    : mTable(table),
      mGapMs(gapMs),
      mMinContacts(minContacts),
      mStop(stop),
      mWalk(std::make_unique<Walk>(table, spatialThreshold, windowMs, stop)) {}

FusionSeries::~FusionSeries() = default;

// Walks every date whose code is below `date`; such dates had no contacts to add.
void FusionSeries::walkDatesBefore(std::int32_t date) {
    Walk& walk = *mWalk;
    while (walk.next < walk.ordered.size() && mTable.date[walk.ordered[walk.next]] < date) {
        if (mOpen.empty()) {
            // Without an open event a date without contacts makes none.
            walk.next = dateEnd(mTable, walk.ordered, walk.next);
        } else {
            // With events open, a date without contacts is still taken, so a moment apart or a
            // long pause can end them.
            takeDate({});
        }
    }
}

void FusionSeries::add(const std::vector<analysis::Contact>& dateContacts) {
    // A date without contacts is left for a later walk to pass over.
    if (dateContacts.empty()) return;
    const std::int32_t date = mTable.date[dateContacts.front().first];
    walkDatesBefore(date);
    // After the walk the next date must be exactly the contacts' date, or they came out of date
    // order.
    if (mWalk->next >= mWalk->ordered.size() || mTable.date[mWalk->ordered[mWalk->next]] != date) {
        base::fail(base::Cause::Internal, "contacts were handed on out of the order of their dates");
    }
    // A fix's contacts with one individual come one after the other: each run of them is
    // taken once.
    std::vector<std::uint64_t> met;
    // Only consecutive repeats are dropped here; takeDate sorts and dedups the whole list.
    for (const analysis::Contact& c : dateContacts) {
        const std::uint64_t pair = pairKey(mTable.position[c.first], mTable.position[c.second]);
        if (met.empty() || met.back() != pair) met.push_back(pair);
    }
    takeDate(met);
}

void FusionSeries::takeDate(const std::vector<std::uint64_t>& met) {
    Walk& walk = *mWalk;
    const std::size_t begin = walk.next;
    const std::size_t end = dateEnd(mTable, walk.ordered, begin);
    walk.next = end;
    walk.moments.take(mTable, walk.ordered.data() + begin, end - begin);
    const EventRule rule(mGapMs, mMinContacts, mFound);
    // Every moment of this date and the dates after comes at or after the date's first
    // instant: an event that ended more than the gap before it is over.
    const std::int64_t earliest = mTable.time[walk.ordered[begin]];
    std::vector<std::uint64_t> pairs = met;
    for (auto it = mOpen.begin(); it != mOpen.end();) {
        if (earliest - it->second.endMs > mGapMs) {
            rule.close(it->second);
            it = mOpen.erase(it);
            continue;
        }
        // An open pair with one individual absent today stays open untouched, for the gap to
        // bridge.
        if (walk.moments.bothPresent(it->second.first, it->second.second)) pairs.push_back(it->first);
        ++it;
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        // Checks for a stop once every 256 pairs.
        if ((k & 0xff) == 0xff && base::stopAsked(mStop)) base::failStopped();
        const auto first = static_cast<std::int32_t>(pairs[k] >> 32);
        const auto second = static_cast<std::int32_t>(pairs[k] & 0xffffffffu);
        const auto at = mOpen.find(pairs[k]);
        // Works on a copy of the pair's open event, or an empty one, and writes it back
        // afterwards.
        FusionEvent open = at == mOpen.end() ? FusionEvent() : at->second;
        walk.moments.forEachMoment(first, second, [&](const Moment& m) { rule.step(open, first, second, m); });
        // Stays in mOpen while open; erased when the date's moments closed it and none reopened
        // it.
        if (open.contacts > 0) {
            mOpen[pairs[k]] = open;
        } else if (at != mOpen.end()) {
            mOpen.erase(at);
        }
    }
    if (base::stopAsked(mStop)) base::failStopped();
}

FusionEvents FusionSeries::finish() {
    // The walk stops below INT32_MAX, so only records of that very code can remain afterwards.
    walkDatesBefore(std::numeric_limits<std::int32_t>::max());
    if (mWalk->next < mWalk->ordered.size()) takeDate({});  // the date of the greatest code
    const EventRule rule(mGapMs, mMinContacts, mFound);
    // Closed in order of the pair, so that the events of one pair keep their time order.
    std::vector<std::uint64_t> pairs;
    for (const auto& [pair, open] : mOpen) pairs.push_back(pair);
    std::sort(pairs.begin(), pairs.end());
    // mOpen is unordered, so its keys are sorted first to close in pair order.
    for (const std::uint64_t pair : pairs) rule.close(mOpen[pair]);
    mOpen.clear();
    orderEvents(mFound.events);
    // Moves the findings out; the series is spent after finish.
    return std::move(mFound);
}

FusionEvents fusionEventsOfPairs(const analysis::RecordTable& table, std::int32_t spatialThreshold,
                                 std::int64_t windowMs, std::int64_t gapMs, std::uint64_t minContacts,
                                 std::vector<std::pair<std::int32_t, std::int32_t>> metPairs,
                                 const base::StopRequested& stop) {
    std::sort(metPairs.begin(), metPairs.end());
    // Dedups the pairs so each pair's moments are gathered once.
    metPairs.erase(std::unique(metPairs.begin(), metPairs.end()), metPairs.end());
    /// A moment in the order the events take: by time, then date, then the date's pairing.
    struct Placed {
        std::int64_t atMs;
        std::int32_t date;
        std::uint32_t place;
        double distance;
        bool together;
    };
    std::vector<std::vector<Placed>> moments(metPairs.size());
    const std::vector<std::uint32_t> ordered = recordsByDateAndTime(table, stop);
    DateMoments date(table.individualCount(), spatialThreshold, windowMs);
    // Gathers, date by date, the moments of every met pair present on both sides; each pair's
    // moments are sorted by time afterwards, since dates need not follow instants.
    for (std::size_t begin = 0; begin < ordered.size();) {
        const std::size_t end = dateEnd(table, ordered, begin);
        date.take(table, ordered.data() + begin, end - begin);
        const std::int32_t code = table.date[ordered[begin]];
        for (std::size_t k = 0; k < metPairs.size(); ++k) {
            if ((k & 0xff) == 0xff && base::stopAsked(stop)) base::failStopped();
            const auto [first, second] = metPairs[k];
            if (!date.bothPresent(first, second)) continue;
            std::uint32_t place = 0;
            date.forEachMoment(first, second, [&](const Moment& m) {
                moments[k].push_back({m.atMs, code, place++, m.distance, m.together});
            });
        }
        begin = end;
    }
    FusionEvents found;
    const EventRule rule(gapMs, minContacts, found);
    for (std::size_t k = 0; k < metPairs.size(); ++k) {
        if (base::stopAsked(stop)) base::failStopped();
        std::vector<Placed>& pair = moments[k];
        std::sort(pair.begin(), pair.end(), [](const Placed& x, const Placed& y) {
            return std::tuple(x.atMs, x.date, x.place) < std::tuple(y.atMs, y.date, y.place);
        });
        FusionEvent open;
        for (const Placed& m : pair)
            rule.step(open, metPairs[k].first, metPairs[k].second, {m.atMs, m.distance, m.together});
        rule.close(open);
        // Frees a pair's moments once folded, so memory shrinks as pairs are done.
        std::vector<Placed>().swap(pair);
    }
    orderEvents(found.events);
    return found;
}

ContactOutputs contactFilesBeside(const std::filesystem::path& folder) {
    ContactOutputs outputs;
    outputs.contacts = folder / "Kelvo1_contacts.csv";
    outputs.fusions = folder / "Kelvo1_fusions.csv";
    return outputs;
}

// Only outputs with a path are planned.
void ContactFiles::planTargets(base::FileDoor& door) {
    if (!mOutputs.contacts.empty()) door.plan(mOutputs.contacts, "contact file");
    if (!mOutputs.fusions.empty()) door.plan(mOutputs.fusions, "fusion file");
}

namespace {

/// The line that tells which gap a run took when none was given.
std::string gapNotice(std::int64_t gapMs, std::int64_t medianMs, std::int64_t windowMs) {
    const std::string head = "Fusion gap " + durationText(gapMs) + ": ";
    // A median of 0 means no positive interval, and then the gap equals the window.
    if (medianMs == 0) {
        return head + "the time window, as no individual has two fixes at different instants on one date";
    }
    const std::string median =
        "the median interval of " + durationText(medianMs) + " between an individual's successive fixes of a date";
    // The window text is used only when the window exceeds three medians: median 20000 and window
    // 60000 give 60000 = 60000, so the three-times text.
    if (gapMs == windowMs && kFusionGapIntervals * medianMs < windowMs) {
        return head + "the time window, longer than three times " + median;
    }
    return head + "three times " + median;
}

/// The line that tells why the fusion file lists no event.
std::string noEventNotice(const FusionEvents& found, std::uint64_t minContacts) {
    // None found means no event closed at all, so no moment together.
    if (found.found == 0) {
        return "The fusion file lists no event: no two individuals were within the spatial threshold at a "
               "simultaneous pair of fixes";
    }
    return "The fusion file lists no event: the longest has " + std::to_string(found.mostContacts) +
           (found.mostContacts == 1 ? " moment" : " moments") + " together, fewer than the " +
           std::to_string(minContacts) + " asked for";
}

}  // namespace

ContactFindings findContacts(const analysis::RunTables& tables, const ContactSearch& search,
                             const std::function<void(const std::vector<analysis::Contact>&)>& eachDate,
                             const base::StopRequested& stopRequested) {
    if (!tables.rule.timed()) {
        base::fail(base::Cause::Internal, "contacts and fusions were asked for a run without a time window");
    }
    const analysis::RecordTable& records = tables.records;
    const std::int64_t window = tables.rule.windowMs;
    ContactFindings findings;
    std::int64_t gap = search.fusionGapMs;
    // A gap of zero or less means none given: it is derived from the median interval and a notice
    // tells which it took.
    if (search.fusions && gap <= 0) {
        const std::int64_t median = medianFixIntervalMs(records, stopRequested);
        gap = defaultFusionGap(median, window);
        findings.notices.push_back(gapNotice(gap, median, window));
    }
    // Where a date's instants may come before those of an earlier date, a pair's events
    // are found once every pair that met is known.
    std::optional<FusionSeries> series;
    // The streaming series is used only when dates follow instants; otherwise pairs are gathered
    // in met and their events found after the scan.
    if (search.fusions && datesFollowInstants(records)) {
        series.emplace(records, tables.spatialThreshold, window, gap, search.fusionMinContacts, stopRequested);
    }
    std::unordered_set<std::uint64_t> met;
    analysis::scanContacts(
        records, tables.spatialThreshold, tables.rule,
        [&](const std::vector<analysis::Contact>& date) {
            // The date's contact lines are written before its contacts reach the fusion search.
            if (eachDate) eachDate(date);
            if (series) {
                series->add(date);
            } else if (search.fusions) {
                for (const analysis::Contact& c : date) {
                    // The set keeps each pair once across all dates.
                    met.insert(pairKey(records.position[c.first], records.position[c.second]));
                }
            }
        },
        stopRequested);
    // Without fusions there are no events and no notices.
    if (!search.fusions) return findings;
    if (series) {
        findings.events = series->finish();
    } else {
        std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
        for (const std::uint64_t pair : met) {
            pairs.emplace_back(static_cast<std::int32_t>(pair >> 32), static_cast<std::int32_t>(pair & 0xffffffffu));
        }
        findings.events = fusionEventsOfPairs(records, tables.spatialThreshold, window, gap, search.fusionMinContacts,
                                              std::move(pairs), stopRequested);
    }
    if (findings.events.events.empty()) {
        findings.notices.push_back(noEventNotice(findings.events, search.fusionMinContacts));
    }
    return findings;
}

void ContactFiles::writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                              const analysis::StagedFiles& /*staged*/, const base::StopRequested& stopRequested) {
    // Cleared first, so an early return or failure keeps no notices from an earlier call.
    mNotices.clear();
    if (!mOutputs.any()) return;
    if (!tables.rule.timed()) {
        base::fail(base::Cause::Internal, "contacts and fusions were asked for a run without a time window");
    }
    // The contact file is opened and headed before the scan, so each date's lines can be streamed
    // as found.
    const base::TextSink contactSink = mOutputs.contacts.empty() ? base::TextSink() : openFile(mOutputs.contacts);
    if (contactSink) contactSink(kContactHeader);
    const ContactSearch search{!mOutputs.fusions.empty(), mOutputs.fusionGapMs, mOutputs.fusionMinContacts};
    std::function<void(const std::vector<analysis::Contact>&)> eachDate;
    if (contactSink) {
        eachDate = [&](const std::vector<analysis::Contact>& date) {
            writeContactLines(contactSink, tables.records, date, stopRequested);
        };
    }
    ContactFindings findings = findContacts(tables, search, eachDate, stopRequested);
    mNotices = std::move(findings.notices);
    if (!search.fusions) return;
    // The fusion file is opened only after the scan, when the events are known.
    const base::TextSink fusionSink = openFile(mOutputs.fusions);
    fusionSink(kFusionHeader);
    writeFusionLines(fusionSink, tables.records, findings.events.events, stopRequested);
}

}  // namespace kelvo::network
