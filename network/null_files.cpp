#include "null_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "run_folder.h"

namespace analysis {

NullFilePaths nullFilePaths(const std::filesystem::path& nullFile) {
    std::filesystem::path base = nullFile;
    base.replace_extension();
    return {nullFile, base.string() + ".summary.csv", base.string() + ".accumulators"};
}

void writeNullFiles(const NullAccumulators& accumulators, const NullFilePaths& paths, SystemCalls* calls) {
    const std::filesystem::path folderPath = paths.pairs.has_parent_path() ? paths.pairs.parent_path() : ".";
    RunFolder folder(folderPath, calls != nullptr ? *calls : systemCalls());
    struct Written {
        std::string temporary;
        std::string target;
    };
    std::vector<Written> written;
    try {
        const std::pair<const std::filesystem::path*, std::function<void(const TextPieces&)>> files[] = {
            {&paths.pairs, [&](const TextPieces& out) { writeNullPairText(accumulators, out); }},
            {&paths.summary, [&](const TextPieces& out) { out(nullSummaryText(accumulators)); }},
            {&paths.accumulators, [&](const TextPieces& out) { writeAccumulatorText(accumulators, out); }},
        };
        for (const auto& [path, write] : files) {
            OutputFile file(folder, folder.createTemporary("null"));
            written.push_back({file.name(), path->filename().string()});
            write([&](std::string_view piece) { file.write(piece); });
            file.close();
        }
        // A folder of a target's name is found before anything is moved.
        for (const Written& file : written) {
            const auto entry = folder.entryStatus(file.target);
            if (entry && S_ISDIR(entry->st_mode)) folder.failFile("replace", file.target, EISDIR);
        }
        for (Written& file : written) {
            folder.rename(file.temporary, file.target);
            file.temporary.clear();
        }
        folder.sync();
    } catch (...) {
        for (const Written& file : written) {
            if (!file.temporary.empty()) folder.unlink(file.temporary);
        }
        throw;
    }
}

NullAccumulators readAccumulatorFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(Cause::InputMissing,
             "cannot open the accumulator file \"" + shownText(path.string()) + "\": " + systemErrorText(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        fail(Cause::InputMissing,
             "cannot read the accumulator file \"" + shownText(path.string()) + "\": " + systemErrorText(errno));
    }
    return readAccumulatorText(text.str(), path.string());
}

}  // namespace analysis
