#include "merge_null_command.h"

#include <filesystem>
#include <iostream>

#include "error.h"
#include "null_files.h"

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
        analysis::NullAccumulators merged = analysis::readAccumulatorFile(options.files.front());
        for (std::size_t k = 1; k < options.files.size(); ++k) {
            analysis::mergeNullAccumulators(merged, analysis::readAccumulatorFile(options.files[k]), options.files[k]);
        }
        std::error_code fault;
        fs::path target = fs::absolute(options.nullFile, fault);
        if (fault) target = options.nullFile;
        const analysis::NullFilePaths paths = analysis::nullFilePaths(target);
        for (const std::string& file : options.files) {
            if (fs::equivalent(file, paths.accumulators, fault)) {
                throw analysis::RunError(analysis::Cause::InputWouldBeLost, "the merged accumulators would replace \"" +
                                                                                analysis::shownText(file) +
                                                                                "\"; choose another null file name");
            }
        }
        analysis::writeNullFiles(merged, paths);
        std::cout << "Merged " << options.files.size() << " files: " << merged.iterations() << " permutations into \""
                  << analysis::shownText(paths.pairs.string()) << "\"\n";
        return 0;
    } catch (const analysis::RunError& e) {
        std::cerr << "The null files were not merged\n" << e.what() << '\n';
        return 1;
    }
}
