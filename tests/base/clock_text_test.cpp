/*
 * Checks progressText. It shows the whole percentage done and adds a time left only once some work
 * is done, a second has passed and work remains. The estimate scales the elapsed time by the work
 * left: 1 of 100 after 2 s leaves 198 s, shown as about 3 min.
 */
#include "base/clock_text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvo;

namespace {

TEST(ProgressText, GivesTheShareDoneAndTheTimeLeftRoundedForAReader) {
    using std::chrono::milliseconds;
    struct Case {
        std::uint64_t done, total;
        std::int64_t elapsedMs;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0, 100, 5000, "0%"},   // nothing done: no estimate
        {10, 100, 500, "10%"},  // under a second: too early to tell
        {50, 100, 10'000, "50%, about 10 s left"},
        {99, 100, 1000, "99%, about 1 s left"},  // never "0 s"
        {1, 100, 2000, "1%, about 3 min left"},  // 198 s
        {1, 1000, 60'000, "0%, about 16 h 39 min left"},
        {100, 100, 10'000, "100%"},
        {0, 0, 0, "100%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::progressText(c.done, c.total, milliseconds(c.elapsedMs)), c.text)
            << c.done << " of " << c.total << " after " << c.elapsedMs << " ms";
    }
}

}  // namespace
