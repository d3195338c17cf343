#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/matrix.h"

namespace kelvo::analysis {

/// The machine-readable record a run writes beside its run log, put in place with its
/// result files.
inline constexpr std::string_view kRunRecordFile = "Kelvo1_run.json";
/// The layout of the record; a reader refuses a later one.
inline constexpr int kRunRecordVersion = 1;

/// A value as the run used it: none, a switch, a whole number, a number or a text.
using RecordedValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

/// One parameter of a run: as the user typed it (none when it has no text of its own) and
/// as the run used it.
struct RecordedParameter {
    std::string name;
    std::optional<std::string> typed;
    RecordedValue used;
};

/// One file a run wrote, by the path it was written to, its size and its SHA-256.
struct RecordedFile {
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;
};

/// What a run did, in enough detail to cite it and to check its files against it.
struct RunRecord {
    std::string version;
    /// The input as the run log names it ("-": standard input), and what it held.
    std::string inputPath;
    std::uint64_t inputBytes = 0;
    std::string inputSha256;
    std::vector<RecordedParameter> parameters;
    std::uint64_t fixes = 0;
    std::uint64_t individuals = 0;
    std::uint64_t dates = 0;
    std::uint64_t pairs = 0;          ///< pairs of distinct individuals
    std::uint64_t pairsTogether = 0;  ///< of them, those with a count above 0
    std::uint64_t templates = 0;
    std::string started;  ///< UTC, "2026-12-14T10:03:07Z"
    std::string ended;
    std::string endedText;            ///< as the run log gives it: "10:03:09 on 12/14/26"
    std::vector<RecordedFile> files;  ///< in the order they were written

    /// The parameter of this name; none when the run had none.
    const RecordedParameter* parameter(std::string_view name) const;
};

/// The record as JSON (UTF-8, LF line ends, two-space indent, keys in a fixed order).
std::string runRecordText(const RunRecord& record);

/// Reads a record written by runRecordText; `what` names it in the base::Error
/// (Cause::InputMalformed) a record that is not one throws.
RunRecord parseRunRecord(std::string_view text, const std::string& what);

/// The number of distinct dates of the records.
std::uint64_t distinctDateCount(const RecordTable& records);

/// Pairs a < b of individuals (1..U) whose count is above 0.
std::uint64_t pairsTogether(const CountMatrix& counts);

/// The instant now in UTC, as the record gives it: "2026-12-14T10:03:07Z".
std::string utcNowText();

}  // namespace kelvo::analysis
