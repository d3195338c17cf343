#include "ui/window_run_host.h"

#include "analysis/clock_text.h"

namespace ui {

std::string WindowRunHost::timeText() { return analysis::localTimeText(); }
std::string WindowRunHost::dateText() { return analysis::localDateText(); }

}  // namespace ui
