#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stop.h"

namespace kelvo::analysis {

/// One distinct ID, with the ID-2 of its first record.
struct Individual {
    std::int32_t id = 0;
    std::int32_t id2 = 0;
};

/// The records of the input, by column, in input order. `position` is the individual's
/// place 1..U in `individuals`, the order of first appearance.
struct RecordTable {
    std::vector<Individual> individuals;
    std::vector<std::int32_t> position;
    std::vector<std::int32_t> date;
    std::vector<std::int32_t> x;
    std::vector<std::int32_t> y;
    /// A timed study's sixth column: each record's instant in UTC, in milliseconds since
    /// 1970-01-01T00:00:00Z; empty for a study of five columns.
    std::vector<std::int64_t> time;
    bool timed = false;

    std::size_t recordCount() const { return position.size(); }
    std::size_t individualCount() const { return individuals.size(); }
};

/// What reading the input gave. The individual list always holds the individuals of
/// the records read before a first-pass error.
///
/// First-pass faults (a line of other than five items, an ID, X or Y that is not a
/// number, an ID or ID-2 outside the 32-bit range, no record at all) come before the
/// counts are reported; second-pass faults (a Date that is not a whole-number value,
/// an X or Y whose rounding leaves the 32-bit range) come after them.
struct InputRead {
    RecordTable table;
    std::optional<base::Error> firstPassError;
    std::optional<base::Error> secondPassError;
};

/// Texts are cut into pieces for the reading threads only where each piece gets at least
/// this many bytes.
inline constexpr std::size_t kSmallestPiece = std::size_t{1} << 20;

/// Reads the input text. `source` names the file in error texts; `decimalSeparator`
/// is the one of the user's locale, used for the Date field. Large texts are parsed
/// in pieces on `threads` threads (0: one per core) with the same result; a smaller
/// `smallestPiece` lets small texts take that path too (for tests and fuzzing).
InputRead readInputText(std::string_view text, const std::string& source, std::string_view decimalSeparator,
                        unsigned threads = 0, std::size_t smallestPiece = kSmallestPiece);

/// Whether a header line names a column of a telemetry export ("location-long",
/// "timestamp", ...), which the import turns into a study file.
bool looksLikeTelemetryExport(std::string_view header);
/// The same of the first line that is not blank of the file at `path`; false when the
/// file cannot be read.
bool fileLooksLikeTelemetryExport(const std::filesystem::path& path);

/// What a header fault adds when the header is a telemetry export's.
inline constexpr std::string_view kTelemetryExportHint =
    "the header is that of a telemetry export: import it first to make a study file of it (kelvo-cli import, or "
    "File > Import telemetry... in the window)";

/// Reads the input file at `path` in blocks; a file that cannot be opened or read
/// is a first-pass error.
InputRead readInputFile(const std::filesystem::path& path, std::string_view decimalSeparator,
                        const base::StopRequested& stopRequested = {}, unsigned threads = 0);

/// Reads the input from the open descriptor `fd`, from where it stands; `source` names
/// the input in error texts.
InputRead readInputDescriptor(int fd, const std::string& source, std::string_view decimalSeparator,
                              const base::StopRequested& stopRequested = {}, unsigned threads = 0);

}  // namespace kelvo::analysis
