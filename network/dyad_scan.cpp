#include "network/dyad_scan.h"

#include <algorithm>
#include <bit>

#include "base/error.h"

namespace kelvo::network {

using analysis::CountMatrix;
using network::DyadCounts;

/// The pairs of individuals met on each date, counted over the dates by one worker. When
/// a date ends, the met rows of the individuals present are added, 64 pairs a word, into
/// counters kept bit by bit: plane p of a word holds bit p of its 64 counts, so adding a
/// word of met bits is a carry through the planes that mostly stops at the first.
/// Memory: (U + 1)^2 / 64 words times the planes, log2 of the dates, far less than a
/// count per pair.
class DyadScan::DateMeetings {
public:
    DateMeetings(std::size_t individuals, std::size_t dates)
        : mRowWords((individuals + 1 + 63) / 64),
          mPlanes(static_cast<std::size_t>(std::bit_width(dates))),
          mCounters((individuals + 1) * mRowWords * mPlanes, 0) {}

    /// Counts the pairs met on a date. The bits are set both ways, so only the words of
    /// the pairs a < b of row a are counted.
    void addDate(const analysis::MetPairs& date) {
        const std::size_t rowWords = mRowWords;
        const std::size_t planeCount = mPlanes;
        for (std::size_t a : date.present) {
            const std::uint64_t* met = date.met + a * rowWords;
            std::uint64_t* planes = mCounters.data() + (a * rowWords + a / 64) * planeCount;
            for (std::size_t w = a / 64; w < rowWords; ++w, planes += planeCount) {
                std::uint64_t carry = met[w];
                if (carry == 0) continue;
                // Through every plane, with no test: where the carry ends is as good as
                // random, and a wrong guess of it costs more than the planes after it.
                for (std::size_t p = 0; p < planeCount; ++p) {
                    const std::uint64_t next = planes[p] & carry;
                    planes[p] ^= carry;
                    carry = next;
                }
            }
        }
    }

    /// Adds the dates together of the pairs a < b of row a into `together`.
    void addRow(std::size_t a, CountMatrix& together) const {
        for (std::size_t w = a / 64; w < mRowWords; ++w) {
            const std::uint64_t* planes = mCounters.data() + (a * mRowWords + w) * mPlanes;
            for (std::size_t p = 0; p < mPlanes; ++p) {
                std::uint64_t bits = planes[p];
                while (bits != 0) {
                    const std::size_t b = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                    bits &= bits - 1;
                    if (b > a) together(a, b) += static_cast<std::int32_t>(std::uint32_t{1} << p);
                }
            }
        }
    }

private:
    std::size_t mRowWords;  // each individual's row of bits starts on a word of its own
    std::size_t mPlanes;    // enough bits for the number of dates
    std::vector<std::uint64_t> mCounters;
};

namespace {

/// Individual a's dates present, and for each b > a the dates both are present, from the
/// rows of presence bits, `words` words an individual.
template <typename Popcount>
inline void countPresenceRow(const std::uint64_t* present, std::size_t words, std::size_t a, std::size_t individuals,
                             DyadCounts& dyads, Popcount popcount) {
    const std::uint64_t* pa = present + a * words;
    std::int32_t own = 0;
    for (std::size_t w = 0; w < words; ++w) own += popcount(pa[w]);
    dyads.dates[a] = own;
    for (std::size_t b = a + 1; b <= individuals; ++b) {
        const std::uint64_t* pb = present + b * words;
        std::int32_t both = 0;
        for (std::size_t w = 0; w < words; ++w) both += popcount(pa[w] & pb[w]);
        dyads.datesBoth(a, b) = both;
        dyads.datesBoth(b, a) = both;
    }
}

using PresenceRowCounter = void (*)(const std::uint64_t*, std::size_t, std::size_t, std::size_t, DyadCounts&);

void countPresenceRowPortably(const std::uint64_t* present, std::size_t words, std::size_t a, std::size_t individuals,
                              DyadCounts& dyads) {
    countPresenceRow(present, words, a, individuals, dyads, [](std::uint64_t v) { return std::popcount(v); });
}

#if defined(__x86_64__)
// The basic x86-64 instruction set has no population count, so the compiler calls a
// library function for each word; processors that have the instruction get it here.
__attribute__((target("popcnt"))) void countPresenceRowWithPopcnt(const std::uint64_t* present, std::size_t words,
                                                                  std::size_t a, std::size_t individuals,
                                                                  DyadCounts& dyads) {
    countPresenceRow(present, words, a, individuals, dyads,
                     [](std::uint64_t v) { return static_cast<int>(__builtin_popcountll(v)); });
}
#endif

PresenceRowCounter presenceRowCounter() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("popcnt")) return countPresenceRowWithPopcnt;
#endif
    return countPresenceRowPortably;
}

