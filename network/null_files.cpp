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

#include "analysis/error.h"
#include "analysis/file_door.h"
#include "analysis/run_folder.h"
#include "analysis/whole_file.h"

namespace analysis {

NullFilePaths nullFilePaths(const std::filesystem::path& nullFile) {
    std::filesystem::path base = nullFile;
    base.replace_extension();
    return {nullFile, base.string() + ".summary.csv", base.string() + ".accumulators"};
}

void planNullFiles(FileDoor& door, const NullFilePaths& paths) {
    door.plan(paths.pairs, "null file");
    door.plan(paths.summary, "null summary file");
    door.plan(paths.accumulators, "accumulator file");
}

void writeNullTexts(const NullAccumulators& accumulators, const NullFilePaths& paths,
                    const std::function<TextSink(const std::filesystem::path&)>& open,
                    const std::function<bool()>& stopRequested) {
    const auto stopCheck = [&] {
        if (stopRequested && stopRequested()) failStopped();
    };
    const std::pair<const std::filesystem::path*, std::function<void(const TextPieces&)>> files[] = {
        {&paths.pairs, [&](const TextPieces& out) { writeNullPairText(accumulators, out); }},
        {&paths.summary, [&](const TextPieces& out) { out(nullSummaryText(accumulators)); }},
        {&paths.accumulators, [&](const TextPieces& out) { writeAccumulatorText(accumulators, out); }},
    };
    for (const auto& [path, write] : files) {
        const TextSink sink = open(*path);
        // The texts come in pieces of about a megabyte.
        write([&](std::string_view piece) {
            stopCheck();
            sink(piece);
        });
        stopCheck();
    }
}

void writeNullFiles(const NullAccumulators& accumulators, FileDoor& door, const NullFilePaths& paths,
                    const std::function<bool()>& stopRequested) {
    std::vector<std::unique_ptr<OutputFile>> files;
    writeNullTexts(
        accumulators, paths,
        [&](const std::filesystem::path& target) {
            FileDoor::Part part = door.create(target);
            files.push_back(std::make_unique<OutputFile>(part.folder, std::move(part.file)));
            OutputFile* file = files.back().get();
            return TextSink([file](std::string_view piece) { file->write(piece); });
        },
        stopRequested);
    for (const auto& file : files) file->close();
    door.commit();
}

void writeNullFiles(const NullAccumulators& accumulators, const NullFilePaths& paths, SystemCalls* calls) {
    FileDoor door(calls != nullptr ? *calls : systemCalls());
    planNullFiles(door, paths);
    door.check();
    writeNullFiles(accumulators, door, paths);
}

NullAccumulators readAccumulatorFile(const std::filesystem::path& path, const std::function<bool()>& stopRequested) {
    const std::string text = readWholeFile(path, "the accumulator file", "open", stopRequested);
    return readAccumulatorText(text, path.string());
}

std::vector<IterationRange> missingIterations(const NullAccumulators& accumulators) {
    std::vector<IterationRange> missing;
    std::uint64_t next = 0;
    for (const IterationRange& range : accumulators.ranges) {
        if (range.first > next) missing.push_back({next, range.first - next});
        next = range.first + range.count;
    }
    return missing;
}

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
    for (const IterationRange& range : accumulators.ranges) {
        if (range.first % block != 0 || range.count % block != 0) {
            fail(Cause::InputMalformed, "the accumulators \"" + shownText(file.string()) + "\" hold permutations " +
                                            iterationRangesText(accumulators.ranges) + ", not whole blocks of " +
                                            std::to_string(block) + " as \"" + shownText(first.string()) +
                                            "\" (a block of another job?); merge the blocks of one job, or " +
                                            allowance);
        }
    }
}

}  // namespace

NullAccumulators mergeNullFiles(const std::vector<std::filesystem::path>& files, const NullFilePaths& paths,
                                const MergeRules& rules, const std::function<bool()>& stopRequested,
                                SystemCalls* calls) {
    if (files.empty()) fail(Cause::InputMissing, "no accumulator file to merge");
    FileDoor door(calls != nullptr ? *calls : systemCalls(), stopRequested);
    for (const std::filesystem::path& file : files) door.protectInput(file, "accumulator file being merged");
    planNullFiles(door, paths);
    door.check();
    try {
        NullAccumulators merged = readAccumulatorFile(files.front(), stopRequested);
        const std::uint64_t block = merged.ranges.empty() ? 0 : merged.ranges.front().count;
        for (std::size_t k = 1; k < files.size(); ++k) {
            if (stopRequested && stopRequested()) failStopped();
            const NullAccumulators other = readAccumulatorFile(files[k], stopRequested);
            if (!rules.allowUnevenBlocks && block > 0)
                checkWholeBlocks(other, files[k], block, files.front(), rules.allowUnevenBlocksText);
            mergeNullAccumulators(merged, other, files[k].string());
        }
        if (const std::vector<IterationRange> missing = missingIterations(merged);
            !missing.empty() && !rules.allowGaps) {
            fail(Cause::InputMalformed, "permutations " + iterationRangesText(missing) +
                                            " of the sequence are missing (a block that did not run?); merge "
                                            "their blocks too, or " +
                                            rules.allowGapsText);
        }
        writeNullFiles(merged, door, paths, stopRequested);
        return merged;
    } catch (const std::bad_alloc&) {
        fail(Cause::OutOfMemory, "not enough memory to hold the accumulators");
    }
}

}  // namespace analysis
