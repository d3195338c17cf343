/*
 * Derives the three output paths of a null test from the pair file's path, writes the pair,
 * summary and accumulator texts through a FileDoor that plans, creates and commits them together,
 * and merges accumulator files of separate runs into one. Merging reads the first file, checks
 * each later file against the first file's block size, adds it in, and then refuses gaps in the
 * iterations unless the rules allow them. Stop requests are checked before each piece of text and
 * after each file.
 */
#include "network/null_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_door.h"
#include "base/run_folder.h"
#include "base/whole_file.h"

namespace kelvo::network {

// Only the last extension is dropped: "out/run.csv" gives "out/run.summary.csv" and
// "out/run.accumulators". A path with no extension keeps its whole name as the base.
NullFilePaths nullFilePaths(const std::filesystem::path& nullFile) {
    std::filesystem::path base = nullFile;
    base.replace_extension();
    return {nullFile, base.string() + ".summary.csv", base.string() + ".accumulators"};
}

// All three paths are planned before any is created, so the callers' door.check() sees them
// together.
void planNullFiles(base::FileDoor& door, const NullFilePaths& paths) {
    door.plan(paths.pairs, "null file");
    door.plan(paths.summary, "null summary file");
    door.plan(paths.accumulators, "accumulator file");
}

void writeNullTexts(const NullAccumulators& accumulators, const NullFilePaths& paths,
                    const std::function<base::TextSink(const std::filesystem::path&)>& open,
                    const base::StopRequested& stopRequested, std::span<const std::string> names) {
    // An empty StopRequested means no stop can be asked for.
    const auto stopCheck = [&] {
        if (stopRequested && stopRequested()) base::failStopped();
    };
    const std::pair<const std::filesystem::path*, std::function<void(const TextPieces&)>> files[] = {
        {&paths.pairs, [&](const TextPieces& out) { writeNullPairText(accumulators, out, names); }},
        {&paths.summary, [&](const TextPieces& out) { out(nullSummaryText(accumulators)); }},
        {&paths.accumulators, [&](const TextPieces& out) { writeAccumulatorText(accumulators, out); }},
    };
    for (const auto& [path, write] : files) {
        // Each file is opened only when its turn comes, in the order pairs, summary, accumulators.
        const base::TextSink sink = open(*path);
        // The texts come in pieces of about a megabyte.
        write([&](std::string_view piece) {
            stopCheck();
            sink(piece);
        });
        // Checks again after the last piece, so a stop during the final write is seen before the
        // next file is opened.
        stopCheck();
    }
}

void writeNullFiles(const NullAccumulators& accumulators, base::FileDoor& door, const NullFilePaths& paths,
                    const base::StopRequested& stopRequested, std::span<const std::string> names) {
    // The OutputFiles are owned here, outside the sinks, which hold raw pointers to them. Each
    // file stays alive until it is closed after all three texts are written, and the door commits
    // only after that.
    std::vector<std::unique_ptr<base::OutputFile>> files;
    writeNullTexts(
        accumulators, paths,
        [&](const std::filesystem::path& target) {
            base::FileDoor::Part part = door.create(target);
            files.push_back(std::make_unique<base::OutputFile>(part.folder, std::move(part.file)));
            base::OutputFile* file = files.back().get();
            return base::TextSink([file](std::string_view piece) { file->write(piece); });
        },
        stopRequested, names);
    for (const auto& file : files) file->close();
    door.commit();
}

// Plans and checks the paths itself, then writes with no stop request and no names.
void writeNullFiles(const NullAccumulators& accumulators, const NullFilePaths& paths, base::SystemCalls* calls) {
    base::FileDoor door(calls != nullptr ? *calls : base::systemCalls());
    planNullFiles(door, paths);
    door.check();
    writeNullFiles(accumulators, door, paths);
}

NullAccumulators readAccumulatorFile(const std::filesystem::path& path, const base::StopRequested& stopRequested) {
    const std::string text = base::readWholeFile(path, "the accumulator file", "open", stopRequested);
    return readAccumulatorText(text, path.string());
}

// Relies on the ranges being sorted and disjoint. For example, ranges {0,100} and {200,50} give
// the missing range {100,100}. Iterations after the last range are never reported.
std::vector<IterationRange> missingIterations(const NullAccumulators& accumulators) {
    std::vector<IterationRange> missing;
    std::uint64_t next = 0;
    for (const IterationRange& range : accumulators.ranges) {
        if (range.first > next) missing.push_back({next, range.first - next});
        next = range.first + range.count;
    }
    return missing;
}

// For example, {0,100} and {200,1} give "0 to 99, 200".
std::string iterationRangesText(const std::vector<IterationRange>& ranges) {
    std::string text;
    for (const IterationRange& range : ranges) {
        if (!text.empty()) text += ", ";
        text += std::to_string(range.first);
        if (range.count > 1) text += " to " + std::to_string(range.first + range.count - 1);
    }
    return text;
}

namespace {

/// Fails when `accumulators` (of `file`) are not whole blocks of `block` permutations.
void checkWholeBlocks(const NullAccumulators& accumulators, const std::filesystem::path& file, std::uint64_t block,
                      const std::filesystem::path& first, const std::string& allowance) {
    // With a first range of 1000, a range {1000,1000} passes, while {1500,500} fails because 1500
    // is not a multiple of 1000.
    for (const IterationRange& range : accumulators.ranges) {
        if (range.first % block != 0 || range.count % block != 0) {
            base::fail(base::Cause::InputMalformed,
                       "the accumulators \"" + base::shownText(file.string()) + "\" hold permutations " +
                           iterationRangesText(accumulators.ranges) + ", not whole blocks of " + std::to_string(block) +
                           " as \"" + base::shownText(first.string()) +
                           "\" (a block of another job?); merge the blocks of one job, or " + allowance);
        }
    }
}

}  // namespace

NullAccumulators mergeNullFiles(const std::vector<std::filesystem::path>& files, const NullFilePaths& paths,
                                const MergeRules& rules, const base::StopRequested& stopRequested,
                                base::SystemCalls* calls) {
    if (files.empty()) base::fail(base::Cause::InputMissing, "no accumulator file to merge");
    base::FileDoor door(calls != nullptr ? *calls : base::systemCalls(), stopRequested);
    for (const std::filesystem::path& file : files) door.protectInput(file, "accumulator file being merged");
    planNullFiles(door, paths);
    door.check();
    try {
        NullAccumulators merged = readAccumulatorFile(files.front(), stopRequested);
        // The block is the count of the first file's first range. It is 0 when that file holds no
        // ranges, which skips the block check.
        const std::uint64_t block = merged.ranges.empty() ? 0 : merged.ranges.front().count;
        for (std::size_t k = 1; k < files.size(); ++k) {
            if (stopRequested && stopRequested()) base::failStopped();
            const NullAccumulators other = readAccumulatorFile(files[k], stopRequested);
            if (!rules.allowUnevenBlocks && block > 0)
                checkWholeBlocks(other, files[k], block, files.front(), rules.allowUnevenBlocksText);
            // Fails when the studies, settings or seeds differ, or when the ranges overlap.
            mergeNullAccumulators(merged, other, files[k].string());
        }
        // Gaps are checked only after every file is added, since a later file may fill a gap left
        // by an earlier one.
        if (const std::vector<IterationRange> missing = missingIterations(merged);
            !missing.empty() && !rules.allowGaps) {
            base::fail(base::Cause::InputMalformed,
                       "permutations " + iterationRangesText(missing) +
                           " of the sequence are missing (a block that did not run?); merge "
                           "their blocks too, or " +
                           rules.allowGapsText);
        }
        // Nothing is written until every check has passed.
        writeNullFiles(merged, door, paths, stopRequested);
        return merged;
    } catch (const std::bad_alloc&) {
        base::fail(base::Cause::OutOfMemory, "not enough memory to hold the accumulators");
    }
}

}  // namespace kelvo::network
