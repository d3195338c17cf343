#include "save_copies.h"

#include <array>
#include <utility>

#include "working_files.h"

namespace ui {

std::string outputBaseName(const std::string& typed) {
    std::size_t stop = typed.find('.');
    if (stop != std::string::npos) return typed.substr(0, stop);
    if (typed.empty()) return "Association1";
    return typed;
}

CopyOutcome copyOutputFiles(const std::filesystem::path& folder, const std::string& base) {
    static const std::array<std::pair<const char*, const char*>, 4> kCopies = {{
        {"Kelvo1.csv", ".mtx"},
        {"Percent.csv", ".pct"},
        {"Herds.csv", ".hrd"},
        {"Similar.csv", ".sim"},
    }};
    CopyOutcome outcome;
    for (const auto& [source, extension] : kCopies) {
        std::error_code ec;
        std::filesystem::path from = analysis::existingOrExact(folder, source);
        std::filesystem::path to = folder / (base + extension);
        if (!std::filesystem::is_regular_file(from, ec)) return outcome;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return outcome;
        outcome.made.push_back(to.filename().string());
    }
    outcome.saved = true;
    return outcome;
}

}  // namespace ui
