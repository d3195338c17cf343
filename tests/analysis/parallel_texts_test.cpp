/*
 * Tests makeTextsInParallel, which takes a list of sink and maker pairs plus a stop callback. Each
 * text must reach its own sink whole and in order, and every sink call must happen on the calling
 * thread, even when one maker produces far more pieces than may wait. A throw from one maker or
 * from one sink must end the other makers and reach the caller with its type, cause and message.
 * The stop callback is polled while the texts are made.
 */
#include "parallel_texts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "error.h"

namespace analysis {
namespace {

/// A text of `pieces` numbered pieces, each ending in a line end.
ParallelText::Maker numberedPieces(const std::string& name, int pieces) {
    // The maker ignores the stop callback and emits the name followed by 0 to pieces-1, one piece
    // per call: name "b" with 3 pieces gives "b0\n", "b1\n" and "b2\n".
    return [name, pieces](const TextSink& sink, const StopRequested&) {
        for (int k = 0; k < pieces; ++k) sink(name + std::to_string(k) + "\n");
    };
}

// Builds the whole text numberedPieces would emit, so that a sink's collected text can be compared
// with it in one check.
std::string numberedText(const std::string& name, int pieces) {
    std::string text;
    for (int k = 0; k < pieces; ++k) text += name + std::to_string(k) + "\n";
    return text;
}

TEST(ParallelTexts, EachTextReachesItsSinkWholeAndInOrderOnTheCallingThread) {
    // Far more pieces than may wait, so that the makers are held back and go on.
    std::string a, b, c;
    const std::thread::id caller = std::this_thread::get_id();
    bool allOnCaller = true;
    // Each sink appends to its own string and clears allOnCaller if it ever runs on a thread other
    // than the test's.
    auto into = [&](std::string& text) {
        return [&](std::string_view piece) {
            allOnCaller = allOnCaller && std::this_thread::get_id() == caller;
            text += piece;
        };
    };
    // Text c has zero pieces, so a maker that emits nothing must still leave an empty text rather
    // than a fault.
    makeTextsInParallel(
        {{into(a), numberedPieces("a", 5000)}, {into(b), numberedPieces("b", 3)}, {into(c), numberedPieces("c", 0)}},
        {});
    EXPECT_EQ(a, numberedText("a", 5000));
    EXPECT_EQ(b, numberedText("b", 3));
    EXPECT_EQ(c, "");
    EXPECT_TRUE(allOnCaller);
}

TEST(ParallelTexts, AFaultOfATextOrOfASinkEndsThemAllAndReachesTheCaller) {
    std::atomic<bool> endlessEnded{false};
    // Runs until stop() turns true. The Ending guard's destructor sets endlessEnded whenever the
    // body is left, so the flag proves the endless maker had returned by the time the other
    // maker's fault reached the caller.
    const ParallelText::Maker endless = [&](const TextSink& sink, const StopRequested& stop) {
        struct Ending {
            std::atomic<bool>& ended;
            ~Ending() { ended = true; }
        } ending{endlessEnded};
        while (!stop()) sink("x");
    };
    // Sends one piece before throwing, so the fault comes after output has begun.
    const ParallelText::Maker faulty = [](const TextSink& sink, const StopRequested&) {
        sink("first");
        fail(Cause::FileIo, "the text cannot be made");
    };
    const TextSink ignore = [](std::string_view) {};
    try {
        makeTextsInParallel({{ignore, endless}, {ignore, faulty}}, {});
        ADD_FAILURE() << "no fault";
    } catch (const RunError& e) {
        EXPECT_EQ(e.cause(), Cause::FileIo);
        EXPECT_STREQ(e.what(), "the text cannot be made");
    }
    EXPECT_TRUE(endlessEnded);

    // A sink that throws stands for a failed write; its std::runtime_error, not a RunError, must
    // come back out.
    const TextSink fullDisk = [](std::string_view) { throw std::runtime_error("no space left"); };
    EXPECT_THROW(makeTextsInParallel({{ignore, endless}, {fullDisk, numberedPieces("a", 10)}}, {}), std::runtime_error);
}

TEST(ParallelTexts, AStopIsHeardWhileTheTextsAreMade) {
    const ParallelText::Maker endless = [](const TextSink& sink, const StopRequested& stop) {
        while (!stop()) sink("x");
        failStopped();
    };
    int asked = 0;
    try {
        // The callback answers false on its first call and true from the second on; the RunError
        // that reaches the caller must carry Cause::Cancelled.
        makeTextsInParallel({{[](std::string_view) {}, endless}}, [&] { return ++asked >= 2; });
        ADD_FAILURE() << "not stopped";
    } catch (const RunError& e) {
        EXPECT_EQ(e.cause(), Cause::Cancelled);
    }
}

}  // namespace
}  // namespace analysis
