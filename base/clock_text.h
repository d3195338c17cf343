#pragma once

#include <string>

namespace kelvo::base {

/// The local time of day (with seconds) and the local date, as the user's LC_TIME
/// setting writes them; the program must have called setlocale for LC_TIME.
std::string localTimeText();
std::string localDateText();

}  // namespace kelvo::base
