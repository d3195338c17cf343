#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "analysis/run.h"
#include "analysis/run_observer.h"
#include "network/null_files.h"

namespace kelvo::cli {

/// The permutation test asked for on the command line, run on the records of the run.
struct PermuteOptions {
    std::string model;  ///< "within-date" or "trajectory"; empty: no test
    std::string iterationsText;
    std::string seedText = "1";
    std::string blockText = "0";
    /// --block-days as typed, when given.
    std::string blockDaysText;
    bool blockDaysGiven = false;
    /// --time-zone: the IANA zone by whose local days the trajectory null moves day tracks.
    std::string timeZone;
    bool timeZoneGiven = false;
    std::string nullFile;
    /// The names file of the run, whose names the null file gives beside the IDs.
    std::filesystem::path namesFile;
    /// Read from the texts by permuteUsageFault.
    std::uint64_t iterations = 0;
    std::uint64_t seed = 1;
    std::uint64_t block = 0;
    std::uint32_t blockDays = 0;

    bool requested() const { return !model.empty(); }
};

void addPermuteOptions(CLI::App& app, PermuteOptions& options);

/// Reads the numbers of the options (strictly: digits, a "+" at most in front, within
/// range) and finds the faults that only show once they are all parsed; empty when none.
std::string permuteUsageFault(PermuteOptions& options, const std::string& input);

/// The three null files of the options.
network::NullFilePaths permuteNullPaths(const PermuteOptions& options);

/// The permutation test asked for, as a part of the run: run on its records once its
/// tables are complete, its files put in place with the run's; report() shows the
/// study-level result once the run has completed.
class PermutationTest : public analysis::RunObserver {
public:
    virtual void report() const = 0;
};

std::shared_ptr<PermutationTest> permutationTest(const PermuteOptions& options, bool quiet);

}  // namespace kelvo::cli
