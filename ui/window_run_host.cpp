/*
 * Supplies the run's local time and date texts through base clock helpers.
 */
#include "ui/window_run_host.h"

#include "base/clock_text.h"

namespace kelvo::ui {

std::string WindowRunHost::timeText() { return base::localTimeText(); }
std::string WindowRunHost::dateText() { return base::localDateText(); }

}  // namespace kelvo::ui
