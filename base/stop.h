#pragma once

#include <functional>

namespace kelvo::base {

/// Asked now and then by long work: true when its caller wants it to stop. Empty means
/// nobody will ask. Work that hears a stop ends with Cause::Cancelled, keeping what was
/// there before it began.
using StopRequested = std::function<bool()>;

/// Whether `stop` is set and asks to stop now.
inline bool stopAsked(const StopRequested& stop) { return stop && stop(); }

}  // namespace kelvo::base
