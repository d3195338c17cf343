#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/input_reader.h"
#include "base/stop.h"
#include "network/contact_files.h"
#include "network/study_analysis.h"

namespace kelvo::network {

/// Texts one after the other, and where each ends.
class TextColumn {
public:
    void push_back(std::string_view text);
    std::size_t size() const { return mEnds.size(); }
    std::string_view operator[](std::size_t row) const;

private:
    std::string mChars;
    std::vector<std::size_t> mEnds;
};

/// How the values of a column stand in its file.
enum class ColumnKind {
    Whole,    ///< whole numbers
    Decimal,  ///< numbers written in the shortest text that reads back to their value
    Text,     ///< texts, as a CSV reader gives them back (unquoted)
    Instant,  ///< milliseconds since 1970, written as the instant in UTC (2016-11-01T02:30:54Z)
};

/// One column of a result file, each value as the file's text reads back: the decimals are
/// the values of their written texts (a percentage kept in single precision is the double
/// its text reads as), texts are without the quotes the file puts around some.
struct ResultColumn {
    std::string name;
    ColumnKind kind = ColumnKind::Whole;
    std::vector<std::int64_t> wholes;  ///< Whole and Instant
    std::vector<double> decimals;      ///< Decimal
    TextColumn texts;                  ///< Text
    /// Decimal: every value is written as a whole number ("3", not "3.5" or "1e+06"), so
    /// that a CSV reader that guesses the types takes the column for whole numbers.
    bool writtenWhole = true;

    std::size_t size() const;
};

/// The columns of one result file, in the file's order.
struct ResultTable {
    std::vector<ResultColumn> columns;
    std::size_t rows = 0;
};

/// The text of an Instant column's value, as the contact and fusion files write it.
std::string instantText(std::int64_t ms);

/// The columns of the edge file of an analysis ("Kelvo1_edges.csv"; see NetworkInputs).
ResultTable edgeColumns(const StudyAnalysis& analysis, const base::StopRequested& stop = {});
/// The columns of the node file ("Kelvo1_nodes.csv").
ResultTable nodeColumns(const StudyAnalysis& analysis, const base::StopRequested& stop = {});
/// The columns of the herd list ("Kelvo1_herds.csv").
ResultTable herdColumns(const StudyAnalysis& analysis);

/// A study analysed in memory with the tables of its files as columns: the result of
/// analyseStudy() and the columns of its edge file, node file, herd list and, when asked
/// for, contact and fusion files.
struct StudyTables {
    /// The analysis. With contacts, its contact and fusion texts are left empty: the
    /// contacts and events are held as columns only, and their texts are made from the
    /// columns when the files are written.
    StudyAnalysis analysis;
    ResultTable edges;
    ResultTable nodes;
    ResultTable herds;
    /// The contacts and events when asked for, until taken (takeContactTables()).
    std::optional<ResultTable> contacts;
    std::optional<ResultTable> fusions;
    /// How the contacts were searched, when they were asked for.
    std::optional<ContactSearch> contactSearch;
    /// Serialises writeStudyTables() and takeContactTables(), which touch the contacts.
    std::mutex writing;
};

/// The contact and fusion tables, moved out of `tables`, so that a caller that turns them
/// into its own arrays does not hold them twice; none when they were not asked for or were
/// taken already. writeStudyTables() scans the contacts again for their files once taken.
std::optional<std::pair<ResultTable, ResultTable>> takeContactTables(StudyTables& tables);

/// analyseStudy() with the tables of its files as columns. The faults, notices and values
/// are analyseStudy()'s; the contacts are scanned once, for the columns only.
std::shared_ptr<StudyTables> analyseStudyTables(std::shared_ptr<const analysis::RecordTable> records,
                                                const StudyOptions& options,
                                                const analysis::ScanProgress& progress = {},
                                                const base::StopRequested& stop = {});

/// The text of the contact file and of the fusion file, made from their columns.
std::string contactText(const ResultTable& contacts);
std::string fusionText(const ResultTable& fusions);

/// writeStudyFiles() of the tables' analysis into `folder` under the usual names, the
/// contact and fusion files made from their columns, or, once those were taken, from the
/// contacts scanned again.
void writeStudyTables(StudyTables& tables, const std::filesystem::path& folder, bool replace,
                      const base::StopRequested& stop = {});

}  // namespace kelvo::network
