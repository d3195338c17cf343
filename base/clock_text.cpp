/*
 * Formats the local time and date with strftime, and builds the percentage and estimated time left
 * shown on progress lines.
 */
#include "base/clock_text.h"

#include <algorithm>
#include <ctime>

namespace kelvo::base {

namespace {

std::string formatNow(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char buf[128];
    // strftime returns 0 when the text does not fit in 128 bytes, which yields an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, format, &parts);
    return std::string(buf, n);
}

}  // namespace

std::string localTimeText() { return formatNow("%X"); }
std::string localDateText() { return formatNow("%x"); }

std::string progressText(std::uint64_t done, std::uint64_t total, std::chrono::milliseconds elapsed) {
    // A total of 0 counts as finished, and the percentage rounds down, so 1 of 3 gives 33.
    const std::uint64_t percent = total == 0 ? 100 : done >= total ? 100 : done * 100 / total;
    std::string text = std::to_string(percent) + "%";
    if (done == 0 || done >= total || elapsed < std::chrono::seconds(1)) return text;
    const double left =
        static_cast<double>(elapsed.count()) / 1000.0 * static_cast<double>(total - done) / static_cast<double>(done);
    // For example, 10 s elapsed with 25 of 100 done gives 10 * 75 / 25 = 30 s left.
    const auto seconds = static_cast<std::uint64_t>(left + 0.5);
    if (seconds < 60) return text + ", about " + std::to_string(std::max<std::uint64_t>(seconds, 1)) + " s left";
    // Rounds to the nearest minute: 89 s gives 1 min and 90 s gives 2 min.
    const std::uint64_t minutes = (seconds + 30) / 60;
    if (minutes < 60) return text + ", about " + std::to_string(minutes) + " min left";
    // For example, 150 minutes shows as 2 h 30 min.
    return text + ", about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

}  // namespace kelvo::base
