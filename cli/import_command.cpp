/*
 * Adds the `import` subcommand to a CLI11 app and runs it. addImportCommand makes an ImportCommand
 * on the heap and binds its options straight into that object and its settings; the object must
 * therefore outlive parsing and be the one handed to runImportCommand afterwards. Flags and help
 * for shared settings come from telemetry's option table. runImportCommand makes the checks that
 * the parser's rules cannot express, then calls telemetry::importStudy with a progress bar and the
 * stop signal. It turns the outcome into messages and an exit status: kStoppedStatus when stopped,
 * 1 on failure and 0 on success.
 */
#include "cli/import_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <vector>

#include "base/clock_text.h"
#include "base/error.h"
#include "cli/import_wording.h"
#include "cli/stop_signal.h"
#include "telemetry/import_choices.h"
#include "telemetry/import_error.h"
#include "telemetry/local_clock.h"

namespace kelvo::cli {

namespace {

/// A bar on standard error, redrawn when it grows by a step; nothing when standard
/// error is not a terminal.
class ProgressBar {
public:
    // Drawn only when asked for and when standard error is a terminal, so redirected output gets
    // no carriage-return redraws.
    explicit ProgressBar(bool shown) : mShown(shown && ::isatty(STDERR_FILENO) == 1) {}

    void show(double fraction) {
        if (!mShown) return;
        // `filled` runs from 0 to 40; for example 0.5 gives 20. The bar redraws only when this
        // changes, so at most 41 times over an import.
        int filled = static_cast<int>(fraction * kWidth);
        if (filled == mFilled) return;
        mFilled = filled;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mStart);
        // Progress is passed in thousandths, clamped, so a fraction slightly outside [0, 1] still
        // gives 0–1000.
        const auto done = static_cast<std::uint64_t>(std::clamp(fraction, 0.0, 1.0) * 1000);
        // Blanks wipe what a longer line before left.
        std::cerr << "\rImporting [" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] "
                  << base::progressText(done, 1000, elapsed) << "    " << std::flush;
    }

    // Ends the line only if something was drawn, so later messages start on a fresh line.
    void end() {
        if (mShown && mFilled >= 0) std::cerr << '\n';
    }

private:
    static constexpr int kWidth = 40;
    bool mShown;
    // Starts at -1 so that the first call always draws, even at fraction 0.
    int mFilled = -1;
    std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
};

using Setting = telemetry::ImportSetting;

