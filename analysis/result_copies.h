#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace kelvo::analysis {

/// The name the copies get before their extensions: the typed text up to its first
/// full stop (which may leave nothing), "Association1" for an empty text, else the
/// text exactly as typed.
std::string outputBaseName(const std::string& typed);

struct SaveOutcome {
    bool saved = false;
    /// A result file of the run is missing (or is no file); nothing was written.
    bool sourceMissing = false;
    /// Why nothing was saved, with the path concerned; ready to be shown.
    std::string cause;
    /// Where the copies went, in the order .mtx, .pct, .hrd, .sim; set when saved.
    std::array<std::filesystem::path, 4> copies;
};

/// Copies the four result files of `resultsFolder` to base + ".mtx", ".pct", ".hrd" and
/// ".sim" there; `base` may name a sub folder ("runs/may"), which must exist. The source
/// names are matched without regard to letter case.
///
/// All four copies are written and closed under temporary names in the target folder
/// first and only then put in place together; a link, pipe or folder at a copy's name is
/// refused before anything is written. On any failure nothing is left behind and the
/// earlier copies stay as they were.
SaveOutcome saveCopies(const std::filesystem::path& resultsFolder, const std::string& base);

}  // namespace kelvo::analysis
