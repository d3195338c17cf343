// kelvo-cli: the batch front end. Runs one analysis on an input file and writes the
// result files into a folder, and the network files, plots and permutation test when
// asked, printing the message log as the run makes it; or imports a telemetry export, or
// merges the null files of blocks of a permutation test.

#include <CLI/CLI.hpp>
#include <clocale>

#include "cli/import_command.h"
#include "cli/merge_null_command.h"
#include "cli/plot_options.h"
#include "cli/run_command.h"
#include "cli/stop_signal.h"

using namespace kelvo;

int main(int argc, char** argv) {
    std::setlocale(LC_TIME, "");
    CLI::App app{"Counts how often tracked animals are found together, and groups them into herds.", "kelvo-cli"};
    app.set_version_flag("--version", "kelvo-cli " KELVO_VERSION);
    // Wide enough for the longest option with what it excludes ("--quiet Excludes: --verbose")
    // to stand apart from its help; longer ones put their help on the next line.
    app.get_formatter()->column_width(34);
    cli::RunOptions run;
    cli::addRunOptions(app, run);
    auto importCommand = cli::addImportCommand(app);
    addPermuteOptions(app, run.permute);
    cli::MergeNullOptions merge;
    CLI::App* mergeCommand = cli::addMergeNullCommand(app, merge);
    cli::addPlotOption(app, run.plots);
    try {
        app.parse(cli::argumentsWithEmptyValues(argc, argv));
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return cli::reportUsageFault(e.what(), cli::nearestOptionHint(app));
    }
    cli::installStopSignals();
    if (importCommand->chosen()) return cli::runImportCommand(*importCommand, app);
    if (mergeCommand->parsed()) {
        return run.inputGiven() ? cli::reportUsageFault("merge-null takes no --input") : cli::runMergeNull(merge);
    }
    return cli::runRunCommand(run);
}
