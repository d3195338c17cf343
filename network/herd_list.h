#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/herd_grouping.h"
#include "analysis/run_observer.h"
#include "network/network_files.h"

namespace kelvo::network {

/// The herd list's name beside the result files, where the packages write it.
inline constexpr std::string_view kHerdListFileName = "Kelvo1_herds.csv";

/// One line of the herd list, in the order of its columns, its texts before quoting.
struct HerdRow {
    std::size_t herd = 0;
    std::size_t size = 0;
    std::string templates;
    std::string members;
    std::string names;
};

/// The lines of the herd list (see herdListText).
std::vector<HerdRow> herdRows(const std::vector<analysis::Individual>& individuals,
                              const std::vector<analysis::DistinctHerd>& herds, const NameTable& names);

/// The herd list: each distinct herd of the run once (HERDS.csv lists a herd again under
/// each of its templates), in the order of its first template:
///
///   herd,size,templates,members,names
///
///   herd       1, 2, ... in that order
///   size       its members
///   templates  the IDs of the templates whose herds it is, separated by ";"
///   members    the IDs of its members in the order of the individuals, separated by ";"
///   names      their names (from the names file, else the IDs), in the same order,
///              separated by ";"; a name holding ";" or a double quote is enclosed in
///              double quotes with its quotes doubled
///
/// UTF-8 with LF line ends; an item holding a comma, a double quote or blanks at either
/// end is enclosed in double quotes.
std::string herdListText(const std::vector<analysis::Individual>& individuals,
                         const std::vector<analysis::DistinctHerd>& herds, const NameTable& names);

/// The herd list of a run, written once the run's tables are complete and put in place
/// with its result files; `namesFile` (when not empty) gives the names.
class HerdListFile final : public analysis::RunObserver {
public:
    HerdListFile(std::filesystem::path path, std::filesystem::path namesFile)
        : mPath(std::move(path)), mNamesFile(std::move(namesFile)) {}
    /// The herd list named from `names` rather than a names file.
    HerdListFile(std::filesystem::path path, NameTable names) : mPath(std::move(path)), mNames(std::move(names)) {}

    /// The herds of the list, once it is written.
    std::vector<analysis::DistinctHerd> takeHerds() { return std::move(mHerds); }

    void planTargets(base::FileDoor& door) override;
    analysis::ScanObserver* beforeScan(const analysis::RecordTable& records,
                                       const base::StopRequested& stopRequested) override;
    void writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                    const analysis::StagedFiles& staged, const base::StopRequested& stopRequested) override;

private:
    std::filesystem::path mPath;
    std::filesystem::path mNamesFile;
    NameTable mNames;
    std::vector<analysis::DistinctHerd> mHerds;
};

}  // namespace kelvo::network
