#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cli/permute_options.h"

namespace kelvo::cli {

/// The options of a run of kelvo-cli, the main command.
struct RunOptions {
    CLI::Option* inputOption = nullptr;
    std::string input;
    std::string spatial = "200";
    std::string temporal = "50";
    std::string timeWindow;
    std::string contacts;
    std::string fusions;
    std::string fusionGap;
    std::string fusionMinContacts = "1";
    std::string out = ".";
    bool quiet = false;
    bool verbose = false;
    /// The paths of the network files, in the order of network::networkFileKinds().
    std::vector<std::string> networkFiles;
    std::string names;
    std::string herdList;
    bool allPairs = false;
    PermuteOptions permute;
    std::vector<std::string> plots;

    bool inputGiven() const { return inputOption->count() > 0; }
};

/// Adds the options of a run, from --input to --all-pairs, to `app`.
void addRunOptions(CLI::App& app, RunOptions& options);

/// Runs the analysis the options ask for, with its network files, plots and permutation
/// test, printing the message log as the run makes it; returns the exit status.
int runRunCommand(RunOptions& options);

/// The arguments of the command line as CLI11 takes them: "--spatial=" with nothing
/// after the sign gives the option an empty value, as "--spatial ''" does, instead of
/// taking the next argument as its value.
std::vector<std::string> argumentsWithEmptyValues(int argc, char** argv);

/// Prints a mistaken option, with its control characters escaped, and a hint when there is
/// one; returns status 1.
int reportUsageFault(const std::string& fault, const std::string& hint = "");

/// For an option the command line does not know, the one it most likely meant
/// ("--spatail: did you mean --spatial?"); empty when none is near.
std::string nearestOptionHint(const CLI::App& app);

}  // namespace kelvo::cli
