#pragma once

#include <filesystem>

#include "null_accumulators.h"
#include "system_calls.h"

namespace analysis {

/// The files of a permutation test: the null file asked for, and beside it its summary
/// and its accumulators ("null.csv": "null.summary.csv" and "null.accumulators").
struct NullFilePaths {
    std::filesystem::path pairs;
    std::filesystem::path summary;
    std::filesystem::path accumulators;
};

NullFilePaths nullFilePaths(const std::filesystem::path& nullFile);

/// Writes the three files under temporary names in their folder and, once all three are
/// complete, moves them into place. The earlier files of those names are kept under second
/// names until all three new ones are in place, so a failure at any point leaves the
/// earlier three as they were, and no temporary behind.
void writeNullFiles(const NullAccumulators& accumulators, const NullFilePaths& paths, SystemCalls* calls = nullptr);

/// Reads an accumulator file; a fault names the file and, for its content, the line.
NullAccumulators readAccumulatorFile(const std::filesystem::path& path);

}  // namespace analysis
