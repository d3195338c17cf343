#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/stop.h"
#include "base/system_calls.h"
#include "telemetry/export_reader.h"
#include "telemetry/import_error.h"

namespace kelvo::telemetry {
class SystemCalls;
}

namespace kelvo::telemetry {

/// What an import reads and how it makes the study file.
struct ImportSettings {
    std::filesystem::path from;          ///< the export; kStandardInput for standard input
    std::filesystem::path out;           ///< the study file; empty: "<export stem>_study.csv" beside it
    std::optional<ExportFormat> format;  ///< none: found from the header
    ColumnNames columns;
    std::string bin = "day";       ///< day, hour or MINUTESm
    std::string timeZone;          ///< an IANA zone, or empty
    std::string utcOffset;         ///< hours from UTC, or empty (not with timeZone)
    std::string utmZone = "auto";  ///< auto or ZONE{N|S}
    bool skipBadRows = false;
    /// Write each fix's instant in UTC as the study's sixth column, Time; false: the five
    /// columns of a study without times.
    bool writeTime = true;
    bool force = false;  ///< replace existing outputs
    /// How long a pipe may stay silent before its first byte.
    double firstByteSeconds = 10;
    /// The file operations of writing the files; none: the system's.
    base::SystemCalls* calls = nullptr;
};

/// The files of an import, by the name each is written under beside the study file.
struct StudyFile {
    std::string name;
    std::string text;
};

/// An import made in memory: the study file first, then "_ids.csv", "_import.txt" and,
/// for minute bins, "_bins.csv".
struct StudyTexts {
    std::filesystem::path folder;  ///< the study file's folder as given; empty for the current one
    std::vector<StudyFile> files;
    std::vector<std::string> warnings;  ///< also in the report
    std::string summary;                ///< one line: fixes, individuals, zone and time zone
    ExportFormat format = ExportFormat::Movebank;
};

/// An import's options as the Python and R packages give them, by name.
struct NamedImportOptions {
    std::filesystem::path from;
    std::string format;  ///< "movebank" or "columns"; empty: found from the header
    std::string bin = "day";
    std::string timeZone;
    std::string utcOffset;
    std::string utmZone = "auto";
    bool skipBadRows = false;
    bool writeTime = true;
    /// The export's column names by key: "id", "time", "longitude", "latitude", "x", "y".
    std::vector<std::pair<std::string, std::string>> columns;
};

/// The settings of the named options; throws ImportError for an unknown format or key.
ImportSettings importSettings(const NamedImportOptions& options);

/// The study file's path for `settings`: `out`, or the export's name with "_study.csv".
std::filesystem::path studyPath(const ImportSettings& settings);

/// The share of an import done, from 0 to 1, told now and then.
using ProgressReport = std::function<void(double)>;

/// Reads the export and makes the texts of the study's files. Throws ImportError with
/// the cause, or ImportStopped soon after `stop` is requested. `progress` hears the share
/// done, now and then.
StudyTexts buildStudy(const ImportSettings& settings, const ProgressReport& progress = {},
                      const base::StopRequested& stop = {});

/// Writes the files under temporary names and moves them into place when all are
/// complete. An existing file is replaced only with `force`, and never the export itself.
/// Throws ImportError or base::Error with the cause; a stop requested before the
/// files are moved into place removes the temporaries and throws ImportStopped.
void writeStudy(const StudyTexts& texts, const ImportSettings& settings, const ProgressReport& progress = {},
                const base::StopRequested& stop = {});

/// What an import did.
struct ImportOutcome {
    bool completed = false;
    bool stopped = false;             ///< ended by a stop request, nothing written
    std::string detail;               ///< the cause of a failure
    std::optional<SettingHint> hint;  ///< the setting that sets the failure right, if one does
    StudyTexts texts;
};

/// The whole import: buildStudy() and writeStudy(), every failure caught here. `progress`
/// reaches 1 when the files are in place.
ImportOutcome importStudy(const ImportSettings& settings, const ProgressReport& progress = {},
                          const base::StopRequested& stop = {});

}  // namespace kelvo::telemetry
