#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/contact_scan.h"
#include "analysis/run_observer.h"
#include "base/stop.h"

namespace kelvo::network {

/// The contacts and fission-fusion events asked for; a path left empty is not written.
struct ContactOutputs {
    std::filesystem::path contacts;
    std::filesystem::path fusions;
    /// Contacts of a pair at most this far apart in time are one event; 0: four times
    /// the run's time window.
    std::int64_t fusionGapMs = 0;
    /// Events of fewer contacts are left out.
    std::uint64_t fusionMinContacts = 1;

    bool any() const { return !contacts.empty() || !fusions.empty(); }
};

/// The contact and fusion files under their fixed names in `folder`, beside the network
/// files there ("Kelvo1_contacts.csv", "Kelvo1_fusions.csv"), with the default gap and
/// least count of contacts.
ContactOutputs contactFilesBeside(const std::filesystem::path& folder);

/// One fission-fusion event of a pair: a maximal series of its contacts in time order,
/// each at most the gap after the one before. A contact's time is the later of its two
/// instants. Positions are 1..U, first < second.
struct FusionEvent {
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::uint64_t contacts = 0;
    double minDistance = 0;
    double distanceSum = 0;
};

/// Finds the fission-fusion events of contacts handed on in batches, each batch's
/// contacts no earlier than those of the batches before it (or all in one batch). Keeps
/// an open event for each pair that met lately, and the events found, never the contacts.
class FusionSeries {
public:
    FusionSeries(const analysis::RecordTable& table, std::int64_t gapMs, std::uint64_t minContacts);

    void add(const std::vector<analysis::Contact>& contacts, const base::StopRequested& stop = {});
    /// The events in order of their start, then of the pair.
    std::vector<FusionEvent> finish();

private:
    std::int64_t timeOf(const analysis::Contact& c) const;
    void close(const FusionEvent& event);
    void closeEndedBefore(std::int64_t earliestToCome);

    const analysis::RecordTable& mTable;
    std::int64_t mGapMs;
    std::uint64_t mMinContacts;
    std::unordered_map<std::uint64_t, FusionEvent> mOpen;  ///< by pair of positions
    std::size_t mOpenAfterPruning = 0;
    std::vector<FusionEvent> mEvents;
};

/// The events of the contacts of a pair, one pair after the other; `contacts` are the
/// pair's contacts as the table gives them, sorted here.
std::vector<FusionEvent> fusionEvents(const analysis::RecordTable& table, std::vector<analysis::Contact> contacts,
                                      std::int64_t gapMs, std::uint64_t minContacts);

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

private:
    ContactOutputs mOutputs;
};

}  // namespace kelvo::network
