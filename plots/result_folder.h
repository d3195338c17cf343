#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace kelvo::plots {

/// A result folder that cannot be read: the text names the file, the line and the text
/// at fault, or the system's error text.
class ReadError : public base::Error {
public:
    explicit ReadError(std::string detail) : base::Error(base::Cause::InputMalformed, std::move(detail)) {}
};

/// One line of "HERDS.csv"; positions are 0-based places in the list of individuals.
struct HerdLine {
    bool member = false;
    std::size_t templatePosition = 0;
    std::size_t individual = 0;
    double percent = 0;
};

/// One pair of the edge file (positions 0-based, a < b).
struct EdgeRow {
    std::size_t a = 0;
    std::size_t b = 0;
    std::int32_t fixPairs = 0;
    std::int32_t datesTogether = 0;
    std::int32_t datesBoth = 0;
    std::int32_t datesOnlyA = 0;
    std::int32_t datesOnlyB = 0;
    double sri = 0;
    double hwi = 0;
};

/// What the run's record "Kelvo1_run.json" tells of the run, or, for results of a version
/// that wrote none, the last record of "Kelvo1.log"; a missing item stays empty.
struct RunFacts {
    /// Whether the facts come from the run's record rather than its log.
    bool fromRecord = false;
    std::string inputPath;
    std::optional<std::uint64_t> inputBytes;  ///< from the record
    std::string inputSha256;                  ///< from the record
    std::string decimalSeparator;             ///< from the record: how the input's numbers were read
    std::optional<std::int64_t> dates;        ///< from the record
    std::string temporalText;
    std::string spatialText;
    std::optional<std::int32_t> spatialThreshold;  ///< the text as the run read it
    std::string timeWindowText;                    ///< "20m"; empty when the run had no time window
    std::string completedText;                     ///< "02:43:37 on 12/13/26"
    std::optional<std::int64_t> records;
    std::optional<std::int64_t> templateCount;
};

/// The network files of a run, when they are there.
struct NetworkData {
    std::vector<EdgeRow> edges;                                ///< in file order
    std::vector<std::int32_t> fixes;                           ///< per individual, from the node file
    std::vector<std::int32_t> dates;                           ///< per individual, from the node file
    std::unordered_map<std::uint64_t, std::size_t> edgeIndex;  ///< pairKey(a, b) -> edges
    bool hasNodes = false;

    /// The edge of a pair, in either order; none when the pair was never together.
    const EdgeRow* edge(std::size_t a, std::size_t b) const;
};

inline std::uint64_t pairKey(std::size_t a, std::size_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

/// The results of one completed run, read back from its files. count(a, b) is the cell of
/// column a and line b of "Kelvo1.csv", percent(a, b) is a's percentage with b (column a,
/// line b of "PERCENT.csv"); the cells are kept line by line, as the files hold them.
struct ResultData {
    std::filesystem::path folder;
    std::vector<std::int32_t> ids;
    std::unordered_map<std::int32_t, std::size_t> positions;  ///< ID -> place in `ids`
    /// From the node file, else from the names file "<input stem>_ids.csv" beside the
    /// run's input, else the IDs.
    std::vector<std::string> names;
    std::vector<std::int32_t> counts;
    std::vector<float> percents;
    std::vector<HerdLine> herdLines;              ///< the "Yes" lines of "HERDS.csv"
    std::vector<std::size_t> templates;           ///< in the order of the herd file
    std::vector<std::vector<std::size_t>> herds;  ///< per template, its members in list order
    RunFacts facts;
    std::optional<NetworkData> network;
    /// Why network files found beside the results were left unread, when they were.
    std::string networkNote;
    /// The names file beside the run's input that gave the names, when one did.
    std::filesystem::path namesFile;
    /// Why the names file beside the run's input was left unread, when it was.
    std::string namesNote;

    std::size_t size() const { return ids.size(); }
    std::int32_t count(std::size_t a, std::size_t b) const { return counts[b * ids.size() + a]; }
    float percent(std::size_t a, std::size_t b) const { return percents[b * ids.size() + a]; }
    /// Line b of "PERCENT.csv": everyone's percentage with b.
    const float* percentLine(std::size_t b) const { return percents.data() + b * ids.size(); }
    /// Pairs a < b whose count is above 0.
    std::int64_t pairsTogether() const;
    /// The position of an ID in the list; none when it is not there.
    std::optional<std::size_t> position(std::int32_t id) const;
};

/// Where the files of a result set are: the four result files and the run log in
/// `folder`; the edge and node files at the given paths, or, when these are empty and
/// `networkBeside` is set, under their fixed names in `folder` when present there.
struct ResultPaths {
    std::filesystem::path folder;
    std::filesystem::path edges;
    std::filesystem::path nodes;
    bool networkBeside = true;
};

/// Reads the result files (the matrix files in the layout their writer gives, any line
/// end; of "SIMILAR.csv", which no view draws, only the header is checked to be of the
/// same individuals) and, when present, the run log and the edge and node files. Throws
/// ReadError.
ResultData readResultFolder(const ResultPaths& paths);
inline ResultData readResultFolder(const std::filesystem::path& folder) {
    return readResultFolder({folder, {}, {}, true});
}

/// A file of a run and its size in bytes.
struct FileSize {
    std::filesystem::path path;
    std::uintmax_t bytes = 0;
};

/// The files of the run in `folder` larger than `limit` bytes, in the order a run writes
/// them: the four result files, then the network, contact and fusion files under their
/// fixed names there.
std::vector<FileSize> filesLargerThan(const std::filesystem::path& folder, std::uintmax_t limit);

/// The distinct dates of an input file, read as a run reads it; none when it cannot be read.
std::optional<std::size_t> countInputDates(const std::filesystem::path& input);

}  // namespace kelvo::plots
