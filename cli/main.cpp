// kelvo-cli: the batch front end. Runs one analysis on an input file and writes the
// result files into a folder, and the network files when asked, printing the message log as
// the run makes it.

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "clock_text.h"
#include "file_door.h"
#include "import_command.h"
#include "merge_null_command.h"
#include "null_files.h"
#include "permute_options.h"
#include "plot_options.h"
#include "run.h"
#include "run_network_files.h"
#include "stop_signal.h"

namespace {

/// The decimal separator of the user's LC_NUMERIC setting, without changing the
/// process's own locale.
std::string localeDecimalSeparator() {
    locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (numeric == static_cast<locale_t>(nullptr)) return ".";
    std::string separator = nl_langinfo_l(RADIXCHAR, numeric);
    freelocale(numeric);
    return separator.empty() ? "." : separator;
}

class ConsoleHost : public analysis::RunHost {
public:
    explicit ConsoleHost(bool verbose) : mVerbose(verbose), mTerminal(::isatty(STDOUT_FILENO) == 1) {}

    bool verbose() override { return mVerbose; }

    void messageAppended(std::string_view line) override {
        endProgress();
        std::cout << line << '\n' << std::flush;
    }

    void progressShown(std::string_view line) override {
        mProgress = line;
        if (mTerminal) std::cout << '\r' << line << std::flush;
    }

    std::string timeText() override { return analysis::localTimeText(); }
    std::string dateText() override { return analysis::localDateText(); }
    bool stopRequested() override { return cli::stopSignalled(); }

