/*
 * Keeps one table that pairs each import setting with its command-line flag and help text, and
 * uses it to reword a failed import so that the setting at fault is named by its option.
 * importOption looks a setting up in that table. remedy builds the command line's advice from the
 * flags found there. importFailureText passes that advice to telemetry::withRemedy together with
 * the outcome's detail and hint. An outcome without a hint keeps its detail unchanged.
 */
#include "cli/import_wording.h"

#include <algorithm>
#include <array>

namespace kelvo::cli {

namespace {

using telemetry::ImportSetting;

// importOptions gives the options in the order of this table. ProjectedColumns has no row, because
// the X and Y column options give it together.
constexpr std::array kOptions{
    ImportOption{ImportSetting::IdColumn, "--id-column",
                 "the column of the individuals' names (Movebank: individual-local-identifier)"},
    ImportOption{ImportSetting::TimeColumn, "--time-column",
                 "the column of the timestamps, UTC unless an offset is given (Movebank: timestamp)"},
    ImportOption{ImportSetting::LongitudeColumn, "--lon-column",
                 "the column of the longitudes in degrees (Movebank: location-long)"},
    ImportOption{ImportSetting::LatitudeColumn, "--lat-column",
                 "the column of the latitudes in degrees (Movebank: location-lat)"},
    ImportOption{ImportSetting::XColumn, "--x-column", "the column of projected X (easting), taken as it is"},
    ImportOption{ImportSetting::YColumn, "--y-column", "the column of projected Y (northing), taken as it is"},
    ImportOption{ImportSetting::UtmZone, "--utm-zone",
                 "auto (the zone of the median longitude, the hemisphere of the median latitude), a zone such as "
                 "21N or 36S, or tm (a transverse Mercator centred on the median longitude, for a study too wide "
                 "for one zone)"},
    ImportOption{ImportSetting::StudyFile, "--out", "the study file; the export's name with _study.csv when not given"},
    ImportOption{ImportSetting::Replace, "--force", "replace existing output files"},
};

std::string flag(ImportSetting setting) { return std::string(importOption(setting).flag); }

/// What the command line says in place of the library's remedy for `setting`.
std::string remedy(ImportSetting setting) {
    // Each case words its advice with a flag taken from kOptions, so a flag renamed there changes
    // the advice as well. ProjectedColumns names both of its flags, giving "--x-column and
    // --y-column".
    switch (setting) {
        case ImportSetting::IdColumn:
        case ImportSetting::TimeColumn:
        case ImportSetting::LongitudeColumn:
        case ImportSetting::LatitudeColumn:
        case ImportSetting::XColumn:
        case ImportSetting::YColumn: return "name the column with " + flag(setting);
        case ImportSetting::ProjectedColumns:
            return flag(ImportSetting::XColumn) + " and " + flag(ImportSetting::YColumn);
        case ImportSetting::UtmZone: return "the zone tm (" + flag(setting) + " tm)";
        case ImportSetting::StudyFile: return "choose another " + flag(setting);
        case ImportSetting::Replace: return flag(setting) + " replaces it";
    }
    // Reached only for a value that matches none of the cases; it gives empty advice.
    return {};
}

}  // namespace

std::span<const ImportOption> importOptions() { return kOptions; }

// A linear search of the static table, so the reference it returns stays valid for the whole
// program.
const ImportOption& importOption(ImportSetting setting) {
    return *std::find_if(kOptions.begin(), kOptions.end(),
                         [setting](const ImportOption& option) { return option.setting == setting; });
}

// The advice is chosen by the hint's own setting, not by the outcome as a whole.
std::string importFailureText(const telemetry::ImportOutcome& outcome) {
    if (!outcome.hint) return outcome.detail;
    return telemetry::withRemedy(outcome.detail, *outcome.hint, remedy(outcome.hint->setting));
}

}  // namespace kelvo::cli
