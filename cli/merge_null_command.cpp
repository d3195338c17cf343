/*
 * Registers the "merge-null" subcommand and carries it out. Its options fill a MergeNullOptions,
 * which runMergeNull later hands to network::mergeNullFiles to write the merged null file and the
 * files beside it. A merge that succeeds prints a two-line account of what was merged. A
 * base::Error becomes a message on standard error and an exit status, and a stop is told apart
 * from other faults.
 */
#include "cli/merge_null_command.h"

#include <filesystem>
#include <iostream>

#include "base/error.h"
#include "cli/command_paths.h"
#include "cli/stop_signal.h"
#include "network/null_files.h"

namespace kelvo::cli {

CLI::App* addMergeNullCommand(CLI::App& app, MergeNullOptions& options) {
    CLI::App* command = app.add_subcommand(
        "merge-null",
        "add up the accumulator files (\".accumulators\") of blocks of one permutation test and write the null "
        "file of them all, with its summary and accumulators beside it");
    // The files and --null are both required, so CLI11 rejects the subcommand at parse time when
    // either is missing.
    command->add_option("files", options.files, "the accumulator files")->required()->type_name("FILES...");
    command->add_option("--null", options.nullFile, "the null file to write")->required()->type_name("FILE");
    command->add_flag("--allow-gaps", options.allowGaps,
                      "merge even when permutations of the sequence are missing below the last one merged");
    command->add_flag("--allow-uneven-blocks", options.allowUnevenBlocks,
                      "merge files whose permutations are not whole blocks of the first file's size");
    return command;
}

int runMergeNull(const MergeNullOptions& options) {
    try {
        // The null file's path is resolved from the current folder before the summary and
        // accumulator paths beside it are derived from it.
        const network::NullFilePaths paths = network::nullFilePaths(cli::fromCurrentFolder(options.nullFile));
        // The two texts are the remedies the merge uses in its gap and uneven-block faults, and
        // they name the flags that lift those checks. cli::stopSignalled lets a signal cancel the
        // merge part way.
        const network::NullAccumulators merged = network::mergeNullFiles(
            std::vector<std::filesystem::path>(options.files.begin(), options.files.end()), paths,
            {options.allowGaps, options.allowUnevenBlocks, "give --allow-gaps", "give --allow-uneven-blocks"},
            cli::stopSignalled);
        // The count picks the wording, for example "Merged 1 file: ..." or "Merged 3 files: ...".
        const std::size_t count = options.files.size();
        std::cout << "Merged " << count << (count == 1 ? " file: " : " files: ") << merged.iterations()
                  << " permutations into \"" << base::shownText(paths.pairs.string()) << "\"\n"
                  << "Permutations " << network::iterationRangesText(merged.ranges) << " of the sequence of seed "
                  << merged.seed;
        // The missing ranges are added to the second line only when there are any.
        if (const auto missing = network::missingIterations(merged); !missing.empty()) {
            std::cout << "; missing " << network::iterationRangesText(missing);
        }
        std::cout << '\n';
        return 0;
    } catch (const base::Error& e) {
        // A cancelled merge returns kStoppedStatus, so a caller can tell a stop from a failure,
        // which returns 1.
        if (e.cause() == base::Cause::Cancelled) {
            std::cerr << "The merge was stopped; no null file was written\n";
            return cli::kStoppedStatus;
        }
        std::cerr << "The null files were not merged\n" << e.what() << '\n';
        return 1;
    }
}

}  // namespace kelvo::cli
