#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/stop.h"
#include "base/system_calls.h"
#include "base/text_sink.h"
#include "network/null_accumulators.h"

namespace kelvo::base {
class FileDoor;
}  // namespace kelvo::base

namespace kelvo::network {

/// The files of a permutation test: the null file asked for, and beside it its summary
/// and its accumulators ("null.csv": "null.summary.csv" and "null.accumulators").
struct NullFilePaths {
    std::filesystem::path pairs;
    std::filesystem::path summary;
    std::filesystem::path accumulators;
};

NullFilePaths nullFilePaths(const std::filesystem::path& nullFile);

/// Names the three files to `door`.
void planNullFiles(base::FileDoor& door, const NullFilePaths& paths);

/// Writes the texts of the three files into the sinks `open` gives for their paths; the
/// null file names the individuals when `names` (by position) are given.
void writeNullTexts(const NullAccumulators& accumulators, const NullFilePaths& paths,
                    const std::function<base::TextSink(const std::filesystem::path&)>& open,
                    const base::StopRequested& stopRequested = {}, std::span<const std::string> names = {});

/// Writes the three files through `door`, which planNullFiles named them to and which has
/// checked them, and puts them in place together: the earlier three stay as they were
/// until all three new ones are complete, and stay on any failure or stop.
void writeNullFiles(const NullAccumulators& accumulators, base::FileDoor& door, const NullFilePaths& paths,
                    const base::StopRequested& stopRequested = {}, std::span<const std::string> names = {});
/// The same through a door of its own, which guards nothing but the three files.
void writeNullFiles(const NullAccumulators& accumulators, const NullFilePaths& paths,
                    base::SystemCalls* calls = nullptr);

/// What a merge lets pass that is most often a mistake.
struct MergeRules {
    /// Permutations missing between 0 and the last one merged (a block that did not run).
    bool allowGaps = false;
    /// Files whose permutations are not whole blocks of the first file's size (blocks of
    /// another job array).
    bool allowUnevenBlocks = false;
    /// How the front end's user allows each, for the refusal texts.
    std::string allowGapsText = "allow gaps";
    std::string allowUnevenBlocksText = "allow uneven blocks";
};

/// The permutations of the sequence a merged set lacks below its last one.
std::vector<IterationRange> missingIterations(const NullAccumulators& accumulators);

/// Adds up the accumulator files of blocks of one seeded sequence and writes the three
/// files of them all through a door that keeps them off the files being merged, all three
/// or none. Every target is known to be free before the first file is read. Gaps and
/// uneven blocks are refused, with the file or the permutations, unless `rules` allow them.
NullAccumulators mergeNullFiles(const std::vector<std::filesystem::path>& files, const NullFilePaths& paths,
                                const MergeRules& rules = {}, const base::StopRequested& stopRequested = {},
                                base::SystemCalls* calls = nullptr);

/// "0 to 9, 20 to 29": the permutations of ranges.
std::string iterationRangesText(const std::vector<IterationRange>& ranges);

/// Reads an accumulator file; a fault names the file and, for its content, the line.
NullAccumulators readAccumulatorFile(const std::filesystem::path& path, const base::StopRequested& stopRequested = {});

}  // namespace kelvo::network
