#include "null_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "result_set.h"
#include "run_folder.h"

namespace analysis {

namespace {

/// Removes a file of the folder, for a clean-up that must not fail in its turn.
void removeQuietly(RunFolder& folder, const std::string& name) { folder.calls().unlinkAt(folder.fd(), name.c_str()); }

}  // namespace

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
        std::string kept;  ///< the earlier file of the target's name, under a second name
        bool moved = false;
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
            written.push_back({file.name(), path->filename().string(), "", false});
            write([&](std::string_view piece) { file.write(piece); });
            file.close();
        }
        // A folder of a target's name is found before anything is moved.
        for (const Written& file : written) {
            const auto entry = folder.entryStatus(file.target);
            if (entry && S_ISDIR(entry->st_mode)) folder.failFile("replace", file.target, EISDIR);
        }
        // The three files replace the earlier three together: those are kept until all
        // three are in place, and put back if one cannot be.
        for (Written& file : written) {
            if (folder.entryStatus(file.target)) file.kept = ResultSet::keepUnderSecondName(folder, file.target);
        }
        for (Written& file : written) {
            folder.rename(file.temporary, file.target);
            file.moved = true;
        }
        folder.sync();
    } catch (...) {
        for (const Written& file : written) {
            if (!file.moved) {
                removeQuietly(folder, file.temporary);
            } else if (file.kept.empty()) {
                removeQuietly(folder, file.target);
            }
            if (!file.kept.empty()) {
                // Back under its own name; where it still had it (a second name of the same
                // file), the rename does nothing and the second name goes.
                folder.calls().renameAt(folder.fd(), file.kept.c_str(), file.target.c_str());
                removeQuietly(folder, file.kept);
            }
        }
        throw;
    }
    for (const Written& file : written) {
        if (!file.kept.empty()) removeQuietly(folder, file.kept);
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
