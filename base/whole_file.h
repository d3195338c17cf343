#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/stop.h"

namespace kelvo::base {

/// Reads a whole input file of a command, opened once: a folder, device or socket is
/// refused, and a named pipe that stays silent for kFirstByteSeconds before its first
/// byte. `what` names the file in messages ("the names file"), `openVerb` says what
/// could not be done when it cannot be opened ("read": "cannot read the names file ...").
/// Fails with Cause::InputMissing; hears `stopRequested` while it waits or reads.
std::string readWholeFile(const std::filesystem::path& path, std::string_view what, std::string_view openVerb = "read",
                          const StopRequested& stopRequested = {});

}  // namespace kelvo::base
