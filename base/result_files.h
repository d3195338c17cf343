#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace kelvo::base {

/// One result file of a run: its name in the working folder and the extension its copy
/// gets under "Save As".
struct ResultFileName {
    std::string_view name;
    std::string_view copyExtension;
};

/// The four result files, in the order a run writes them.
inline constexpr std::array<ResultFileName, 4> kResultFiles = {{
    {"Kelvo1.csv", ".mtx"},
    {"PERCENT.csv", ".pct"},
    {"SIMILAR.csv", ".sim"},
    {"HERDS.csv", ".hrd"},
}};
enum ResultIndex { kCountsFile, kPercentFile, kSimilarFile, kHerdsFile };

/// The individual list, the copy of the input the run reads, and the run log.
inline constexpr std::string_view kIndividualFile = "UNIQUE.TMP";
inline constexpr std::string_view kInputCopyFile = "DUP.tmp";
inline constexpr std::string_view kRunLogFile = "Kelvo1.log";

/// Every name a run creates, replaces or removes in its folder: an input of such a name
/// there would be lost.
inline constexpr std::array<std::string_view, 7> kRunFileNames = {
    kResultFiles[0].name, kResultFiles[1].name, kResultFiles[2].name, kResultFiles[3].name,
    kIndividualFile,      kInputCopyFile,       kRunLogFile,
};

/// Temporary files of a run and of "Save As" are named this prefix, a kind and six random
/// characters (".kelvo-part-a8Zq3x"); a run removes those of its own user that a killed
/// run left behind.
inline constexpr std::string_view kTemporaryPrefix = ".kelvo-";

/// The file of `folder` named `name` without regard to letter case: an existing case
/// variant (the exact name first), else the exact name.
std::filesystem::path findResultFile(const std::filesystem::path& folder, std::string_view name);

}  // namespace kelvo::base
