#pragma once

#include <filesystem>
#include <string>

namespace kelvo::testing_support {

/// What a command printed and its exit status (-1 when it did not exit normally).
struct CommandResult {
    int status;
    std::string out;
    std::string err;
};

/// Runs `program` with `arguments` (shell words) in `folder`, with nothing on standard
/// input. What it prints is caught in files of the folder, which are gone again when this
/// returns.
CommandResult runCommand(const std::filesystem::path& folder, const std::string& program, const std::string& arguments);

}  // namespace kelvo::testing_support
