#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/matrix.h"
#include "analysis/similarity_matrix.h"
#include "base/stop.h"
#include "base/text_sink.h"
#include "network/dyad_counts.h"
#include "network/interaction_indices.h"

namespace kelvo::base {
class FileDoor;
}  // namespace kelvo::base

namespace kelvo::network {

/// Network files a run may also write, each only when its path is set. They are put in
/// place together with the result files.
struct NetworkOutputs {
    std::filesystem::path edges;    ///< one line per pair of individuals with its dyad counts and indices
    std::filesystem::path nodes;    ///< one line per individual
    std::filesystem::path graphml;  ///< the association network as an undirected GraphML graph
    std::filesystem::path names;    ///< a CSV of ID and name to read; without it names repeat the IDs
    bool allPairs = false;          ///< every pair in the edge file, not only those ever together

    bool any() const;
};

/// A network file a run may write, described once for every front end: where its path
/// is kept, its short name ("edges"), what messages call it, and its name beside the
/// results when the window writes it.
struct NetworkFileKind {
    std::filesystem::path NetworkOutputs::*path;
    std::string_view key;
    std::string_view what;
    std::string_view besideName;
};

/// The edge list, the node list and the GraphML graph, in the order they are written.
std::span<const NetworkFileKind> networkFileKinds();

/// The network files: the association network of a run for R, Python and Gephi.
///
/// Edge file (CSV), one line per pair a < b in the order of the individuals (by a, then
/// by b), for the pairs seen together on at least one date, or for every pair:
///
///   ID1,ID2,name1,name2,fix_pairs,dates_together,dates_both,dates_only1,dates_only2,sri,hwi,
///   percent_1_with_2,percent_2_with_1
///
///   fix_pairs         counts(a, b), the pair's cell in "Kelvo1.csv"
///   dates_together    x: dates on which a fix of 1 and a fix of 2 lie within the spatial threshold
///   dates_both        x + yAB: dates on which both have a fix
///   dates_only1       yA: dates on which 1 has a fix and 2 has none
///   dates_only2       yB: the reverse
///   sri, hwi          the simple ratio and half-weight indices of dyadIndices()
///   percent_1_with_2  the percentage of 1's own count spent with 2, the cell of column 1 and
///                     line 2 of "PERCENT.csv", not cut to one decimal: 0 when 1 does not
///                     qualify (see qualifyingIndividuals)
///   percent_2_with_1  the same for 2 with 1: column 2, line 1
///
/// A run with a time window adds two columns, ",prox,ca": the pair's dyadic interaction
/// indices (see interactionIndices).
///
/// Node file (CSV), one line per individual in list order:
///
///   ID,name,fixes,dates,association_frequency,template,herds,degree,strength
///
///   fixes, dates           the individual's fixes, and the dates with at least one of them
///   association_frequency  the ones of its similarity pattern (the column's in "SIMILAR.csv")
///   template               1 for a template, 0 otherwise
///   herds                  the IDs of the templates whose herd it belongs to (a "Yes" line
///                          of "HERDS.csv"), in template order, separated by ";"; empty for none
///   degree                 the individuals it was together with on at least one date (its
///                          edges in the network of the simple ratio index)
///   strength               the sum of its simple ratio indices with all others
///
/// GraphML file: an undirected graph with a node per individual (node id: the ID) and an
/// edge per pair seen together on at least one date, whatever `allPairs` says; nodes and
/// edges carry the columns of the two CSV files as typed attributes (int, double, string,
/// and boolean for template).
///
/// All three files are UTF-8 with LF line ends. Whole numbers are written exactly; the
/// indices and percentages in the shortest text that reads back to the same value (the
/// percentages are kept in single precision, as for "PERCENT.csv"). Names holding a comma,
/// a double quote or blanks at either end are enclosed in double quotes in the CSV files,
/// inner quotes doubled.

/// The columns of the edge file, in order; the GraphML edges' attributes bear the same names.
enum class EdgeColumn : std::size_t {
    Id1,
    Id2,
    Name1,
    Name2,
    FixPairs,
    DatesTogether,
    DatesBoth,
    DatesOnly1,
    DatesOnly2,
    Sri,
    Hwi,
    Percent1With2,
    Percent2With1
};
inline constexpr std::array<std::string_view, 13> kEdgeColumns = {
    "ID1",         "ID2",         "name1", "name2", "fix_pairs",        "dates_together",  "dates_both",
    "dates_only1", "dates_only2", "sri",   "hwi",   "percent_1_with_2", "percent_2_with_1"};

/// The columns after those of kEdgeColumns in the edge file, and the GraphML edges'
/// attributes, of a run with a time window: the dyadic interaction indices (see
/// interactionIndices).
inline constexpr std::array<std::string_view, 2> kInteractionColumns = {"prox", "ca"};

/// The columns of the node file, in order; the GraphML nodes' attributes bear the same names.
enum class NodeColumn : std::size_t { Id, Name, Fixes, Dates, AssociationFrequency, Template, Herds, Degree, Strength };
inline constexpr std::array<std::string_view, 9> kNodeColumns = {
    "ID", "name", "fixes", "dates", "association_frequency", "template", "herds", "degree", "strength"};

constexpr std::string_view columnName(EdgeColumn column) { return kEdgeColumns[static_cast<std::size_t>(column)]; }
constexpr std::string_view columnName(NodeColumn column) { return kNodeColumns[static_cast<std::size_t>(column)]; }

/// Names of the individuals by ID.
using NameTable = std::unordered_map<std::int32_t, std::string>;

/// What the network files are made from: the tables of a completed run, positions 1..U.
struct NetworkInputs {
    const std::vector<analysis::Individual>& individuals;
    const analysis::CountMatrix& counts;
    const std::vector<std::uint8_t>& qualifies;  ///< analysis::qualifyingIndividuals(counts)
    const DyadCounts& dyads;
    const analysis::SimilarityMatrix& similarity;
    const std::vector<std::int32_t>& frequency;  ///< analysis::associationFrequencies(similarity)
    const std::vector<std::int32_t>& templates;  ///< analysis::findTemplates(frequency)
    std::int32_t temporalThreshold;
    const NameTable& names;  ///< readNamesFile(), or empty
    /// Under a time window, the counts of the interaction indices; none without one.
    const InteractionCounts* interactions = nullptr;
};

/// One line of the edge file: the pair first < second (positions 1..U) and its values,
/// in the order of the file's columns.
struct EdgeRow {
    std::size_t first = 0;
    std::size_t second = 0;
    std::int32_t fixPairs = 0;
    DyadIndices dyad;  ///< dates_together is x, dates_both x + yAB, dates_only1 yA, dates_only2 yB
    float percent12 = 0;
    float percent21 = 0;
    /// Under a time window, the interaction indices (prox, ca).
    InteractionIndices interaction;
};

/// Whether the pair a < b is together on at least one date, so that the edge file and the
/// GraphML graph list it whatever `allPairs` says.
bool pairTogether(const NetworkInputs& inputs, std::size_t a, std::size_t b);

/// The values of the edge line of the pair a < b.
EdgeRow edgeRow(const NetworkInputs& inputs, std::size_t a, std::size_t b);

/// One line of the node file, in the order of its columns.
struct NodeRow {
    std::int32_t id = 0;
    std::string name;  ///< as the file holds it before quoting
    std::int32_t fixes = 0;
    std::int32_t dates = 0;
    std::int32_t associationFrequency = 0;
    bool isTemplate = false;
    std::string herds;  ///< the templates' IDs separated by ";"
    std::int32_t degree = 0;
    double strength = 0;
};

/// The lines of the node file, one per individual in list order.
std::vector<NodeRow> nodeRows(const NetworkInputs& inputs, const base::StopRequested& stopRequested = {});

/// The names of a study's individuals in list order: the name from `names`, or the ID
/// written out when it has none.
std::vector<std::string> individualNames(const std::vector<analysis::Individual>& individuals, const NameTable& names);

/// Reads a names file: a CSV text with a header line, then one line per individual with
/// its ID and its name. The IDs are in the column headed ID (in any letter case, in any
/// place), else in the first column; the names in the column headed name, else in the first
/// other column; further items are ignored. So the "_ids.csv" files of the telemetry import
/// (ID,name,tag,fixes,first,last) and an ID map such as "original_id,ID" are read as they are.
/// Items may be enclosed in double quotes (a doubled quote inside stands for one); blanks
/// around unquoted items are dropped; lines may end with CR LF, LF or CR; blank lines are
/// skipped; a UTF-8 byte order mark is skipped. An ID is a whole number, read as in the
/// input file; an empty name leaves the individual unnamed. An ID given twice with two
/// different names, a name that is not UTF-8 text or holds a control character, a line
/// of fewer than two items and a first line that starts with a number (no header) are
/// faults.
///
/// Fails with Cause::InputMissing when the file cannot be read and with
/// Cause::InputMalformed, naming the file, line, field and text, for a fault in it.
/// The run reads it before the pair scan, so that a faulty names file ends it at once.
NameTable readNamesFile(const std::filesystem::path& path, const base::StopRequested& stopRequested = {});
/// The same for a text; `source` names it in error texts.
NameTable readNamesText(std::string_view text, const std::string& source);

/// Names the network files to `door` and protects the names file from being one of them.
void planNetworkTargets(base::FileDoor& door, const NetworkOutputs& outputs);

/// The one call a run makes: for each file `outputs` names (edges, nodes, GraphML, in
/// that order), `openFile(path)` opens where the file's text should go and gives the sink
/// to it. The texts are made on threads of their own and handed to their sinks piece by
/// piece, in order, on the calling thread, which also asks `stopRequested`.
void writeNetworkFiles(const NetworkOutputs& outputs, const NetworkInputs& inputs,
                       const std::function<base::TextSink(const std::filesystem::path&)>& openFile,
                       const base::StopRequested& stopRequested = {});

/// The fixed names the window gives the network files in the working folder, and the end
/// of the names file it looks for beside the input ("fixes.csv": "fixes_ids.csv").
inline constexpr std::string_view kEdgeFileName = "Kelvo1_edges.csv";
inline constexpr std::string_view kNodeFileName = "Kelvo1_nodes.csv";
inline constexpr std::string_view kGraphmlFileName = "Kelvo1.graphml";
inline constexpr std::string_view kNamesFileSuffix = "_ids.csv";

/// The three network files under their fixed names in `folder`, and the names file
/// "<stem of input>_ids.csv" beside `input` when there is a regular file of that name.
NetworkOutputs networkFilesBeside(const std::filesystem::path& folder, const std::filesystem::path& input);

}  // namespace kelvo::network
