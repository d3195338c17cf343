// What the pair scan hands its observer: per date, from the worker that scanned it, who
// was present and which pairs met; before and after, the workers and the date groups.

#include "analysis/scan_observer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "analysis/association_matrix.h"
#include "tests/support/test_support.h"

namespace kelvo::analysis {
namespace {

/// One date as an observer sees it: the individuals present and the pairs a < b met.
struct SeenDate {
    // Individuals are identified by position, counted from 1.
    std::set<std::size_t> present;
    // Each unordered pair appears once, with the smaller position first.
    std::set<std::pair<std::size_t, std::size_t>> met;
    // The defaulted ordering lets a SeenDate sit in a multiset and lets whole multisets be
    // compared; a multiset is used because two dates can look the same.
    auto operator<=>(const SeenDate&) const = default;
};

// dateScanned may run on several workers at once, so the shared state it touches is guarded by
// mutex. The fields set in scanStarting are only read afterwards.
class RecordingObserver : public ScanObserver {
public:
    void scanStarting(unsigned workerCount, std::size_t individualCount, const DateGroupsView& groups,
                      const base::StopRequested&) override {
        ++starts;
        workers = workerCount;
        individuals = individualCount;
        groupCount = groups.count();
        fixesInGroups = groups.records.size();
    }
    void dateScanned(unsigned worker, const MetPairs& date) override {
        SeenDate seen;
        seen.present.insert(date.present.begin(), date.present.end());
        // met is a bit matrix with rowWords 64-bit words per row. For example, with rowWords 2,
        // pair (1, 70) is word 3, bit 6. Both directions are read to check that the matrix is
        // symmetric.
        for (std::size_t a = 1; a <= individuals; ++a) {
            for (std::size_t b = a + 1; b <= individuals; ++b) {
                const bool ab = (date.met[a * date.rowWords + b / 64] >> (b % 64)) & 1;
                const bool ba = (date.met[b * date.rowWords + a / 64] >> (a % 64)) & 1;
                EXPECT_EQ(ab, ba) << a << "," << b;
                if (ab) seen.met.insert({a, b});
            }
        }
        // The lock covers only the shared writes. ends still being 0 shows that no date arrives
        // after scanEnded.
        std::lock_guard lock(mutex);
        EXPECT_EQ(ends, 0);
        EXPECT_LT(worker, workers);
        dates.insert(seen);
    }
    void scanEnded(const RunOnWorkers& runOnWorkers, const base::StopRequested&) override {
        ++ends;
        // runOnWorkers calls the callback once for each worker; the test later requires every
        // worker to have been run.
        runOnWorkers([&](unsigned worker) {
            std::lock_guard lock(mutex);
            workersRun.insert(worker);
        });
    }

    int starts = 0, ends = 0;
    unsigned workers = 0;
    std::size_t individuals = 0, groupCount = 0, fixesInGroups = 0;
    std::multiset<SeenDate> dates;
    std::set<unsigned> workersRun;
    std::mutex mutex;
};

/// The dates the plain way: per date, who is present and which pairs have a record pair
/// within the threshold.
std::multiset<SeenDate> naiveDates(const RecordTable& table, std::int32_t threshold) {
    std::map<std::int32_t, std::vector<std::size_t>> byDate;
    // Record indices grouped by date, which gives one group per distinct date.
    for (std::size_t r = 0; r < table.recordCount(); ++r) byDate[table.date[r]].push_back(r);
    std::multiset<SeenDate> dates;
    for (const auto& [date, records] : byDate) {
        SeenDate seen;
        for (std::size_t i : records) {
            const auto a = static_cast<std::size_t>(table.position[i]);
            seen.present.insert(a);
            for (std::size_t j : records) {
                const auto b = static_cast<std::size_t>(table.position[j]);
                // a < b keeps one entry per pair and skips an individual's fixes against each
                // other.
                if (a < b && withinThreshold(table.x[i], table.y[i], table.x[j], table.y[j], threshold)) {
                    seen.met.insert({a, b});
                }
            }
        }
        dates.insert(seen);
    }
    return dates;
}

TEST(ScanObserver, HearsEachDateOnceWithWhoWasPresentAndWhoMet) {
    struct Case {
        std::size_t individuals, records;
        std::int32_t dates, area, threshold;
        unsigned threads;
    };
    // Threshold -1 means no pair is within the threshold. 3000 individuals need several 64-bit
    // words per row.
    const Case cases[] = {
        {5, 200, 7, 100, 10, 1},     {70, 3000, 40, 2000, 150, 2},  // rows of two words
        {12, 2000, 3, 20, 3, 2},                                    // crowded dates
        {8, 500, 5, 1000, -1, 2},                                   // nobody meets
        {3000, 4000, 3, 500, 40, 2},                                // one shared table of counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.individuals) + " individuals, threshold " + std::to_string(c.threshold));
        // A fixed seed makes every case generate the same fixes on each run.
        std::mt19937 random(11);
        std::vector<testing_support::Fix> fixes;
        for (std::size_t r = 0; r < c.records; ++r) {
            fixes.push_back({static_cast<std::int32_t>(random() % c.individuals) + 1,
                             static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(c.dates)), 0,
                             static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(c.area)),
                             static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(c.area))});
        }
        const RecordTable table = readInputText(testing_support::inputText(fixes), "t", ".").table;
        RecordingObserver observer;
        // The empty braces pass default values for the two parameters before the observer.
        const CountMatrix counts = scanAssociations(table, c.threshold, c.threads, {}, {}, &observer);

        EXPECT_EQ(observer.starts, 1);
        EXPECT_EQ(observer.ends, 1);
        EXPECT_GE(observer.workers, 1u);
        EXPECT_LE(observer.workers, c.threads);
        EXPECT_EQ(observer.individuals, table.individualCount());
        EXPECT_EQ(observer.fixesInGroups, table.recordCount());
        const std::multiset<SeenDate> want = naiveDates(table, c.threshold);
        EXPECT_EQ(observer.groupCount, want.size());
        // Each date's present set and met pairs must match the plain computation, date for date.
        EXPECT_TRUE(observer.dates == want);
        EXPECT_EQ(observer.workersRun.size(), observer.workers);
        // A second scan without an observer must give identical counts, so observing does not
        // change the result.
        const CountMatrix plain = scanAssociations(table, c.threshold, c.threads);
        for (std::size_t a = 1; a <= table.individualCount(); ++a) {
            for (std::size_t b = 1; b <= table.individualCount(); ++b) ASSERT_EQ(counts(a, b), plain(a, b));
        }
    }
}

}  // namespace
}  // namespace kelvo::analysis
