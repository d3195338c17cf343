// kelvo-crowded-date: times the pair scan on one crowded date, and how long the scan
// takes to end once a stop is asked for.
//
//   kelvo-crowded-date [--fixes N] [--individuals U] [--square S] [--spatial T]
//                      [--stop-after MS] [--threads K] [--seed N]
//
// The fixes lie at random whole-number places in an S x S square, all of one date,
// shared round-robin among U individuals. The scan runs once to its end, then once more
// with a stop asked for MS milliseconds after its start, as the run asks for it: the
// progress callback, called every 50 ms, answers false from then on. Prints both times.

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "analysis/association_matrix.h"
#include "base/error.h"

using namespace kelvo;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Times the pair scan on one crowded date and how fast it stops."};
    int fixes = 200000;
    int individuals = 500;
    int square = 5;
    int spatial = 4;
    int stopAfter = 100;
    unsigned threads = 0;
    std::uint64_t seed = 1;
    app.add_option("--fixes", fixes, "fixes on the date")->capture_default_str();
    app.add_option("--individuals", individuals, "individuals the fixes are shared among")->capture_default_str();
    app.add_option("--square", square, "side of the square the fixes lie in")->capture_default_str();
    app.add_option("--spatial", spatial, "spatial threshold")->capture_default_str();
    app.add_option("--stop-after", stopAfter, "milliseconds after the start at which a stop is asked for")
        ->capture_default_str();
    app.add_option("--threads", threads, "threads of the scan, 0 for one per core")->capture_default_str();
    app.add_option("--seed", seed, "seed of the random places")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    analysis::RecordTable table;
    for (int k = 1; k <= individuals; ++k) table.individuals.push_back({k, 0});
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::int32_t> place(0, square);
    for (int r = 0; r < fixes; ++r) {
        table.position.push_back(r % individuals + 1);
        table.date.push_back(20100714);
        table.x.push_back(500000 + place(random));
        table.y.push_back(5000000 + place(random));
    }

    Clock::time_point start = Clock::now();
    analysis::CountMatrix counts = analysis::scanAssociations(table, spatial, threads);
    const double scanSeconds = secondsSince(start);
    std::int64_t total = 0;
    for (int a = 1; a <= individuals; ++a) total += counts(static_cast<std::size_t>(a), static_cast<std::size_t>(a));

    std::atomic<bool> stopAsked{false};
    Clock::time_point asked;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(stopAfter));
        asked = Clock::now();
        stopAsked.store(true);
    });
    start = Clock::now();
    bool stopped = false;
    try {
        analysis::scanAssociations(table, spatial, threads, [&](std::size_t) { return !stopAsked.load(); });
    } catch (const base::Error& e) {
        stopped = e.cause() == base::Cause::Cancelled;
    }
    const Clock::time_point ended = Clock::now();
    stopper.join();

    std::printf("fixes %d, individuals %d, square %d, spatial %d: scan %.3f s (own counts %lld)\n", fixes, individuals,
                square, spatial, scanSeconds, static_cast<long long>(total));
    if (stopped) {
        std::printf("stop asked %d ms after the start: the scan ended %.3f s after it\n", stopAfter,
                    std::chrono::duration<double>(ended - asked).count());
    } else {
        std::printf("stop asked %d ms after the start: the scan had ended before, after %.3f s\n", stopAfter,
                    std::chrono::duration<double>(ended - start).count());
    }
    return 0;
}
