#include "null_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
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

void writeNullFiles(const NullAccumulators& accumulators, FileDoor& door, const NullFilePaths& paths,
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
        FileDoor::Part part = door.create(*path);
        OutputFile file(part.folder, std::move(part.file));
        std::size_t pieces = 0;
        write([&](std::string_view piece) {
            if (++pieces % 4096 == 0) stopCheck();
            file.write(piece);
        });
        file.close();
        stopCheck();
    }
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
