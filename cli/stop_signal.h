#pragma once

#include <functional>
#include <string_view>

#include "base/stop.h"

namespace kelvo::cli {

/// Makes SIGINT, SIGTERM and SIGHUP ask the command to stop instead of ending it at once,
/// so that what it writes is left as it was; and keeps SIGPIPE and SIGXFSZ from ending it
/// (a failed write then says why).
void installStopSignals();

/// Whether one of those signals has come.
bool stopSignalled();

/// The status of a command that was stopped.
inline constexpr int kStoppedStatus = 130;

/// Runs `work` on a thread of its own and waits for it, asking `stopRequested` every
/// 50 ms: for work that writes nothing and cannot ask itself. A stop fails with
/// analysis::failStopped() at once, leaving the work to end on its own, so `work` must
/// own everything it uses; the program then ends with std::_Exit. An exception of the
/// work is thrown here.
void finishOrStop(const std::function<void()>& work, const base::StopRequested& stopRequested);

}  // namespace kelvo::cli
