/*
 * Checks makeBlocksInOrder, which has worker threads make numbered blocks of two output texts and
 * hands each finished block to a writer callback. Every call passes a block count, the number 2, a
 * worker count, the maker, the writer and a stop callback. The tests check that the writer sees
 * every block once, in index order and on the calling thread, for 1, 2 and 5 workers. They also
 * check that an exception from a maker or from the writer reaches the caller, and that a stop
 * callback answering true ends the call with a Cancelled error.
 */
#include "network/ordered_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/error.h"

namespace kelvo::network {
namespace {

/// Block k makes "a<k>" and "b<k>" for the two outputs.
void numbered(std::size_t block, BlockTexts& texts, const base::StopRequested&) {
    // Each block appends one newline-ended line per output, so block 7 adds "a7\n" and "b7\n" and
    // the expected text can be rebuilt serially.
    texts[0] += "a" + std::to_string(block) + "\n";
    texts[1] += "b" + std::to_string(block) + "\n";
}

TEST(OrderedBlocks, EachBlockIsWrittenOnceInOrderOnTheCallingThread) {
    for (unsigned workers : {1u, 2u, 5u}) {
        std::string a, b, expectedA, expectedB;
        std::size_t next = 0;
        const std::thread::id caller = std::this_thread::get_id();
        bool inOrderOnCaller = true;
        // Far more blocks than are made ahead, so the workers are held back and go on.
        makeBlocksInOrder(3000, 2, workers, numbered,
                          [&](std::size_t block, const BlockTexts& texts) {
                              // After the first mismatch the && short-circuits and next stops
                              // counting; the flag alone then carries the failure to the check
                              // after the run.
                              inOrderOnCaller =
                                  inOrderOnCaller && block == next++ && std::this_thread::get_id() == caller;
                              a += texts[0];
                              b += texts[1];
                          },
                          {});
        for (std::size_t k = 0; k < 3000; ++k) {
            expectedA += "a" + std::to_string(k) + "\n";
            expectedB += "b" + std::to_string(k) + "\n";
        }
        EXPECT_EQ(a, expectedA) << workers << " workers";
        EXPECT_EQ(b, expectedB) << workers << " workers";
        EXPECT_TRUE(inOrderOnCaller) << workers << " workers";
    }
}

TEST(OrderedBlocks, AFaultOfAMakerOrOfTheWriterReachesTheCaller) {
    // faultyAt(17) gives a maker that throws through base::fail at block 17 and otherwise acts
    // like numbered; the catch checks that the cause and message arrive unchanged.
    const auto faultyAt = [](std::size_t bad) {
        return [bad](std::size_t block, BlockTexts& texts, const base::StopRequested& stop) {
            if (block == bad) base::fail(base::Cause::FileIo, "block " + std::to_string(bad) + " cannot be made");
            numbered(block, texts, stop);
        };
    };
    const auto ignore = [](std::size_t, const BlockTexts&) {};
    try {
        makeBlocksInOrder(1000, 2, 2, faultyAt(17), ignore, {});
        ADD_FAILURE() << "no fault";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::FileIo);
        EXPECT_STREQ(e.what(), "block 17 cannot be made");
    }
    // The writer throws a plain std::runtime_error rather than a base::Error, so the check is that
    // the exception's own type survives the trip to the caller.
    const auto fullDisk = [](std::size_t block, const BlockTexts&) {
        if (block == 3) throw std::runtime_error("no space left");
    };
    EXPECT_THROW(makeBlocksInOrder(1000, 2, 2, numbered, fullDisk, {}), std::runtime_error);
}

TEST(OrderedBlocks, AStopIsHeardWhileTheBlocksAreMade) {
    std::atomic<bool> stopped{false};
    // The maker spins until either its stop argument or the test's flag turns true, so no block
    // can finish before a stop is heard.
    const auto slow = [&](std::size_t block, BlockTexts& texts, const base::StopRequested& stop) {
        while (!stop() && !stopped) std::this_thread::yield();
        numbered(block, texts, stop);
    };
    int asked = 0;
    try {
        makeBlocksInOrder(
            10, 2, 2, slow, [](std::size_t, const BlockTexts&) {}, [&] { return ++asked >= 2; });
        ADD_FAILURE() << "not stopped";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.cause(), base::Cause::Cancelled);
    }
    // The test's flag lets a spinning maker end even where its own stop argument never turns true.
    stopped = true;
}

}  // namespace
}  // namespace kelvo::network
