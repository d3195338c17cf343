/*
 * Registers the permutation-test options of a run, checks them after parsing, and wraps the test
 * as a run observer that reports on the terminal. addPermuteOptions binds every option to a
 * PermuteOptions and makes --permute, --iterations and --null need one another. permuteUsageFault
 * must run before permutationTest, because it turns the numeric texts into the numeric fields from
 * which the test's request is built. PermutationOnTerminal forwards the run's stages to a
 * network::PermutationPart and feeds its announce and progress callbacks to the terminal; report
 * prints the study-level result afterwards.
 */
#include "cli/permute_options.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "base/clock_text.h"
#include "base/error.h"
#include "base/file_door.h"
#include "cli/command_paths.h"
#include "cli/option_numbers.h"
#include "cli/stop_signal.h"
#include "network/null_files.h"
#include "network/permutation_actions.h"

namespace kelvo::cli {

namespace {

namespace fs = std::filesystem;

// Four significant digits, switching to exponent form for very large or very small magnitudes;
// 123456 prints as 1.235e+05. This keeps the one-line report short.
std::string figure(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", value);
    return buf;
}

/// The progress line: rewritten in place on a terminal, with the share done and the time
/// left, and printed once at the end elsewhere.
class ProgressLine {
public:
    // Whether standard output is a terminal is decided once here. When it is not, show only
    // records the line and end prints the last one.
    explicit ProgressLine(bool shown) : mShown(shown), mTerminal(::isatty(STDOUT_FILENO) == 1) {}
    void show(std::uint64_t done, std::uint64_t total) {
        if (!mShown) return;
        // The clock restarts at a count of zero, so the time left is measured from that point
        // rather than from construction.
        if (done == 0) mStart = std::chrono::steady_clock::now();
        mLine = "    permutation " + std::to_string(done) + " of " + std::to_string(total);
        if (!mTerminal) return;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mStart);
        // Blanks wipe what a longer line before left.
        std::cout << '\r' << mLine << " (" << base::progressText(done, total, elapsed) << ")    " << std::flush;
    }
    // An empty mLine means nothing was shown or end already ran. On a terminal only a newline is
    // added after the rewritten line; elsewhere the last line is printed in full.
    void end() {
        if (mLine.empty()) return;
        std::cout << (mTerminal ? "\n" : mLine + "\n") << std::flush;
        mLine.clear();
    }

private:
    bool mShown;
    bool mTerminal;
    std::string mLine;
    // Starts at construction time, so the elapsed time is defined even if no zero count comes
    // first.
    std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
};

}  // namespace

void addPermuteOptions(CLI::App& app, PermuteOptions& options) {
    // The help text and the IsMember check below both come from nullModelChoices, so a new model
    // shows in the help and is accepted at the same time.
    std::string help = "as part of the run, test each pair's association against a null:";
    std::vector<std::string> names;
    for (const network::NullModelChoice& choice : network::nullModelChoices()) {
        help += std::string(names.empty() ? " " : ", ") + std::string(choice.name) + " shuffles " +
                std::string(choice.help);
        names.emplace_back(choice.name);
    }
    // IsMember rejects, at parse time, any model name that is not among the choices.
    auto* model = app.add_option("--permute", options.model, help)->check(CLI::IsMember(names))->type_name("NULL");
    auto* iterations = app.add_option("--iterations", options.iterationsText,
                                      "the number of permutations (of this block), 1 to 4294967295")
                           ->type_name("N")
                           ->needs(model);
    auto* nullFile = app.add_option("--null", options.nullFile,
                                    "the null file: per pair its SRI, null mean and sd and p-values; its summary "
                                    "and its accumulators (for merge-null) are written beside it")
                         ->type_name("FILE")
                         ->needs(model);
    // Together with the needs on --iterations and --null, this makes the three options all or
    // none: giving any one without the others is a parse fault.
    model->needs(iterations)->needs(nullFile);
    // --seed and --seed-block keep their defaults as the texts "1" and "0", which
    // capture_default_str shows in the help; permuteUsageFault reads them as numbers.
    app.add_option("--seed", options.seedText, "the seed of the sequence of permutations, 0 to 18446744073709551615")
        ->capture_default_str()
        ->needs(model);
    app.add_option("--seed-block", options.blockText,
                   "run block K of the seeded sequence: permutations K*N to K*N+N-1, for merge-null")
        ->type_name("K")
        ->capture_default_str()
        ->needs(model);
    app.add_option("--block-days", options.blockDaysText,
                   "with --permute trajectory: cut the study's dates into blocks of N days from its first date "
                   "and move each day track only among its animal's dates of its own block, for a range that "
                   "moves with the season; a day is one of the study's dates (a local calendar date of an "
                   "imported study; dates no animal was seen do not count)")
        ->type_name("N")
        ->each([&options](const std::string&) { options.blockDaysGiven = true; });
    app.add_option("--time-zone", options.timeZone,
                   "with --permute trajectory: the IANA time zone (America/Edmonton, say) of collars that fix by "
                   "the local clock; a day track then moves by local calendar days and keeps its local times of "
                   "day across a change to or from daylight saving (give the zone the study was imported with)")
        ->type_name("ZONE")
        ->each([&options](const std::string&) { options.timeZoneGiven = true; });
}

