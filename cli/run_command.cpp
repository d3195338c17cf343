/*
 * Builds and runs the main command of kelvo-cli. addRunOptions binds the CLI11 options to a
 * RunOptions, and runUsageFault catches the faults that only show once all of them are parsed.
 * runSettings then turns the options into analysis settings, with one observer for each group of
 * outputs asked for. runRunCommand ties these together: it makes the output folders through
 * MadeFolders, asks every observer to plan its targets on a FileDoor when plots or a permutation
 * test are asked for, and runs the analysis with a ConsoleHost printing its messages. The
 * command-line helpers split "--opt=" into an empty value and suggest the nearest known long
 * option.
 */
#include "cli/run_command.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "analysis/run.h"
#include "base/clock_text.h"
#include "base/error.h"
#include "base/file_door.h"
#include "base/timestamp.h"
#include "cli/command_paths.h"
#include "cli/option_numbers.h"
#include "cli/plot_options.h"
#include "cli/stop_signal.h"
#include "network/contact_files.h"
#include "network/herd_list.h"
#include "network/null_files.h"
#include "network/permutation.h"
#include "network/run_network_files.h"

namespace kelvo::cli {

namespace {

/// The option that asks for a network file, and its help.
struct NetworkFileOption {
    std::string_view key;
    std::string_view option;
    std::string_view help;
};
// Each key must equal the key of one network::networkFileKinds() entry; otherwise optionOf fails
// while addRunOptions is adding the options, so a new kind needs a row here.
constexpr NetworkFileOption kNetworkFileOptions[] = {
    {"edges", "--edges",
     "also write the edge list: one line per pair seen together, with its counts, its simple ratio and half-weight "
     "indices and its percentages"},
    {"nodes", "--nodes",
     "also write the node list: one line per individual, with its fixes, dates, association frequency, whether it "
     "is a template and the herds it belongs to"},
    {"graphml", "--graphml", "also write the association network as an undirected GraphML graph"},
};

// A linear search by key; the internal fault is reached only when no row names the kind.
const NetworkFileOption& optionOf(const network::NetworkFileKind& kind) {
    for (const NetworkFileOption& option : kNetworkFileOptions) {
        if (option.key == kind.key) return option;
    }
    base::fail(base::Cause::Internal, "no option writes the " + std::string(kind.what));
}

std::string networkFileOption(const network::NetworkFileKind& kind) { return std::string(optionOf(kind).option); }
std::string networkFileHelp(const network::NetworkFileKind& kind) { return std::string(optionOf(kind).help); }

/// The decimal separator of the user's LC_NUMERIC setting, without changing the
/// process's own locale.
std::string localeDecimalSeparator() {
    // An empty locale name reads the environment's LC_NUMERIC into a locale object of its own, so
    // the process locale set by setlocale is left alone; if none can be made, "." is used.
    locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (numeric == static_cast<locale_t>(nullptr)) return ".";
    // Copied into a std::string before freelocale, because the text nl_langinfo_l returns belongs
    // to the locale object and must not be read after it is freed.
    std::string separator = nl_langinfo_l(RADIXCHAR, numeric);
    freelocale(numeric);
    return separator.empty() ? "." : separator;
}

// A RunHost for the console: messages go to stdout; progress is redrawn in place with '\r' on a
// terminal and otherwise only remembered, then printed once by endProgress.
class ConsoleHost : public analysis::RunHost {
public:
    explicit ConsoleHost(bool verbose) : mVerbose(verbose), mTerminal(::isatty(STDOUT_FILENO) == 1) {}

    bool verbose() override { return mVerbose; }

    // Ending the progress line first makes the message start on a line of its own rather than
    // after the text a '\r' drew.
    void messageAppended(std::string_view line) override {
        endProgress();
        std::cout << line << '\n' << std::flush;
    }

    // On a pipe or file each update only replaces mProgress, so a log receives just the last value
    // and not one line per update.
    void progressShown(std::string_view line) override {
        mProgress = line;
        if (mTerminal) std::cout << '\r' << line << std::flush;
    }

    // Stage notes go to stderr and only when stderr is a terminal; redirected runs print none.
    void stageShown(std::string_view note) override {
        if (::isatty(STDERR_FILENO) == 1) std::cerr << note << '\n' << std::flush;
    }

    std::string timeText() override { return base::localTimeText(); }
    std::string dateText() override { return base::localDateText(); }
    bool stopRequested() override { return stopSignalled(); }

