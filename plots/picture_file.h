#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace plot {

class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Writes `text` to a new temporary file beside `path` (".kelvo-plot-XXXXXX") and moves
/// it onto `path` once it is complete, so that `path` holds either its earlier content or
/// the whole new text. Throws WriteError with the path and the system's error text.
void writeFileWhole(const std::filesystem::path& path, std::string_view text);

}  // namespace plot
