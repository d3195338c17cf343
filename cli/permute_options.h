#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "run.h"

/// The permutation test asked for on the command line, run on the records of the run.
struct PermuteOptions {
    std::string model;  ///< "within-date" or "trajectory"; empty: no test
    std::uint64_t iterations = 0;
    std::uint64_t seed = 1;
    std::uint64_t block = 0;
    std::string nullFile;

    bool requested() const { return !model.empty(); }
};

void addPermuteOptions(CLI::App& app, PermuteOptions& options);

/// A fault of the options that only shows once they are all parsed; empty when none.
std::string permuteUsageFault(const PermuteOptions& options, const std::string& input);

/// Runs the test on the records of a completed run and writes the null files, showing the
/// progress and the study-level result; returns the exit status.
int runPermuteTest(const PermuteOptions& options, const analysis::RunOutcome& run, bool quiet,
                   const std::function<bool()>& stopRequested);
