#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "run.h"

/// The permutation test asked for on the command line, run on the records of the run.
struct PermuteOptions {
    std::string model;  ///< "within-date" or "trajectory"; empty: no test
    std::string iterationsText;
    std::string seedText = "1";
    std::string blockText = "0";
    std::string nullFile;
    /// Read from the texts by permuteUsageFault.
    std::uint64_t iterations = 0;
    std::uint64_t seed = 1;
    std::uint64_t block = 0;

    bool requested() const { return !model.empty(); }
};

void addPermuteOptions(CLI::App& app, PermuteOptions& options);

/// Reads the numbers of the options (strictly: digits, a "+" at most in front, within
/// range) and finds the faults that only show once they are all parsed; empty when none.
std::string permuteUsageFault(PermuteOptions& options, const std::string& input);

namespace analysis {
class FileDoor;
struct NullFilePaths;
}  // namespace analysis

/// The three null files of the options.
analysis::NullFilePaths permuteNullPaths(const PermuteOptions& options);

/// Runs the test on the records of a completed run and writes the null files through a
/// door `guard` has told what to protect, showing the progress and the study-level
/// result; returns the exit status.
int runPermuteTest(const PermuteOptions& options, const analysis::RunOutcome& run, bool quiet,
                   const std::function<void(analysis::FileDoor&)>& guard);