    /// Ends the progress line: on a terminal it is already shown, elsewhere it is
    /// printed once, with its last value.
    void endProgress() {
        if (mProgress.empty()) return;
        if (mTerminal) {
            std::cout << '\n';
        } else {
            std::cout << mProgress << '\n';
        }
        mProgress.clear();
    }

private:
    bool mVerbose;
    bool mTerminal;
    std::string mProgress;
};

/// Arguments are shown with their control characters escaped; a usage fault is a failure
/// like any other (status 1).
int reportUsageFault(const std::string& fault) {
    std::cerr << analysis::shownText(fault) << '\n' << "Run with --help for more information.\n";
    return 1;
}

int reportFailure(const std::string& cause) {
    std::cerr << analysis::kFailureText << '\n' << cause << '\n';
    return 1;
}

/// "--spatial=" with nothing after the sign gives the option an empty value, as
/// "--spatial ''" does, instead of taking the next argument as its value.
std::vector<std::string> argumentsWithEmptyValues(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument.starts_with("--") && argument.size() > 3 && argument.back() == '=' &&
            argument.find('=') == argument.size() - 1) {
            argument.pop_back();
            arguments.push_back(argument);
            arguments.emplace_back();
        } else {
            arguments.push_back(std::move(argument));
        }
    }
    std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_TIME, "");

    CLI::App app{"Counts how often tracked animals are found together, and groups them into herds."};
    std::string input;
    std::string spatial = "200";
    std::string temporal = "50";
    std::string out = ".";
    bool quiet = false;
    bool verbose = false;
    // Required unless a subcommand is chosen; checked after parsing.
    auto* inputOption = app.add_option(
        "--input", input, "the comma-separated input file: ID, Date, ID-2, X, Y; - for standard input (required)");
    app.add_option("--spatial", spatial,
                   "spatial threshold: the greatest distance, in the units of X and Y, at which two fixes "
                   "of one date count as together")
        ->capture_default_str();
    app.add_option("--temporal", temporal,
                   "temporal threshold: the percentage of its own same-date pairs an individual must "
                   "spend with another to be termed associated")
        ->capture_default_str();
    app.add_option("--out", out, "folder for the result files, created if missing")->capture_default_str();
    auto* quietFlag = app.add_flag("--quiet", quiet, "show only the lines shown outside Verbose mode");
    app.add_flag("--verbose", verbose, "show every message line (the default)")->excludes(quietFlag);
    std::string edges;
    std::string nodes;
    std::string graphml;
    std::string names;
    bool allPairs = false;
    const auto notEmpty = [](const std::string& path) { return path.empty() ? std::string("an empty path") : ""; };
    const auto fileOption = [&](const char* name, std::string& path, const char* help) {
        return app.add_option(name, path, help)->check(notEmpty, "")->type_name("FILE");
    };
    auto* edgesOption = fileOption("--edges", edges,
                                   "also write the edge list: one line per pair seen together, with its counts, its "
                                   "simple ratio and half-weight indices and its percentages");
    fileOption("--nodes", nodes,
               "also write the node list: one line per individual, with its fixes, dates, association frequency, "
               "whether it is a template and the herds it belongs to");
    fileOption("--graphml", graphml, "also write the association network as an undirected GraphML graph");
    fileOption("--names", names,
               "a CSV file of ID and name (header line first) giving the individuals' names in the network files; "
               "without it names repeat the IDs");
    app.add_flag("--all-pairs", allPairs, "every pair in the edge list, also those never together")->needs(edgesOption);
    auto importCommand = cli::addImportCommand(app);
    PermuteOptions permute;
    addPermuteOptions(app, permute);
    MergeNullOptions merge;
    CLI::App* mergeCommand = addMergeNullCommand(app, merge);
    std::vector<std::string> plots;
    cli::addPlotOption(app, plots);
    try {
        app.parse(argumentsWithEmptyValues(argc, argv));
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return reportUsageFault(e.what());
    }
    cli::installStopSignals();
    if (importCommand->chosen()) return cli::runImportCommand(*importCommand, app);
    if (mergeCommand->parsed()) {
        if (inputOption->count() > 0) return reportUsageFault("merge-null takes no --input");
        return runMergeNull(merge);
    }
    if (inputOption->count() == 0) return reportUsageFault("--input is required");
    if (std::string fault = permuteUsageFault(permute, input); !fault.empty()) return reportUsageFault(fault);
    if (!names.empty() && edges.empty() && nodes.empty() && graphml.empty()) {
        return reportUsageFault("--names needs --edges, --nodes or --graphml");
    }

    namespace fs = std::filesystem;
    analysis::RunSettings settings;
    std::error_code ec;
    settings.inputPath = input == "-" ? fs::path("-") : fs::absolute(input, ec);
    if (ec) settings.inputPath = input;
    settings.spatialText = spatial;
    settings.temporalText = temporal;
    settings.workingFolder = out;
    settings.decimalSeparator = localeDecimalSeparator();
    // The network files and the names file, like the input, are taken from the current
    // folder when their paths are relative.
    const auto fromHere = [](const std::string& path) {
        std::error_code absoluteFault;
        fs::path absolute = path.empty() ? fs::path() : fs::absolute(path, absoluteFault);
        return absoluteFault ? fs::path(path) : absolute;
    };
    analysis::NetworkOutputs networkOutputs;
    networkOutputs.edges = fromHere(edges);
    networkOutputs.nodes = fromHere(nodes);
    networkOutputs.graphml = fromHere(graphml);
    networkOutputs.names = fromHere(names);
    networkOutputs.allPairs = allPairs;
    // Plots are drawn from the network files, the permutation test runs last: all their
    // files are put in place with the run's, or none.
    settings.observers.push_back(std::make_shared<network::NetworkFiles>(networkOutputs));
    if (!plots.empty()) settings.observers.push_back(cli::plotFiles(plots, networkOutputs));
    std::shared_ptr<PermutationTest> permutation;
    if (permute.requested()) settings.observers.push_back(permutation = permutationTest(permute, quiet));

    fs::create_directories(settings.workingFolder, ec);
    if (ec) {
        return reportFailure("cannot create the output folder \"" + analysis::shownText(out) + "\": " + ec.message());
    }

    // What the newer outputs would destroy or mix is refused before the run says a word.
    if (!plots.empty() || permute.requested()) {
        try {
            analysis::FileDoor door;
            door.protectInput(settings.inputPath, "input");
            door.protectRunFolder(settings.workingFolder);
            for (const auto& observer : settings.observers) observer->planTargets(door);
            door.check();
        } catch (const analysis::RunError& e) {
            std::cerr << "The run was not started\n" << e.what() << '\n';
            return 1;
        }
    }

    ConsoleHost host(!quiet);
    analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    host.endProgress();
    std::cout << std::flush;
    if (!outcome.completed) {
        int status = reportFailure(outcome.detail);
        if (outcome.cause != analysis::Cause::Cancelled) return status;
        // A plot being drawn when the stop came may still be at work on a thread of its own.
        std::cout << std::flush;
        std::cerr << std::flush;
        std::_Exit(cli::kStoppedStatus);
    }
    std::cout << analysis::kSuccessText << '\n' << std::flush;
    if (permutation) permutation->report();
    return 0;
}