/// Per individual its fixes, and a bit per date with at least one fix of it, `words`
/// words an individual.
std::vector<std::uint64_t> presenceBits(std::size_t individuals, const analysis::DateGroupsView& groups,
                                        std::size_t words, DyadCounts& dyads) {
    std::vector<std::uint64_t> present((individuals + 1) * words, 0);
    dyads.fixes.assign(individuals + 1, 0);
    dyads.dates.assign(individuals + 1, 0);
    for (std::size_t g = 0; g < groups.count(); ++g) {
        for (std::size_t k = groups.start[g]; k < groups.start[g + 1]; ++k) {
            const auto a = static_cast<std::size_t>(groups.position(k));
            ++dyads.fixes[a];
            present[a * words + g / 64] |= std::uint64_t{1} << (g % 64);
        }
    }
    return present;
}

}  // namespace

DyadScan::DyadScan(DyadCounts& dyads) : mDyads(dyads) {}
DyadScan::~DyadScan() = default;

void DyadScan::scanStarting(unsigned workers, std::size_t individuals, const analysis::DateGroupsView& groups,
                            const base::StopRequested&) {
    mPresenceWords = (groups.count() + 63) / 64;
    mPresent = presenceBits(individuals, groups, mPresenceWords, mDyads);
    mDyads.datesBoth = CountMatrix(individuals, 0);
    mDyads.datesTogether = CountMatrix(individuals, 0);
    mPerWorker.clear();
    mPerWorker.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) mPerWorker.emplace_back(individuals, groups.count());
}

void DyadScan::dateScanned(unsigned worker, const analysis::MetPairs& date) { mPerWorker[worker].addDate(date); }

void DyadScan::scanEnded(const analysis::RunOnWorkers& runOnWorkers, const base::StopRequested& stopNow) {
    CountMatrix& together = mDyads.datesTogether;
    const std::size_t individuals = together.individuals();
    const std::size_t workers = mPerWorker.size();
    const auto countPresenceRow = presenceRowCounter();
    // Each thread takes every other row a: the dates both present of the pairs a < b from
    // the presence bits, and the dates together from all the workers' counters. Row a's
    // cells b > a and their mirror images (b, a) are written by that thread alone.
    runOnWorkers([&](unsigned worker) {
        for (std::size_t a = 1 + worker; a <= individuals; a += workers) {
            if ((a & 63) == 0 && stopNow()) return;
            countPresenceRow(mPresent.data(), mPresenceWords, a, individuals, mDyads);
            for (const DateMeetings& meetings : mPerWorker) meetings.addRow(a, together);
            for (std::size_t b = a + 1; b <= individuals; ++b) together(b, a) = together(a, b);
        }
    });
    mPerWorker.clear();
    mPresent = {};
}

CountMatrix scanWithDyads(const analysis::RecordTable& table, std::int32_t spatialThreshold, unsigned threads,
                          const analysis::ScanProgress& progress, const base::StopRequested& stopNow,
                          DyadCounts& dyads) {
    DyadScan observer(dyads);
    return analysis::scanAssociations(table, spatialThreshold, threads, progress, stopNow, &observer);
}

}  // namespace kelvo::network
