#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "telemetry/export_reader.h"

namespace kelvo::telemetry {

/// An export format as every front end offers it: its name on the command line, its name
/// in the import's report and its caption in the window.
struct ExportFormatChoice {
    ExportFormat format;
    std::string_view name;
    std::string_view reportName;
    std::string_view caption;
};

/// The export formats, in the order they are offered.
std::span<const ExportFormatChoice> exportFormatChoices();

const ExportFormatChoice& exportFormatChoice(ExportFormat format);
/// The format of a command-line name; none for an unknown name.
std::optional<ExportFormat> exportFormatNamed(std::string_view name);

/// The settings of an import that name a column of the export, and the others a fault can
/// lie in. A front end has its own name for each: an option, a control's caption.
enum class ImportSetting {
    IdColumn,
    TimeColumn,
    LongitudeColumn,
    LatitudeColumn,
    XColumn,
    YColumn,
    ProjectedColumns,  ///< the X and Y columns together
    UtmZone,
    StudyFile,
    Replace,  ///< whether existing files are replaced
};

/// A column setting: the setting, what the column holds in the library's words ("the
/// individuals"), where ColumnNames keeps it, and the key the Python and R packages name it
/// by ("id").
struct ColumnSetting {
    ImportSetting setting;
    std::string_view holds;
    std::string ColumnNames::*member;
    std::string_view key;
};

/// The column settings, in the order they are offered.
std::span<const ColumnSetting> columnSettings();
/// The column setting of `setting`, which must be one of them.
const ColumnSetting& columnSetting(ImportSetting setting);

/// Sets the column of the setting whose key is `key`; throws ImportError naming the keys
/// for an unknown one.
void setColumnByKey(ColumnNames& columns, std::string_view key, std::string name);

/// How an export gives its positions.
enum class CoordinateKind { Degrees, Projected };

/// A kind of coordinates as every front end offers it: its caption in the window and the
/// settings of its first and second column.
struct CoordinateKindChoice {
    CoordinateKind kind;
    std::string_view caption;
    ImportSetting first;
    ImportSetting second;
};

/// The kinds of coordinates, in the order they are offered.
std::span<const CoordinateKindChoice> coordinateKindChoices();

}  // namespace kelvo::telemetry
