#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace kelvo::cli {

/// "merge-null FILES... --null FILE": adds the accumulators of blocks of one seeded
/// sequence and writes the null files of them all.
struct MergeNullOptions {
    std::vector<std::string> files;
    std::string nullFile;
    bool allowGaps = false;
    bool allowUnevenBlocks = false;
};

CLI::App* addMergeNullCommand(CLI::App& app, MergeNullOptions& options);

/// Returns the exit status.
int runMergeNull(const MergeNullOptions& options);

}  // namespace kelvo::cli