// Flag and help texts come from the shared import option table, not from literals here.
std::string flag(Setting setting) { return std::string(importOption(setting).flag); }
std::string help(Setting setting) { return std::string(importOption(setting).help); }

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
    std::string formatHelp;
    std::vector<std::string> formatNames;
    const auto formats = telemetry::exportFormatChoices();
    for (std::size_t k = 0; k < formats.size(); ++k) {
        // Joins the format names as "a, b or c": no separator before the first, " or " before the
        // last and ", " otherwise; a single format gives just its name.
        formatHelp += std::string(k == 0 ? "" : k + 1 == formats.size() ? " or " : ", ") + std::string(formats[k].name);
        formatNames.emplace_back(formats[k].name);
    }
    // IsMember rejects any name that is not a listed format.
    sub.add_option("--format", c.format, formatHelp + "; found from the header when not given")
        ->check(CLI::IsMember(formatNames))
        ->type_name("FORMAT");
    sub.add_option(flag(Setting::StudyFile), c.out, help(Setting::StudyFile))->type_name("STUDY.csv");
    // Binds the option to the member of `s.columns` that columnSetting names for this setting.
    const auto columnOption = [&](Setting setting) {
        return sub.add_option(flag(setting), s.columns.*telemetry::columnSetting(setting).member, help(setting))
            ->type_name("NAME");
    };
    columnOption(Setting::IdColumn);
    columnOption(Setting::TimeColumn);
    // Each kind of coordinates takes both its columns, and no column of another kind.
    std::vector<std::vector<CLI::Option*>> kinds;
    for (const telemetry::CoordinateKindChoice& kind : telemetry::coordinateKindChoices()) {
        CLI::Option* first = columnOption(kind.first);
        CLI::Option* second = columnOption(kind.second);
        // Each option needs the other, so giving one column of a pair alone is a parse error.
        first->needs(second);
        second->needs(first);
        kinds.push_back({first, second});
    }
    // For every pair of kinds, each option of one excludes both options of the other, so columns
    // of two kinds cannot be mixed.
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        for (std::size_t other = k + 1; other < kinds.size(); ++other) {
            for (CLI::Option* own : kinds[k]) {
                for (CLI::Option* theirs : kinds[other]) own->excludes(theirs);
            }
        }
    }
    sub.add_option("--bin", s.bin,
                   "what Date stands for: day (local date yyyymmdd), hour (yyyymmddhh) or MINUTESm (30m: a running "
                   "bin number from 1)")
        ->capture_default_str()
        ->type_name("BIN");
    // Kept so that --utc-offset can exclude it: a zone and a fixed offset cannot both be given.
    auto* zone = sub.add_option("--time-zone", s.timeZone,
                                "the study's local time zone (IANA, for example America/Edmonton); daylight saving "
                                "included")
                     ->type_name("ZONE");
    sub.add_option("--utc-offset", s.utcOffset, "the local time's fixed offset from UTC in hours (-7, +5.5, 5:45)")
        ->excludes(zone)
        ->type_name("HOURS");
    sub.add_option(flag(Setting::UtmZone), s.utmZone, help(Setting::UtmZone))->capture_default_str()->type_name("ZONE");
    sub.add_flag("--skip-bad-rows", s.skipBadRows, "count and report unreadable rows instead of stopping");
    // The callback only clears writeTime, so Time is written unless this flag is given.
    sub.add_flag(
        "--no-time", [&s](std::int64_t) { s.writeTime = false; },
        "write the five columns of a study without times, leaving out Time (each fix's instant in UTC)");
    sub.add_flag(flag(Setting::Replace), s.force, help(Setting::Replace));
    sub.add_flag("--quiet", c.quiet, "print nothing but warnings and errors");
    return command;
}

int runImportCommand(ImportCommand& command, const CLI::App& app) {
    namespace fs = std::filesystem;
    // These are the top-level app's options, shared with the run. Any of them given on the command
    // line, other than --help, is refused for import.
    for (const CLI::Option* option : app.get_options()) {
        if (option->count() > 0 && option->get_name() != "--help") {
            std::cerr << "import takes none of the run's options, such as " << option->get_name() << '\n'
                      << "Run with --help for more information.\n";
            return 1;
        }
    }
    telemetry::ImportSettings& settings = command.settings;
    // "-" becomes the library's standard-input marker, and then --out is required.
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
            // Called only to check the offset text and the result is thrown away, so a bad offset
            // is reported under its option name before anything is read.
            telemetry::LocalClock::fixedOffset(settings.utcOffset);
        } catch (const telemetry::ImportError& e) {
            std::cerr << "--utc-offset: " << e.what() << "\nRun with --help for more information.\n";
            return 1;
        }
    }
    settings.format = telemetry::exportFormatNamed(command.format);

    // The bar is on unless --quiet is given.
    ProgressBar bar(!command.quiet);
    telemetry::ImportOutcome outcome = telemetry::importStudy(
        settings, [&](double fraction) { bar.show(fraction); }, stopSignalled);
    // The bar's line is ended before any message, so messages start on a fresh line.
    bar.end();
    // A stop is checked before failure, so it gets its own status and message.
    if (outcome.stopped) {
        std::cerr << "Import stopped; no file was written\n";
        return kStoppedStatus;
    }
    if (!outcome.completed) {
        std::cerr << "Import failed: " << importFailureText(outcome) << '\n';
        return 1;
    }
    // Warnings are printed even with --quiet.
    for (const auto& warning : outcome.texts.warnings) std::cerr << "Warning: " << warning << '\n';
    if (!command.quiet) {
        // The written files are reported by name inside the study file's folder.
        const fs::path study = telemetry::studyPath(settings);
        std::cout << "Imported " << outcome.texts.summary << '\n';
        for (const auto& file : outcome.texts.files) {
            std::cout << "Wrote \"" << base::shownText((study.parent_path() / file.name).string()) << "\"\n";
        }
    }
    return 0;
}

}  // namespace kelvo::cli