network::NullFilePaths permuteNullPaths(const PermuteOptions& options) {
    return network::nullFilePaths(cli::fromCurrentFolder(options.nullFile));
}

std::string permuteUsageFault(PermuteOptions& options, const std::string& input) {
    // These checks come before requested(), so giving --block-days or --time-zone without
    // --permute is also reported: an empty model never equals the trajectory name.
    if (options.blockDaysGiven && options.model != network::nullModelName(network::NullModel::Trajectory)) {
        return "--block-days keeps day tracks within blocks of dates under --permute trajectory only; give it "
               "with --permute trajectory";
    }
    if (options.timeZoneGiven && options.model != network::nullModelName(network::NullModel::Trajectory)) {
        return "--time-zone moves day tracks by local calendar days under --permute trajectory only; give it with "
               "--permute trajectory";
    }
    // An empty zone is rejected here directly; otherwise a non-empty text from nullTimeZoneFault
    // means the system does not know the name.
    if (options.timeZoneGiven && (options.timeZone.empty() || !network::nullTimeZoneFault(options.timeZone).empty())) {
        return "--time-zone \"" + base::shownText(options.timeZone) +
               "\": not a time zone of the system's time-zone database; expected an IANA name such as "
               "America/Edmonton";
    }
    // With no test asked for, the numeric texts are never read and the numbers keep their
    // defaults.
    if (!options.requested()) return "";
    // The counts of one thread hold at most 2^32 - 1 permutations of a block.
    constexpr std::uint64_t kMostIterations = UINT32_MAX;
    // Stores the text into value only when it is a strict whole number no larger than most;
    // otherwise it returns the fault. The lower bound it states is 1 for --iterations and 0 for
    // the others, as in "--seed \"-1\": expected a whole number from 0 to 18446744073709551615".
    const auto number = [](const char* option, const std::string& text, std::uint64_t most, std::uint64_t& value) {
        const std::optional<std::uint64_t> read = cli::strictWholeNumber(text);
        if (read && *read <= most) {
            value = *read;
            return std::string();
        }
        return std::string(option) + " \"" + base::shownText(text) + "\": expected a whole number from " +
               (std::string(option) == "--iterations" ? "1" : "0") + " to " + std::to_string(most);
    };
    // Zero passes number, whose accepted range starts at zero, so a zero iteration count is
    // rejected separately.
    if (auto fault = number("--iterations", options.iterationsText, kMostIterations, options.iterations);
        !fault.empty() || options.iterations == 0) {
        return fault.empty() ? "--iterations must be at least 1" : fault;
    }
    if (auto fault = number("--seed", options.seedText, UINT64_MAX, options.seed); !fault.empty()) return fault;
    if (auto fault = number("--seed-block", options.blockText, UINT64_MAX, options.block); !fault.empty()) return fault;
    if (options.blockDaysGiven) {
        const std::optional<std::uint64_t> days = cli::strictWholeNumber(options.blockDaysText);
        // Zero is rejected, and so is anything above UINT32_MAX, which would not fit the 32-bit
        // blockDays field.
        if (!days || *days == 0 || *days > UINT32_MAX) {
            return "--block-days \"" + base::shownText(options.blockDaysText) +
                   "\": expected a whole number of days from 1 to " + std::to_string(UINT32_MAX);
        }
        options.blockDays = static_cast<std::uint32_t>(*days);
    }
    // The block's permutations end at block*iterations + iterations - 1, which must stay within 64
    // bits. Dividing instead of multiplying keeps the check itself from overflowing; iterations is
    // at least 1 here. With --iterations 4294967295, block 4294967296 passes and block 4294967297
    // is rejected.
    if (options.block > (UINT64_MAX - options.iterations) / options.iterations) {
        return "--seed-block " + std::to_string(options.block) + " with --iterations " +
               std::to_string(options.iterations) + " passes the end of the seeded sequence (2^64 permutations)";
    }
    if (options.nullFile.empty()) return "--null: an empty path";
    const network::NullFilePaths paths = permuteNullPaths(options);
    // If a derived summary or accumulator path equals the null file's own path, two of the three
    // writes would land on one file.
    if (paths.pairs == paths.accumulators || paths.pairs == paths.summary) {
        return "--null \"" + base::shownText(options.nullFile) +
               "\": its summary and accumulators are written beside it under the same name with "
               "\".summary.csv\" and \".accumulators\"; give the null file another ending, such as .csv";
    }
    std::error_code fault;
    // An error from equivalent, such as an output that does not exist yet, goes into fault instead
    // of being thrown and counts as not the same file. An input of "-" is not compared.
    for (const fs::path& path : {paths.pairs, paths.summary, paths.accumulators}) {
        if (input != "-" && fs::equivalent(path, input, fault)) {
            return "the null file \"" + base::shownText(path.string()) + "\" would replace the input";
        }
    }
    return "";
}

