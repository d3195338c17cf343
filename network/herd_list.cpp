/*
 * Writes the herd list as CSV, one row per distinct herd. Each row holds the herd's 1-based
 * number, its member count, its template ids and member ids joined by ";", and the members' shown
 * names. HerdListFile is driven in order: planTargets registers the output and guards the names
 * file, and beforeScan reads the optional names file and adds no scan observer. writeFiles then
 * computes the distinct herds from the run tables and writes the text.
 */
#include "network/herd_list.h"

#include "base/file_door.h"
#include "base/text_items.h"

namespace kelvo::network {

namespace {

/// A name as one item of the ";"-separated list of names: a name holding ";" or a double
/// quote is enclosed in double quotes, its quotes doubled, so that the list splits into
/// exactly one name per member (a CSV reader with ";" as the separator reads it).
std::string listedName(const std::string& name) {
    // Plain names pass unchanged. Otherwise, a name such as a"b;c becomes "a""b;c", which splits
    // back into one item.
    if (name.find_first_of(";\"") == std::string::npos) return name;
    std::string quoted = "\"";
    for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

}  // namespace

std::vector<HerdRow> herdRows(const std::vector<analysis::Individual>& individuals,
                              const std::vector<analysis::DistinctHerd>& herds, const NameTable& names) {
    const std::vector<std::string> shown = individualNames(individuals, names);
    const auto idOf = [&](std::int32_t position) {
        // Positions are 1-based, so position p is individuals[p - 1]; shown names are indexed the
        // same way below.
        return std::to_string(individuals[static_cast<std::size_t>(position) - 1].id);
    };
    std::vector<HerdRow> rows;
    rows.reserve(herds.size());
    for (std::size_t h = 0; h < herds.size(); ++h) {
        const analysis::DistinctHerd& herd = herds[h];
        HerdRow& row = rows.emplace_back();
        row.herd = h + 1;
        row.size = herd.members.size();
        // The first item gets no leading separator, and a herd without templates leaves the column
        // empty.
        for (const std::int32_t t : herd.templates) row.templates += (row.templates.empty() ? "" : ";") + idOf(t);
        for (std::size_t k = 0; k < herd.members.size(); ++k) {
            row.members += (k == 0 ? "" : ";") + idOf(herd.members[k]);
            row.names += (k == 0 ? "" : ";") + listedName(shown[static_cast<std::size_t>(herd.members[k]) - 1]);
        }
    }
    return rows;
}

std::string herdListText(const std::vector<analysis::Individual>& individuals,
                         const std::vector<analysis::DistinctHerd>& herds, const NameTable& names) {
    std::string out = "herd,size,templates,members,names\n";
    for (const HerdRow& row : herdRows(individuals, herds, names)) {
        // Only the names column goes through csvItem. The other columns hold integer ids from
        // to_string joined by semicolons, so they contain no comma.
        out += std::to_string(row.herd) + ',' + std::to_string(row.size) + ',' + row.templates + ',' + row.members +
               ',' + base::csvItem(row.names) + '\n';
    }
    return out;
}

void HerdListFile::planTargets(base::FileDoor& door) {
    door.protectInput(mNamesFile, "names file");
    door.plan(mPath, "herd list");
}

analysis::ScanObserver* HerdListFile::beforeScan(const analysis::RecordTable&,
                                                 const base::StopRequested& stopRequested) {
    // With no names file, mNames keeps its default table.
    if (!mNamesFile.empty()) mNames = readNamesFile(mNamesFile, stopRequested);
    return nullptr;
}

void HerdListFile::writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                              const analysis::StagedFiles&, const base::StopRequested& stopRequested) {
    mHerds = analysis::distinctHerds(tables.individuals.size(), tables.similarity, tables.frequency, tables.templates,
                                     tables.temporalThreshold, stopRequested);
    const base::TextSink sink = openFile(mPath);
    sink(herdListText(tables.individuals, mHerds, mNames));
}

}  // namespace kelvo::network
