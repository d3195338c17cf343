#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "telemetry/study_import.h"

namespace kelvo::cli {

/// The "import" subcommand of kelvo-cli and the values of its options.
struct ImportCommand {
    CLI::App* command = nullptr;
    telemetry::ImportSettings settings;
    std::string from;
    std::string out;
    std::string format;
    bool quiet = false;

    bool chosen() const { return command->parsed(); }
};

/// Adds "import" to `app`.
std::unique_ptr<ImportCommand> addImportCommand(CLI::App& app);

/// Runs the import the command line asked for and returns the exit status; `app` is the
/// whole command, whose run options the import does not take.
int runImportCommand(ImportCommand& command, const CLI::App& app);

}  // namespace kelvo::cli
