#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ui {

/// The name the copies get before their extensions: the typed text up to its first
/// full stop (which may leave nothing), "Association1" for an empty text, else the
/// text exactly as typed.
std::string outputBaseName(const std::string& typed);

struct CopyOutcome {
    bool saved = false;
    std::vector<std::string> made;  ///< the copies made, in order
};

/// Copies the four result files of `folder` to base + ".mtx", ".pct", ".hrd" and ".sim"
/// in that folder, in that order, replacing older copies. The source names are matched
/// without regard to letter case. Stops at the first copy that fails; the copies made
/// before it stay.
CopyOutcome copyOutputFiles(const std::filesystem::path& folder, const std::string& base);

}  // namespace ui
