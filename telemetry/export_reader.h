#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stop.h"
#include "base/timestamp.h"

namespace kelvo::telemetry {

enum class ExportFormat { Movebank, Columns };

/// The name under which an import reads its standard input.
inline constexpr std::string_view kStandardInput = "-";

/// An export's name in messages: its path in double quotes, or "standard input".
std::string sourceName(std::string_view source);

/// "Movebank" or "columns".
std::string_view formatName(ExportFormat format);

/// The columns an import reads, by header name; an empty name takes the format's own
/// (for Movebank: individual-local-identifier, timestamp, location-long, location-lat).
struct ColumnNames {
    std::string id;
    std::string time;
    std::string longitude;
    std::string latitude;
    std::string x;  ///< projected easting, taken as it is (columns format)
    std::string y;  ///< projected northing
};

/// Why a row of the export gives no fix.
enum class DropReason { NotGps, Invisible, NoLocation, OutOfRange, Repeated, Unreadable, Count };

/// "not GPS" and the like, for the report.
std::string_view dropReasonText(DropReason reason);

struct DropCount {
    std::size_t rows = 0;
    std::size_t firstLine = 0;
    std::string firstFault;  ///< for unreadable rows: where and why
};

/// A kept fix. `first` and `second` are longitude and latitude in degrees, or the
/// projected X and Y.
struct ExportFix {
    std::uint32_t individual = 0;  ///< index into ExportData::individuals
    std::uint32_t tag = 0;         ///< index into ExportData::tags, kNoTag without one
    base::Instant time;
    double first = 0;
    double second = 0;
};

inline constexpr std::uint32_t kNoTag = 0xffffffffu;
inline constexpr std::uint32_t kLastLine = 0xffffffffu;

/// What an export holds, in the order of its rows.
struct ExportData {
    ExportFormat format = ExportFormat::Movebank;
    bool projected = false;                ///< X and Y given in metres, not degrees
    std::vector<std::string> header;       ///< the header's column names
    std::vector<std::string> individuals;  ///< names in order of first appearance
    std::vector<std::string> tags;         ///< tags in order of first appearance
    std::vector<ExportFix> fixes;
    std::vector<std::uint32_t> lines;  ///< the line each fix starts on (kLastLine for any later)
    std::vector<std::string> xTexts;   ///< the X and Y texts of projected fixes, as given
    std::vector<std::string> yTexts;
    std::size_t rowsRead = 0;
    std::array<DropCount, static_cast<std::size_t>(DropReason::Count)> drops{};

    const DropCount& dropped(DropReason reason) const { return drops[static_cast<std::size_t>(reason)]; }
};

struct ReadOptions {
    std::optional<ExportFormat> format;  ///< none: found from the header
    ColumnNames columns;
    bool skipBadRows = false;
    std::string source;                    ///< the export's path in error texts, or kStandardInput
    std::function<void(double)> progress;  ///< the share read so far, now and then
    base::StopRequested stop;              ///< a stop request ends the read with ImportStopped
};

/// The format a header shows: Movebank when it has one of Movebank's location or
/// individual columns, else columns.
ExportFormat detectFormat(const std::vector<std::string>& header);

/// Reads an export's text. Fails naming the column and listing the header when a column is
/// missing, and naming the source, line, column and text when a row cannot be read (unless
/// skipBadRows, which counts it instead).
ExportData readExport(std::string_view text, const ReadOptions& options);

}  // namespace kelvo::telemetry
