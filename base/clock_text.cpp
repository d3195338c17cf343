#include "base/clock_text.h"

#include <ctime>

namespace kelvo::base {

namespace {

std::string formatNow(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char buf[128];
    std::size_t n = std::strftime(buf, sizeof buf, format, &parts);
    return std::string(buf, n);
}

}  // namespace

std::string localTimeText() { return formatNow("%X"); }
std::string localDateText() { return formatNow("%x"); }

}  // namespace kelvo::base
