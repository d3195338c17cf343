#pragma once

#include <filesystem>

namespace kelvo::cli {

/// A path given on the command line, made absolute from the current folder (kept as given
/// when the current folder cannot be known); an empty path stays empty.
inline std::filesystem::path fromCurrentFolder(const std::filesystem::path& path) {
    if (path.empty()) return path;
    std::error_code fault;
    std::filesystem::path absolute = std::filesystem::absolute(path, fault);
    return fault ? path : absolute;
}

}  // namespace kelvo::cli
