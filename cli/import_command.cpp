#include "cli/import_command.h"

#include <unistd.h>

#include <iostream>

#include "base/error.h"
#include "cli/stop_signal.h"
#include "telemetry/import_error.h"
#include "telemetry/local_clock.h"

namespace kelvo::cli {

namespace {

/// A bar on standard error, redrawn when it grows by a step; nothing when standard
/// error is not a terminal.
class ProgressBar {
public:
    explicit ProgressBar(bool shown) : mShown(shown && ::isatty(STDERR_FILENO) == 1) {}

    void show(double fraction) {
        if (!mShown) return;
        int filled = static_cast<int>(fraction * kWidth);
        if (filled == mFilled) return;
        mFilled = filled;
        std::cerr << "\rImporting [" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] "
                  << static_cast<int>(fraction * 100) << '%' << std::flush;
    }

    void end() {
        if (mShown && mFilled >= 0) std::cerr << '\n';
    }

private:
    static constexpr int kWidth = 40;
    bool mShown;
    int mFilled = -1;
};

}  // namespace

std::unique_ptr<ImportCommand> addImportCommand(CLI::App& app) {
    auto command = std::make_unique<ImportCommand>();
    ImportCommand& c = *command;
    telemetry::ImportSettings& s = c.settings;
    c.command = app.add_subcommand(
        "import",
        "Makes a study file (ID, Date, ID2, X, Y) from a Movebank or other telemetry export, with the individuals' "
        "names beside it");
    CLI::App& sub = *c.command;
    sub.add_option("--from", c.from, "the export: a CSV file with a header line; - for standard input (with --out)")
        ->required()
        ->type_name("FILE");
    sub.add_option("--format", c.format, "movebank or columns; found from the header when not given")
        ->check(CLI::IsMember({"movebank", "columns"}))
        ->type_name("FORMAT");
    sub.add_option("--out", c.out, "the study file; the export's name with _study.csv when not given")
        ->type_name("STUDY.csv");
    sub.add_option("--id-column", s.columns.id,
                   "the column of the individuals' names (Movebank: individual-local-identifier)")
        ->type_name("NAME");
    sub.add_option("--time-column", s.columns.time,
                   "the column of the timestamps, UTC unless an offset is given (Movebank: timestamp)")
        ->type_name("NAME");
    auto* lon = sub.add_option("--lon-column", s.columns.longitude,
                               "the column of the longitudes in degrees (Movebank: location-long)")
                    ->type_name("NAME");
    auto* lat = sub.add_option("--lat-column", s.columns.latitude,
                               "the column of the latitudes in degrees (Movebank: location-lat)")
                    ->type_name("NAME");
    auto* x = sub.add_option("--x-column", s.columns.x, "the column of projected X (easting), taken as it is")
                  ->type_name("NAME");
    auto* y = sub.add_option("--y-column", s.columns.y, "the column of projected Y (northing), taken as it is")
                  ->type_name("NAME");
    lon->needs(lat);
    lat->needs(lon);
    x->needs(y);
    y->needs(x);
    for (auto* degrees : {lon, lat}) {
        degrees->excludes(x);
        degrees->excludes(y);
    }
    sub.add_option("--bin", s.bin,
                   "what Date stands for: day (local date yyyymmdd), hour (yyyymmddhh) or MINUTESm (30m: a running "
                   "bin number from 1)")
        ->capture_default_str()
        ->type_name("BIN");
    auto* zone = sub.add_option("--time-zone", s.timeZone,
                                "the study's local time zone (IANA, for example America/Edmonton); daylight saving "
                                "included")
                     ->type_name("ZONE");
    sub.add_option("--utc-offset", s.utcOffset, "the local time's fixed offset from UTC in hours (-7, +5.5, 5:45)")
        ->excludes(zone)
        ->type_name("HOURS");
    sub.add_option("--utm-zone", s.utmZone,
                   "auto (the zone of the median longitude, the hemisphere of the median latitude), a zone such as "
                   "21N or 36S, or tm (a transverse Mercator centred on the median longitude, for a study too wide "
                   "for one zone)")
        ->capture_default_str()
        ->type_name("ZONE");
    sub.add_flag("--skip-bad-rows", s.skipBadRows, "count and report unreadable rows instead of stopping");
    sub.add_flag("--force", s.force, "replace existing output files");
    sub.add_flag("--quiet", c.quiet, "print nothing but warnings and errors");
    return command;
}

int runImportCommand(ImportCommand& command, const CLI::App& app) {
    namespace fs = std::filesystem;
    for (const CLI::Option* option : app.get_options()) {
        if (option->count() > 0 && option->get_name() != "--help") {
            std::cerr << "import takes none of the run's options, such as " << option->get_name() << '\n'
                      << "Run with --help for more information.\n";
            return 1;
        }
    }
    telemetry::ImportSettings& settings = command.settings;
    if (command.from == "-") {
        if (command.out.empty()) {
            std::cerr << "--from - (standard input) needs --out for the study file\n"
                      << "Run with --help for more information.\n";
            return 1;
        }
        settings.from = std::string(telemetry::kStandardInput);
    } else {
        settings.from = command.from;
    }
    settings.out = command.out;
    // A bad offset is told before the export is read, with the option that gave it.
    if (!settings.utcOffset.empty()) {
        try {
            telemetry::LocalClock::fixedOffset(settings.utcOffset);
        } catch (const telemetry::ImportError& e) {
            std::cerr << "--utc-offset: " << e.what() << "\nRun with --help for more information.\n";
            return 1;
        }
    }
    if (command.format == "movebank") settings.format = telemetry::ExportFormat::Movebank;
    if (command.format == "columns") settings.format = telemetry::ExportFormat::Columns;

    ProgressBar bar(!command.quiet);
    telemetry::ImportOutcome outcome = telemetry::importStudy(
        settings, [&](double fraction) { bar.show(fraction); }, stopSignalled);
    bar.end();
    if (outcome.stopped) {
        std::cerr << "Import stopped; no file was written\n";
        return kStoppedStatus;
    }
    if (!outcome.completed) {
        std::cerr << "Import failed: " << outcome.detail << '\n';
        return 1;
    }
    for (const auto& warning : outcome.texts.warnings) std::cerr << "Warning: " << warning << '\n';
    if (!command.quiet) {
        const fs::path study = telemetry::studyPath(settings);
        std::cout << "Imported " << outcome.texts.summary << '\n';
        for (const auto& file : outcome.texts.files) {
            std::cout << "Wrote \"" << base::shownText((study.parent_path() / file.name).string()) << "\"\n";
        }
    }
    return 0;
}

}  // namespace kelvo::cli