    /// Ends the progress line: on a terminal it is already shown, elsewhere it is
    /// printed once, with its last value.
    void endProgress() {
        // An empty mProgress means nothing was shown since the last end, so a second call in a row
        // prints nothing.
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

// Prints analysis::kFailureText, then the cause, to stderr; the caller returns the 1 as the exit
// status.
int reportFailure(const std::string& cause) {
    std::cerr << analysis::kFailureText << '\n' << cause << '\n';
    return 1;
}

}  // namespace

int reportUsageFault(const std::string& fault, const std::string& hint) {
    std::cerr << base::shownText(fault) << '\n';
    if (!hint.empty()) std::cerr << base::shownText(hint) << '\n';
    std::cerr << "Run with --help for more information.\n";
    return 1;
}

namespace {

// Levenshtein distance kept in one row: row[j] holds the distance from a's first i letters to b's
// first j; diagonal keeps the previous row's value at j-1 before it is overwritten. "--spatail"
// against "--spatial" needs two substitutions, so the result is 2.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string nearestOptionHint(const CLI::App& app) {
    const CLI::App* command = &app;
    // CLI11's get_subcommands() lists the parsed subcommands, so the last one parsed is searched,
    // else the app itself.
    for (const CLI::App* sub : app.get_subcommands()) command = sub;  // the one chosen, if any
    for (const std::string& word : command->remaining()) {
        if (!word.starts_with("--")) continue;
        // A trailing "=value" is cut off, so "--spatail=5" is compared as "--spatail".
        const std::string name = word.substr(0, word.find('='));
        std::string best;
        // Only distances 1 and 2 give a hint; on a tie the first long name met is kept, and the
        // first unknown word with a near name decides the hint.
        std::size_t bestDistance = 3;  // at most two letters off
        for (const CLI::Option* option : command->get_options()) {
            for (const std::string& longName : option->get_lnames()) {
                const std::size_t distance = editDistance(name, "--" + longName);
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = "--" + longName;
                }
            }
        }
        if (!best.empty()) return name + ": did you mean " + best + "?";
    }
    return "";
}

std::vector<std::string> argumentsWithEmptyValues(int argc, char** argv) {
    std::vector<std::string> arguments;
    // argv[0] is skipped.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // The word must start with "--", hold more than three characters (so "--x=" is the
        // shortest that qualifies) and end in its only '=': "--spatial=" becomes "--spatial"
        // followed by "", while "--a=b=" is passed on unchanged.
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

void addRunOptions(CLI::App& app, RunOptions& options) {
    // Required unless a subcommand is chosen; checked after parsing.
    options.inputOption =
        app.add_option("--input", options.input,
                       "the comma-separated input file: ID, Date, ID-2, X, Y; - for standard input (required)")
            ->type_name("FILE");
    app.add_option("--spatial", options.spatial,
                   "spatial threshold: the greatest distance, in the units of X and Y, at which two fixes "
                   "of one date count as together")
        ->capture_default_str();
    app.add_option("--temporal", options.temporal,
                   "temporal threshold: the percentage of its own same-date pairs an individual must "
                   "spend with another to be termed associated")
        ->capture_default_str();
    app.add_option("--time-window", options.timeWindow,
                   "count only pairs of fixes whose instants differ by at most this duration (90s, 20m, 2h; at "
                   "most 24h); the input needs a sixth column, Time")
        ->type_name("DURATION");
    app.add_option("--out", options.out, "folder for the result files, created if missing")
        ->capture_default_str()
        ->type_name("DIR");
    auto* quietFlag = app.add_flag("--quiet", options.quiet, "show only the lines shown outside Verbose mode");
    // Giving both --quiet and --verbose is a parse error.
    app.add_flag("--verbose", options.verbose, "show every message line (the default)")->excludes(quietFlag);
    // CLI11 treats an empty return as a pass, so an empty path, which "--edges=" yields through
    // argumentsWithEmptyValues, is refused with "an empty path".
    const auto notEmpty = [](const std::string& path) { return path.empty() ? std::string("an empty path") : ""; };
    const auto fileOption = [&](const std::string& name, std::string& path, const std::string& help) {
        return app.add_option(name, path, help)->check(notEmpty, "")->type_name("FILE");
    };
    const auto kinds = network::networkFileKinds();
    // add_option keeps a reference to each element, so resizing the vector would reallocate it and
    // leave CLI11 writing into freed storage.
    options.networkFiles.assign(kinds.size(), std::string());  // bound below: never resized again
    CLI::Option* edgesOption = nullptr;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        CLI::Option* option =
            fileOption(networkFileOption(kinds[k]), options.networkFiles[k], networkFileHelp(kinds[k]));
        // The edges option is found by its member pointer so that --all-pairs can require it.
        if (kinds[k].path == &network::NetworkOutputs::edges) edgesOption = option;
    }
    fileOption("--names", options.names,
               "a CSV file of ID and name (header line first) giving the individuals' names in the network files "
               "and the herd list; without it names repeat the IDs");
    fileOption("--herd-list", options.herdList,
               "also write each distinct herd once: herd,size,templates,members,names (HERDS.csv lists a herd under "
               "each of its templates)");
    app.add_flag("--all-pairs", options.allPairs, "every pair in the edge list, also those never together")
        ->needs(edgesOption);
    fileOption("--contacts", options.contacts,
               "with --time-window, also write each pair of fixes of two individuals that counts: "
               "ID1,ID2,date,time1,time2,distance");
    auto* fusionsOption =
        fileOption("--fusions", options.fusions,
                   "with --time-window, also write the fission-fusion events of each pair: series of its moments "
                   "together (simultaneous fixes within --spatial), each ended when the two are seen apart");
    app.add_option("--fusion-gap", options.fusionGap,
                   "the longest time between two moments together of one event while neither is seen apart from "
                   "the other (default: three times the median interval between an individual's fixes, at least "
                   "the time window; the run says which it took)")
        ->type_name("DURATION")
        ->needs(fusionsOption);
    app.add_option("--fusion-min-contacts", options.fusionMinContacts, "events of fewer moments together are left out")
        ->capture_default_str()
        ->type_name("N")
        ->needs(fusionsOption);
}

namespace {

/// A run's fault as the command line tells it: where the fault says to run smaller
/// blocks of permutations, the option that sets them is named.
std::string withOptionNames(std::string detail) {
    // Only the first occurrence of the remedy text is replaced, with wording that names the
    // --seed-block option.
    const std::string_view remedy = network::kFewerPermutationsRemedy;
    if (const std::size_t at = detail.find(remedy); at != std::string::npos) {
        detail.replace(at, remedy.size(), "run blocks of fewer permutations (--seed-block) and merge them");
    }
    return detail;
}

/// The usage faults only seen once every option is parsed; empty when none.
std::string runUsageFault(RunOptions& options) {
    // The checks run in order and the first fault found is the one reported.
    if (!options.inputGiven()) {
        return "--input is required: a study file of ID, Date, ID-2, X, Y (a telemetry export becomes one with "
               "kelvo-cli import --from EXPORT --out STUDY.csv)";
    }
    if (std::string fault = permuteUsageFault(options.permute, options.input); !fault.empty()) return fault;
    // The null model and the time window are checked together only when both can be read; an
    // unknown model name or an unreadable window is left to the other checks or to the run to
    // report.
    if (options.permute.requested() && !options.timeWindow.empty()) {
        const std::optional<network::NullModel> model = network::nullModelNamed(options.permute.model);
        std::optional<analysis::PairingRule> rule;
        try {
            rule = analysis::timeWindowRule(options.timeWindow);
        } catch (const base::Error&) {
            // The run names a window it cannot read.
        }
        if (model && rule) {
            if (std::string fault = network::windowedNullFault(*model, *rule); !fault.empty()) {
                return "--permute " + options.permute.model + " with --time-window: " + fault;
            }
        }
    }
    if ((!options.contacts.empty() || !options.fusions.empty()) && options.timeWindow.empty()) {
        return "--contacts and --fusions need --time-window";
    }
    // An empty --fusion-gap leaves the choice to the run; a given one must parse and be above
    // zero.
    if (!options.fusionGap.empty()) {
        const auto gap = base::parseDuration(options.fusionGap);
        if (!gap) {
            return "--fusion-gap " + base::quoteText(options.fusionGap) + " is not a duration such as 90s, 20m or 2h";
        }
        if (gap->count() <= 0) return "--fusion-gap " + base::quoteText(options.fusionGap) + " is not more than zero";
    }
    // The default "1" passes; "0", an empty text or anything that is not a whole number is
    // refused.
    if (const auto least = strictWholeNumber(options.fusionMinContacts); !least || *least == 0) {
        return "--fusion-min-contacts " + base::quoteText(options.fusionMinContacts) +
               " is not a whole number of 1 or more";
    }
    // --names is refused when nothing would use it: no network file, herd list, permutation test
    // or plot. The message lists the network file options in networkFileKinds() order, followed by
    // the other three.
    if (!options.names.empty() && std::ranges::all_of(options.networkFiles, &std::string::empty) &&
        options.herdList.empty() && !options.permute.requested() && options.plots.empty()) {
        const auto kinds = network::networkFileKinds();
        std::string flags;
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            flags += std::string(k == 0 ? "" : ", ") + networkFileOption(kinds[k]);
        }
        flags += ", --herd-list, --permute or --plot";
        return "--names needs " + flags;
    }
    return "";
}

/// The run the options ask for. The input and the files of the parts are taken from the
/// current folder when their paths are relative; plots are drawn from the network files
/// and the permutation test runs last, all their files put in place with the run's, or none.
analysis::RunSettings runSettings(const RunOptions& options, std::shared_ptr<PermutationTest>& permutation,
                                  std::shared_ptr<network::ContactFiles>& contactFiles) {
    analysis::RunSettings settings;
    // "-" stays as is to mean standard input; every other input path is resolved from the current
    // folder.
    settings.inputPath = options.input == "-" ? std::filesystem::path("-") : fromCurrentFolder(options.input);
    settings.spatialText = options.spatial;
    settings.temporalText = options.temporal;
    settings.timeWindowText = options.timeWindow;
    settings.workingFolder = options.out;
    settings.decimalSeparator = localeDecimalSeparator();
    network::NetworkOutputs networkOutputs;
    const auto kinds = network::networkFileKinds();
    // Each kind's member pointer sets its own path field, and index k of options.networkFiles
    // matches kind k.
    for (std::size_t k = 0; k < kinds.size(); ++k)
        networkOutputs.*kinds[k].path = fromCurrentFolder(options.networkFiles[k]);
    networkOutputs.names = fromCurrentFolder(options.names);
    networkOutputs.allPairs = options.allPairs;
    // The network observer is added even when no network file is asked for, because plotFiles
    // reads what it counted.
    const auto networkFiles = std::make_shared<network::NetworkFiles>(networkOutputs);
    settings.observers.push_back(networkFiles);
    network::ContactOutputs contactOutputs;
    contactOutputs.contacts = fromCurrentFolder(options.contacts);
    contactOutputs.fusions = fromCurrentFolder(options.fusions);
    // An empty or unreadable gap leaves fusionGapMs at its default; runUsageFault has already
    // refused unreadable text.
    if (const auto gap = base::parseDuration(options.fusionGap)) contactOutputs.fusionGapMs = gap->count();
    contactOutputs.fusionMinContacts = strictWholeNumber(options.fusionMinContacts).value_or(1);
    // contactFiles is set only when contacts or fusions are asked for; otherwise it stays null and
    // runRunCommand prints no contact notices.
    if (contactOutputs.any()) {
        contactFiles = std::make_shared<network::ContactFiles>(contactOutputs);
        settings.observers.push_back(contactFiles);
    }
    if (!options.herdList.empty()) {
        settings.observers.push_back(
            std::make_shared<network::HerdListFile>(fromCurrentFolder(options.herdList), networkOutputs.names));
    }
    if (!options.plots.empty()) {
        // Without --names the pictures still name the animals when the import's names
        // file lies beside the input.
        std::filesystem::path namesBeside;
        // A run reading standard input has no folder to look beside.
        if (options.names.empty() && settings.inputPath != "-") {
            namesBeside = network::networkFilesBeside({}, settings.inputPath).names;
        }
        settings.observers.push_back(plotFiles(options.plots, networkFiles, namesBeside));
    }
    if (options.permute.requested()) {
        PermuteOptions permute = options.permute;
        permute.namesFile = networkOutputs.names;
        // Assigning the out-parameter inside the call hands the caller the same test that the run
        // observes.
        settings.observers.push_back(permutation = permutationTest(permute, options.quiet));
    }
    return settings;
}

/// What the newer outputs would destroy or mix is refused before the run says a word;
/// empty when nothing is in the way.
std::string targetsInTheWay(const analysis::RunSettings& settings) {
    // The input and the run folder are protected first, each observer then names its targets, and
    // check() throws with the first conflict, whose text is returned.
    try {
        base::FileDoor door;
        door.protectInput(settings.inputPath, "input");
        door.protectRunFolder(settings.workingFolder);
        for (const auto& observer : settings.observers) observer->planTargets(door);
        door.check();
    } catch (const base::Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

/// The folders a command made for its outputs: those it made are removed again, if still
/// empty, when it ends without results, so that a refused or failed command leaves no
/// trace.
class MadeFolders {
public:
    // Early returns in runRunCommand therefore remove the folders they made.
    ~MadeFolders() { removeUnlessKept(); }

    void removeUnlessKept() {
        if (mKeep) return;
        std::error_code ignored;
        // The innermost folders go first; std::filesystem::remove fails on a folder that is not
        // empty and the error is ignored, so a folder that received files stays.
        for (auto it = mMade.rbegin(); it != mMade.rend(); ++it) std::filesystem::remove(*it, ignored);
        mMade.clear();
    }

    /// Makes `folder` and the folders above it that are missing.
    void make(const std::filesystem::path& folder, std::error_code& fault) {
        std::vector<std::filesystem::path> missing;
        // Walks upward until a folder exists, or its existence cannot be found out, recording the
        // missing ones innermost first. For "a/b/c" with only "a" present, missing is [a/b/c,
        // a/b].
        for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
            std::error_code ignored;
            if (std::filesystem::exists(at, ignored) || ignored) break;
            missing.push_back(at);
            // A root is its own parent, so the walk ends there.
            if (at == at.parent_path()) break;
        }
        std::filesystem::create_directories(folder, fault);
        // Folders are recorded only when creation succeeds, reversed to outermost first: a/b, then
        // a/b/c.
        if (!fault) mMade.insert(mMade.end(), missing.rbegin(), missing.rend());
    }

    void keep() { mKeep = true; }

private:
    std::vector<std::filesystem::path> mMade;  ///< outermost first
    bool mKeep = false;
};

int runRunCommand(RunOptions& options) {
    if (std::string fault = runUsageFault(options); !fault.empty()) return reportUsageFault(fault);
    std::shared_ptr<PermutationTest> permutation;
    std::shared_ptr<network::ContactFiles> contactFiles;
    const analysis::RunSettings settings = runSettings(options, permutation, contactFiles);
    // Made before the first folder is created, so every later return that skips made.keep()
    // removes them again.
    MadeFolders made;
    std::error_code fault;
    made.make(settings.workingFolder, fault);
    if (fault) {
        return reportFailure("cannot create the output folder \"" + base::shownText(options.out) +
                             "\": " + fault.message());
    }
    // The null file's folder is made like the output folder.
    if (permutation) {
        // The null file's folder comes from the path of its pairs file.
        const std::filesystem::path nullFolder = permuteNullPaths(options.permute).pairs.parent_path();
        made.make(nullFolder, fault);
        if (fault) {
            return reportFailure("cannot create the folder \"" + base::shownText(nullFolder.string()) +
                                 "\" of the null file: " + fault.message());
        }
    }
    // The FileDoor check runs only when plots or a permutation test are asked for.
    if (!options.plots.empty() || permutation) {
        if (std::string cause = targetsInTheWay(settings); !cause.empty()) {
            std::cerr << "The run was not started\n" << cause << '\n';
            return 1;
        }
    }
    ConsoleHost host(!options.quiet);
    const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    // Ends the last progress line before the result lines follow.
    host.endProgress();
    std::cout << std::flush;
    if (outcome.completed) made.keep();
    if (!outcome.completed) {
        const int status = reportFailure(withOptionNames(outcome.detail));
        // A failure other than a stop returns 1, and the destructor of made removes the folders.
        if (outcome.cause != base::Cause::Cancelled) return status;
        // A plot being drawn when the stop came may still be at work on a thread of its own.
        std::cout << std::flush;
        std::cerr << std::flush;
        // std::_Exit runs no destructors and flushes no streams, so both streams are flushed and
        // the folders removed by hand before the process ends without waiting for any detached
        // work.
        made.removeUnlessKept();
        std::_Exit(kStoppedStatus);
    }
    std::cout << analysis::kSuccessText << '\n' << std::flush;
    // The notices come after the success text and go to stderr, so stdout keeps only the run's own
    // lines.
    if (outcome.positionsLookLikeDegrees) std::cerr << analysis::kDegreesNotice << '\n';
    if (!outcome.duplicateFixesNotice.empty()) std::cerr << "Warning: " << outcome.duplicateFixesNotice << '\n';
    if (contactFiles) {
        for (const std::string& notice : contactFiles->notices()) std::cerr << notice << '\n';
    }
    if (permutation) permutation->report();
    return 0;
}

}  // namespace kelvo::cli
