#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/contact_scan.h"
#include "analysis/run_observer.h"
#include "base/stop.h"

namespace kelvo::network {

/// The contacts and fission-fusion events asked for; a path left empty is not written.
struct ContactOutputs {
    std::filesystem::path contacts;
    std::filesystem::path fusions;
    /// The longest time between two moments together of one event while the pair is not
    /// seen apart; 0: the study's own (defaultFusionGap).
    std::int64_t fusionGapMs = 0;
    /// Events of fewer moments together are left out.
    std::uint64_t fusionMinContacts = 1;

    bool any() const { return !contacts.empty() || !fusions.empty(); }
};

/// The contact and fusion files under their fixed names in `folder`, beside the network
/// files there ("Kelvo1_contacts.csv", "Kelvo1_fusions.csv"), with the default gap and
/// least count of contacts.
ContactOutputs contactFilesBeside(const std::filesystem::path& folder);

/// The gap of events typed as --fusion-gap takes it ("130m", "90s", "2h"), in
/// milliseconds; an empty text gives 0, the study's own. Any other text fails with
/// Cause::BadThreshold, saying what is wrong with it.
std::int64_t fusionGapFromText(std::string_view text);

/// The multiple of the typical interval between fixes that the default gap is.
inline constexpr std::int64_t kFusionGapIntervals = 3;

/// The median interval between successive fixes of one individual within one date, over
/// every individual and date of a timed study (intervals of zero, fixes repeated at one
/// instant, left out; of an even number of intervals the lower middle one); 0 when no
/// individual has two fixes at different instants on a date.
std::int64_t medianFixIntervalMs(const analysis::RecordTable& table, const base::StopRequested& stop = {});

/// The gap of events when none is given: kFusionGapIntervals times the median interval
/// between fixes, so that two missed fixes in a row do not end an event; never less than
/// the time window.
std::int64_t defaultFusionGap(std::int64_t medianIntervalMs, std::int64_t windowMs);

/// One fission-fusion event of a pair (Aureli et al. 2008, Current Anthropology), made of
/// its moments: its simultaneous fixes, the fixes of its two individuals of one date paired
/// one to one within the time window (pairSimultaneousFixes). A moment is together when
/// its two fixes lie within the spatial threshold, apart otherwise; its time is the later
/// of its two instants. An event starts at a moment together, takes each following moment
/// together, and ends at the last before the pair is seen apart (a moment apart) or before
/// a moment together more than the gap later: the gap only bridges time without a
/// simultaneous fix of the two, when one of them was not fixed. Positions are 1..U, first < second.
struct FusionEvent {
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::uint64_t contacts = 0;  ///< moments together
    double minDistance = 0;
    double distanceSum = 0;
};

/// The events of a study in order of their start, then of the pair (events of a pair
/// starting at one instant in their time order), with what the least count left out.
struct FusionEvents {
    std::vector<FusionEvent> events;
    std::uint64_t found = 0;         ///< events of any count of moments together
    std::uint64_t mostContacts = 0;  ///< the most moments together of one of them
};

/// Finds the fission-fusion events of a study whose dates follow its instants (every
/// date's instants no earlier than those of the dates before), from its contacts handed on
/// date after date as scanContacts gives them. Only the pairs that met on a date, and those
/// with an event still open then, have their moments of the date found; the series keeps
/// the open events and the events found, never the contacts or the moments.
class FusionSeries {
public:
    FusionSeries(const analysis::RecordTable& table, std::int32_t spatialThreshold, std::int64_t windowMs,
                 std::int64_t gapMs, std::uint64_t minContacts, const base::StopRequested& stop = {});
    ~FusionSeries();

    /// The contacts of one date, dates in increasing code; the dates between without
    /// contacts are walked too.
    void add(const std::vector<analysis::Contact>& dateContacts);
    /// The events, once every date is walked.
    FusionEvents finish();

private:
    struct Walk;
    void walkDatesBefore(std::int32_t date);
    void takeDate(const std::vector<std::uint64_t>& met);

