#include "null_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "file_door.h"
#include "run_folder.h"
#include "whole_file.h"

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

}  // namespace analysis
