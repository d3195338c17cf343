#include "permute_options.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "error.h"
#include "file_door.h"
#include "null_files.h"
#include "option_numbers.h"
#include "permutation.h"
#include "stop_signal.h"

namespace {

namespace fs = std::filesystem;

fs::path fromHere(const std::string& path) {
    std::error_code fault;
    fs::path absolute = fs::absolute(path, fault);
    return fault ? fs::path(path) : absolute;
}

std::string figure(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", value);
    return buf;
}

/// The progress line: rewritten in place on a terminal, printed once at the end elsewhere.
class ProgressLine {
public:
    explicit ProgressLine(bool shown) : mShown(shown), mTerminal(::isatty(STDOUT_FILENO) == 1) {}
    void show(std::uint64_t done, std::uint64_t total) {
        if (!mShown) return;
        mLine = "    permutation " + std::to_string(done) + " of " + std::to_string(total);
        if (mTerminal) std::cout << '\r' << mLine << std::flush;
    }
    void end() {
        if (mLine.empty()) return;
        std::cout << (mTerminal ? "\n" : mLine + "\n") << std::flush;
        mLine.clear();
    }

private:
    bool mShown;
    bool mTerminal;
    std::string mLine;
};

}  // namespace

void addPermuteOptions(CLI::App& app, PermuteOptions& options) {
    auto* model = app.add_option("--permute", options.model,
                                 "after the run, test each pair's association against a null: within-date shuffles "
                                 "the identities of the individuals present on each date, trajectory shuffles each "
                                 "individual's day tracks among its own dates")
                      ->check(CLI::IsMember({"within-date", "trajectory"}))
                      ->type_name("NULL");
    auto* iterations = app.add_option("--iterations", options.iterationsText,
                                      "the number of permutations (of this block), 1 to 4294967296")
                           ->type_name("N")
                           ->needs(model);
    auto* nullFile = app.add_option("--null", options.nullFile,
                                    "the null file: per pair its SRI, null mean and sd and p-values; its summary "
                                    "and its accumulators (for merge-null) are written beside it")
                         ->type_name("FILE")
                         ->needs(model);
    model->needs(iterations)->needs(nullFile);
    app.add_option("--seed", options.seedText, "the seed of the sequence of permutations, 0 to 18446744073709551615")
        ->capture_default_str()
        ->needs(model);
    app.add_option("--seed-block", options.blockText,
                   "run block K of the seeded sequence: permutations K*N to K*N+N-1, for merge-null")
        ->type_name("K")
        ->capture_default_str()
        ->needs(model);
}

analysis::NullFilePaths permuteNullPaths(const PermuteOptions& options) {
    return analysis::nullFilePaths(fromHere(options.nullFile));
}

std::string permuteUsageFault(PermuteOptions& options, const std::string& input) {
    if (!options.requested()) return "";
    constexpr std::uint64_t kMostIterations = std::uint64_t{1} << 32;
    const auto number = [](const char* option, const std::string& text, std::uint64_t most, std::uint64_t& value) {
        const std::optional<std::uint64_t> read = cli::strictWholeNumber(text);
        if (read && *read <= most) {
            value = *read;
            return std::string();
        }
        return std::string(option) + " \"" + analysis::shownText(text) + "\": expected a whole number from " +
               (std::string(option) == "--iterations" ? "1" : "0") + " to " + std::to_string(most);
    };
    if (auto fault = number("--iterations", options.iterationsText, kMostIterations, options.iterations);
        !fault.empty() || options.iterations == 0) {
        return fault.empty() ? "--iterations must be at least 1" : fault;
    }
    if (auto fault = number("--seed", options.seedText, UINT64_MAX, options.seed); !fault.empty()) return fault;
    if (auto fault = number("--seed-block", options.blockText, UINT64_MAX, options.block); !fault.empty()) return fault;
    if (options.block > (UINT64_MAX - options.iterations) / options.iterations) {
        return "--seed-block " + std::to_string(options.block) + " with --iterations " +
               std::to_string(options.iterations) + " passes the end of the seeded sequence (2^64 permutations)";
    }
    if (options.nullFile.empty()) return "--null: an empty path";
    const analysis::NullFilePaths paths = permuteNullPaths(options);
    if (paths.pairs == paths.accumulators || paths.pairs == paths.summary) {
        return "--null \"" + analysis::shownText(options.nullFile) +
               "\": its summary and accumulators are written beside it under the same name with "
               "\".summary.csv\" and \".accumulators\"; give the null file another ending, such as .csv";
    }
    std::error_code fault;
    if (!fs::is_directory(paths.pairs.parent_path(), fault)) {
        return "the folder \"" + analysis::shownText(paths.pairs.parent_path().string()) +
               "\" of the null file does not exist";
    }
    for (const fs::path& path : {paths.pairs, paths.summary, paths.accumulators}) {
        if (input != "-" && fs::equivalent(path, input, fault)) {
            return "the null file \"" + analysis::shownText(path.string()) + "\" would replace the input";
        }
    }
    return "";
}

int runPermuteTest(const PermuteOptions& options, const analysis::RunOutcome& run, bool quiet,
                   const std::function<void(analysis::FileDoor&)>& guard) {
    const auto stopRequested = [] { return cli::stopSignalled(); };
    analysis::PermutationSettings settings;
    settings.model = *analysis::nullModelNamed(options.model);
    settings.iterations = options.iterations;
    settings.seed = options.seed;
    settings.block = options.block;
    const analysis::NullFilePaths paths = permuteNullPaths(options);
    ProgressLine progress(!quiet);
    if (!quiet) {
        std::cout << "Permutation test: " << options.model << " null, " << options.iterations << " permutations, seed "
                  << options.seed << ", block " << options.block << '\n';
    }
    try {
        const analysis::NullAccumulators result = analysis::permuteAssociations(
            *run.records, run.spatialThreshold, settings, [&](std::uint64_t done, std::uint64_t total) {
                progress.show(done, total);
                return !stopRequested();
            });
        progress.end();
        analysis::FileDoor door(analysis::systemCalls(), stopRequested);
        guard(door);
        analysis::planNullFiles(door, paths);
        door.check();
        analysis::writeNullFiles(result, door, paths, stopRequested);
        const analysis::StudySummary s = analysis::studySummary(result);
        std::cout << "Coefficient of variation of SRI over " << result.pairCount() << " pairs: observed "
                  << figure(s.observed) << ", null mean " << figure(s.nullMean) << " (sd " << figure(s.nullSd)
                  << "), p_greater " << figure(s.pGreater) << ", p_less " << figure(s.pLess) << '\n';
        if (!quiet) {
            std::cout << "Null written to \"" << analysis::shownText(paths.pairs.string()) << "\", summary to \""
                      << analysis::shownText(paths.summary.string()) << "\", accumulators to \""
                      << analysis::shownText(paths.accumulators.string()) << "\"\n";
        }
        return 0;
    } catch (const analysis::RunError& e) {
        progress.end();
        if (e.cause() == analysis::Cause::Cancelled) {
            std::cerr << "The permutation test was stopped; no null file was written\n";
            return 130;
        }
        std::cerr << "The permutation test did not complete\n" << e.what() << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        progress.end();
        std::cerr << "The permutation test did not complete\nnot enough memory for its tallies\n";
        return 1;
    }
}