    const analysis::RecordTable& mTable;
    std::int64_t mGapMs;
    std::uint64_t mMinContacts;
    base::StopRequested mStop;
    std::unique_ptr<Walk> mWalk;
    std::unordered_map<std::uint64_t, FusionEvent> mOpen;  ///< by pair of positions
    FusionEvents mFound;
};

/// The events of a study whatever the order of its dates: the moments of the pairs in
/// `metPairs` (first and second position, the pairs with a contact), of every date, are
/// put in time order (moments at one time in order of date, then of the date's pairing).
/// Gives what FusionSeries gives where dates follow instants.
FusionEvents fusionEventsOfPairs(const analysis::RecordTable& table, std::int32_t spatialThreshold,
                                 std::int64_t windowMs, std::int64_t gapMs, std::uint64_t minContacts,
                                 std::vector<std::pair<std::int32_t, std::int32_t>> metPairs,
                                 const base::StopRequested& stop = {});

/// Whether every date's instants come no earlier than those of the dates before it, as
/// when the dates are the local dates of the instants.
bool datesFollowInstants(const analysis::RecordTable& table);

/// One line of the contact file, in the order of its columns: a fix of ID1 and a fix of
/// ID2 of one date within the time window and the spatial threshold.
struct ContactRow {
    std::int32_t id1 = 0;
    std::int32_t id2 = 0;
    std::int32_t date = 0;
    std::int64_t time1Ms = 0;  ///< written as the instant in UTC
    std::int64_t time2Ms = 0;
    double distance = 0;
};

ContactRow contactRow(const analysis::RecordTable& table, const analysis::Contact& contact);
/// Appends the line of the contact file of `row`.
void appendContactLine(std::string& out, const ContactRow& row);

/// One line of the fusion file, in the order of its columns.
struct FusionRow {
    std::int32_t id1 = 0;
    std::int32_t id2 = 0;
    std::int64_t startMs = 0;  ///< written as the instant in UTC
    std::int64_t endMs = 0;
    double durationS = 0;
    std::uint64_t contacts = 0;
    double minDistance = 0;
    double meanDistance = 0;
};

FusionRow fusionRow(const analysis::RecordTable& table, const FusionEvent& event);
/// Appends the line of the fusion file of `row`.
void appendFusionLine(std::string& out, const FusionRow& row);

/// What the contacts of a run are searched with.
struct ContactSearch {
    bool fusions = false;  ///< also the fission-fusion events
    /// The events' gap; 0: the study's own (defaultFusionGap).
    std::int64_t fusionGapMs = 0;
    std::uint64_t fusionMinContacts = 1;
};

/// The fission-fusion events of a run, and what a run tells of the fusion file, a line
/// each: the gap taken when none was given, and why the file lists no event when it
/// lists none.
struct ContactFindings {
    FusionEvents events;
    std::vector<std::string> notices;
};

/// Scans the contacts of a run with a time window, handing each date's contacts to
/// `eachDate` (when set) in order, and finds the events when `search.fusions` asks for them.
ContactFindings findContacts(const analysis::RunTables& tables, const ContactSearch& search,
                             const std::function<void(const std::vector<analysis::Contact>&)>& eachDate,
                             const base::StopRequested& stopRequested = {});

inline constexpr std::string_view kContactHeader = "ID1,ID2,date,time1,time2,distance\n";
inline constexpr std::string_view kFusionHeader = "ID1,ID2,start,end,duration_s,contacts,min_distance,mean_distance\n";

/// The contacts and events of a run with a time window, written once the run's tables
/// are complete and put in place with its result files.
class ContactFiles final : public analysis::RunObserver {
public:
    explicit ContactFiles(ContactOutputs outputs) : mOutputs(std::move(outputs)) {}

    void planTargets(base::FileDoor& door) override;
    analysis::ScanObserver* beforeScan(const analysis::RecordTable&, const base::StopRequested&) override {
        return nullptr;
    }
    void writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                    const analysis::StagedFiles& staged, const base::StopRequested& stopRequested) override;

    /// Once the files are written, what a run tells of the fusion file, a line each: the
    /// gap taken when none was given, and why the file lists no event when it lists none.
    const std::vector<std::string>& notices() const { return mNotices; }

private:
    ContactOutputs mOutputs;
    std::vector<std::string> mNotices;
};

}  // namespace kelvo::network