namespace {

/// The permutation test as a part of the run, with its lines on the terminal.
class PermutationOnTerminal final : public PermutationTest {
public:
    // mPart is initialised after mProgress, which its progress callback uses, so the declaration
    // order of the members below must keep mProgress first.
    PermutationOnTerminal(const PermuteOptions& options, bool quiet)
        : mOptions(options),
          mQuiet(quiet),
          mProgress(!quiet),
          mPart(request(options), network::PermutationListener{[this] { announce(); },
                                                               [this](std::uint64_t done, std::uint64_t total) {
                                                                   mProgress.show(done, total);
                                                                   return true;
                                                               }}) {}

    void planTargets(base::FileDoor& door) override { mPart.planTargets(door); }
    analysis::ScanObserver* beforeScan(const analysis::RecordTable& records,
                                       const base::StopRequested& stopRequested) override {
        return mPart.beforeScan(records, stopRequested);
    }
    void writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                    const analysis::StagedFiles& staged, const base::StopRequested& stopRequested) override {
        // mProgress.end runs whether writeFiles returns or throws, so a later message starts on a
        // fresh line instead of after the progress line.
        try {
            mPart.writeFiles(tables, openFile, staged, stopRequested);
        } catch (...) {
            mProgress.end();
            throw;
        }
        mProgress.end();
    }

    void report() const override {
        const auto& result = mPart.result();
        // Nothing is printed when the part has produced no result.
        if (!result) return;
        const network::StudySummary& s = result->study.summary;
        std::cout << network::studyStatisticCaption(result->study.statistic) << " over "
                  << result->accumulators.pairCount() << " pairs: observed " << figure(s.observed) << ", null mean "
                  << figure(s.nullMean) << " (sd " << figure(s.nullSd) << "), p_greater " << figure(s.pGreater)
                  << ", p_less " << figure(s.pLess) << '\n';
        // --quiet hides the file names but never the study figures.
        if (!mQuiet) {
            const network::NullFilePaths paths = permuteNullPaths(mOptions);
            std::cout << "Null written to \"" << base::shownText(paths.pairs.string()) << "\", summary to \""
                      << base::shownText(paths.summary.string()) << "\", accumulators to \""
                      << base::shownText(paths.accumulators.string()) << "\"\n";
        }
        // After the report: a remark on what the figures above may be reading.
        if (const std::string note = network::seasonalTrajectoryNote(
                result->accumulators, "try --block-days (7, say, for a range that moves within weeks)");
            !note.empty()) {
            std::cout << note << '\n';
        }
    }

private:
    // The model must be a name nullModelNamed knows, which the IsMember check ensures for
    // command-line input. The numeric fields must already have been filled by permuteUsageFault.
    static network::PermutationRequest request(const PermuteOptions& options) {
        network::PermutationRequest request;
        request.settings.model = *network::nullModelNamed(options.model);
        request.settings.iterations = options.iterations;
        request.settings.seed = options.seed;
        request.settings.block = options.block;
        request.settings.blockDays = options.blockDays;
        request.settings.timeZone = options.timeZone;
        request.files = permuteNullPaths(options);
        request.namesFile = options.namesFile;
        return request;
    }

    // Passed to the part as its first listener callback; --quiet silences it.
    void announce() {
        if (mQuiet) return;
        std::cout << "Permutation test: " << mOptions.model << " null, " << mOptions.iterations
                  << " permutations, seed " << mOptions.seed << ", block " << mOptions.block;
        if (mOptions.blockDays > 0) {
            std::cout << ", within blocks of " << mOptions.blockDays << (mOptions.blockDays == 1 ? " day" : " days");
        }
        if (!mOptions.timeZone.empty()) std::cout << ", by local days of " << base::shownText(mOptions.timeZone);
        std::cout << '\n';
    }

    // A copy of the options, so announce and report do not depend on the caller's struct.
    PermuteOptions mOptions;
    bool mQuiet;
    ProgressLine mProgress;
    network::PermutationPart mPart;
};

}  // namespace

std::shared_ptr<PermutationTest> permutationTest(const PermuteOptions& options, bool quiet) {
    return std::make_shared<PermutationOnTerminal>(options, quiet);
}

}  // namespace kelvo::cli
