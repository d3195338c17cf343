#pragma once

#include <array>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::analysis {

/// The name the copies get before their extensions: the typed text up to its first
/// full stop (which may leave nothing), "Association1" for an empty text, else the
/// text exactly as typed.
std::string outputBaseName(const std::string& typed);

/// Whether Save As may replace copies that already stand at its names: only when the
/// user has agreed to it.
enum class EarlierCopies { Keep, Replace };

struct SaveOutcome {
    bool saved = false;
    /// A result file of the run is missing (or is no file); nothing was written.
    bool sourceMissing = false;
    /// With EarlierCopies::Keep, a file stood at a copy's name; nothing was written.
    bool copyExists = false;
    /// Why nothing was saved, with the path concerned; ready to be shown.
    std::string cause;
    /// Where the copies went, in the order .mtx, .pct, .hrd, .sim; set when saved.
    std::array<std::filesystem::path, 4> copies;
};

/// Where the copies of `resultsFolder`'s results under `base` go, in the order .mtx, .pct,
/// .hrd, .sim.
std::array<std::filesystem::path, 4> copyPaths(const std::filesystem::path& resultsFolder, const std::string& base);

/// A file that already stands at a copy's name.
struct EarlierCopy {
    std::filesystem::path path;
    /// Its last modification.
    std::time_t modified = 0;
    /// Whether it holds, byte for byte, the result file of `resultsFolder` it would be
    /// replaced with: then it was copied from these very results.
    bool sameAsResult = false;
};

/// The regular files that stand at the copies' names, in copy order. Links, folders and
/// other entries are not listed: saveCopies refuses them whatever it is told.
std::vector<EarlierCopy> earlierCopies(const std::filesystem::path& resultsFolder, const std::string& base);

/// Copies the four result files of `resultsFolder` to base + ".mtx", ".pct", ".hrd" and
/// ".sim" there; `base` may name a sub folder ("runs/may"), which must exist. The source
/// names are matched without regard to letter case. A file at a copy's name is replaced
/// only with EarlierCopies::Replace; with Keep nothing is written and copyExists is set.
///
/// All four copies are written and closed under temporary names in the target folder
/// first and only then put in place together; a link, pipe or folder at a copy's name is
/// refused before anything is written. On any failure nothing is left behind and the
/// earlier copies stay as they were.
SaveOutcome saveCopies(const std::filesystem::path& resultsFolder, const std::string& base, EarlierCopies earlier);

}  // namespace kelvo::analysis
