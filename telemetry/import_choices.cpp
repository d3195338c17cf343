/*
 * Holds the fixed tables behind the import's choices: the export formats, the column settings that
 * tie an ImportSetting to a ColumnNames member and a key, and the two coordinate kinds with the
 * settings of their columns. The span functions expose whole tables and the lookups search them
 * linearly. The by-enum lookups dereference find_if's result, so they expect a value listed in
 * their table.
 */
#include "telemetry/import_choices.h"

#include <algorithm>
#include <array>
#include <string>

#include "telemetry/import_error.h"

namespace kelvo::telemetry {

namespace {

constexpr std::array kFormats{
    ExportFormatChoice{ExportFormat::Movebank, "movebank", "Movebank", "Movebank"},
    ExportFormatChoice{ExportFormat::Columns, "columns", "columns", "other columns"},
};

const std::array kColumns{
    ColumnSetting{ImportSetting::IdColumn, "the individuals", &ColumnNames::id, "id"},
    ColumnSetting{ImportSetting::TimeColumn, "the timestamps", &ColumnNames::time, "time"},
    ColumnSetting{ImportSetting::LongitudeColumn, "the longitudes", &ColumnNames::longitude, "longitude"},
    ColumnSetting{ImportSetting::LatitudeColumn, "the latitudes", &ColumnNames::latitude, "latitude"},
    ColumnSetting{ImportSetting::XColumn, "projected X", &ColumnNames::x, "x"},
    ColumnSetting{ImportSetting::YColumn, "projected Y", &ColumnNames::y, "y"},
};

constexpr std::array kCoordinateKinds{
    CoordinateKindChoice{CoordinateKind::Degrees, "longitude and latitude in degrees", ImportSetting::LongitudeColumn,
                         ImportSetting::LatitudeColumn},
    CoordinateKindChoice{CoordinateKind::Projected, "projected X and Y, taken as they are", ImportSetting::XColumn,
                         ImportSetting::YColumn},
};

}  // namespace

std::span<const ExportFormatChoice> exportFormatChoices() { return kFormats; }

// Both ExportFormat values are listed, so every format finds its entry.
const ExportFormatChoice& exportFormatChoice(ExportFormat format) {
    return *std::find_if(kFormats.begin(), kFormats.end(),
                         [format](const ExportFormatChoice& choice) { return choice.format == format; });
}

// The comparison with each choice's name is exact, so a name differing only in case finds no
// format.
std::optional<ExportFormat> exportFormatNamed(std::string_view name) {
    for (const ExportFormatChoice& choice : kFormats) {
        if (choice.name == name) return choice.format;
    }
    return std::nullopt;
}

std::span<const ColumnSetting> columnSettings() { return kColumns; }

// Only the six settings listed in kColumns may be asked for.
const ColumnSetting& columnSetting(ImportSetting setting) {
    return *std::find_if(kColumns.begin(), kColumns.end(),
                         [setting](const ColumnSetting& column) { return column.setting == setting; });
}

// A matching key stores the name through its member pointer and returns. Otherwise each key is
// appended to the error text, e.g. key "lon" fails with "the settings: id, time, longitude,
// latitude, x, y".
void setColumnByKey(ColumnNames& columns, std::string_view key, std::string name) {
    std::string keys;
    for (const ColumnSetting& column : kColumns) {
        if (column.key == key) {
            columns.*column.member = std::move(name);
            return;
        }
        keys += keys.empty() ? "" : ", ";
        keys += column.key;
    }
    throw ImportError("no column setting is named \"" + std::string(key) + "\"; the settings: " + keys);
}

std::span<const CoordinateKindChoice> coordinateKindChoices() { return kCoordinateKinds; }

}  // namespace kelvo::telemetry
