#pragma once

#include <functional>
#include <string_view>

namespace cli {

/// Makes SIGINT, SIGTERM and SIGHUP ask the command to stop instead of ending it at once,
/// so that what it writes is left as it was; and keeps SIGPIPE and SIGXFSZ from ending it
/// (a failed write then says why).
void installStopSignals();

/// Whether one of those signals has come.
bool stopSignalled();

/// The status of a command that was stopped.
inline constexpr int kStoppedStatus = 130;

/// Runs `work`, which writes nothing and cannot ask for a stop itself, on a thread of its
/// own, looking for a stop signal every 50 ms. When one comes first, prints `stoppedText`
/// and ends the process with kStoppedStatus: nothing of the work needs undoing.
void finishOrEndOnStop(const std::function<void()>& work, std::string_view stoppedText);

}  // namespace cli
