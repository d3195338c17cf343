#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kelvo::base {

/// The local time of day (with seconds) and the local date, as the user's LC_TIME
/// setting writes them; the program must have called setlocale for LC_TIME.
std::string localTimeText();
std::string localDateText();

/// How far long work has come and how long it may still take, for a progress line:
/// "12%, about 3 min left". The time left is `elapsed` scaled by the work not yet done; it
/// is left out until a second has passed and some work is done, and is rounded to what a
/// reader needs (seconds under a minute, minutes under an hour, then hours and minutes).
std::string progressText(std::uint64_t done, std::uint64_t total, std::chrono::milliseconds elapsed);

}  // namespace kelvo::base
