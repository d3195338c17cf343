#include "merge_null_command.h"

#include <filesystem>
#include <iostream>

#include "error.h"
#include "file_door.h"
#include "null_files.h"
#include "stop_signal.h"

CLI::App* addMergeNullCommand(CLI::App& app, MergeNullOptions& options) {
    CLI::App* command = app.add_subcommand(
        "merge-null",
        "add up the accumulator files (\".accumulators\") of blocks of one permutation test and write the null "
        "file of them all, with its summary and accumulators beside it");
    command->add_option("files", options.files, "the accumulator files")->required()->type_name("FILES...");
    command->add_option("--null", options.nullFile, "the null file to write")->required()->type_name("FILE");
    return command;
}

int runMergeNull(const MergeNullOptions& options) {
    namespace fs = std::filesystem;
    try {
        std::error_code fault;
        fs::path target = fs::absolute(options.nullFile, fault);
        if (fault) target = options.nullFile;
        const analysis::NullFilePaths paths = analysis::nullFilePaths(target);
        // Every target is known to be free before the first file is read.
        analysis::FileDoor door(analysis::systemCalls(), cli::stopSignalled);
        for (const std::string& file : options.files) door.protectInput(file, "accumulator file being merged");
        analysis::planNullFiles(door, paths);
        door.check();
        analysis::NullAccumulators merged = analysis::readAccumulatorFile(options.files.front(), cli::stopSignalled);
        for (std::size_t k = 1; k < options.files.size(); ++k) {
            if (cli::stopSignalled()) analysis::failStopped();
            analysis::mergeNullAccumulators(merged, analysis::readAccumulatorFile(options.files[k], cli::stopSignalled),
                                            options.files[k]);
        }
        analysis::writeNullFiles(merged, door, paths, cli::stopSignalled);
        const std::size_t count = options.files.size();
        std::cout << "Merged " << count << (count == 1 ? " file: " : " files: ") << merged.iterations()
                  << " permutations into \"" << analysis::shownText(paths.pairs.string()) << "\"\n";
        return 0;
    } catch (const analysis::RunError& e) {
        if (e.cause() == analysis::Cause::Cancelled) {
            std::cerr << "The merge was stopped; no null file was written\n";
            return cli::kStoppedStatus;
        }
        std::cerr << "The null files were not merged\n" << e.what() << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "The null files were not merged\nnot enough memory to hold the accumulators\n";
        return 1;
    }
}
