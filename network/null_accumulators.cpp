/*
 * Keeps, writes, reads, merges and reports the tallies of a permutation null model: per pair of
 * individuals, counts of null iterations at least and at most the observed dates together with
 * their sums, plus the same for the study statistics (coefficient of variation of SRI, and mean
 * SRI). writeAccumulatorText and readAccumulatorText share one line format: a magic line, keyed
 * setting lines, the IDs and iteration ranges, the study lines, then one line per pair a < b in
 * the same running order that pairTests and writeNullPairText use. The reader checks every line
 * against the iteration count, so mergeNullAccumulators can add the tallies of runs over disjoint
 * iteration ranges of one study. The report writers turn tallies into p values, Benjamini–Hochberg
 * q values, and null means and deviations, handing text to a callback in pieces of about 1 MiB.
 */
#include "network/null_accumulators.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "analysis/pairing_rule.h"
#include "base/error.h"
#include "base/text_items.h"

namespace kelvo::network {

namespace {

// Writers pass their buffer to the callback once it reaches this size, so the whole text never
// sits in memory; the buffer reserves 4096 bytes more for the line that crosses the mark.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;
// Written files carry format 2; readAccumulatorText also accepts format 1, which has no mean_sri
// line.
constexpr std::string_view kAccumulatorMagic = "kelvo-null-accumulators,2";
// The reader checks this line only by its key "ID1" and its seven further items.
constexpr std::string_view kPairHeader =
    "ID1,ID2,dates_together,dates_present,null_at_least,null_at_most,null_sum,null_sum_squares";

// An empty zone stands for fixed 24-hour days; used only in merge mismatch messages.
std::string zoneShown(const std::string& zone) {
    return zone.empty() ? "days of 24 hours (no time zone)" : "local days of " + zone;
}

// The 40-byte buffer holds any 64-bit integer and the shortest form of a double, so the error code
// is not checked.
template <typename Number>
void appendNumber(std::string& out, Number value) {
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

// std::to_chars takes no 128-bit value, so digits are made least significant first and emitted
// reversed; the do-while writes "0" for zero, and 40 places hold the 39 digits of the largest
// 128-bit value.
void appendWide(std::string& out, WideCount value) {
    char digits[40];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

/// Reads the accumulator file line by line, each fault naming the file and the line.
class LineReader {
public:
    // Only views are kept: the text and the source name must outlive the reader. mLine counts the
    // lines read so far, so faults name the line just read.
    LineReader(std::string_view text, const std::string& source) : mText(text), mSource(source) {}

    bool atEnd() const { return mPos >= mText.size(); }
    /// The bytes after the current line.
    std::size_t bytesLeft() const { return mPos >= mText.size() ? 0 : mText.size() - mPos; }

    /// The next line, split at its commas.
    std::vector<std::string_view> nextItems() {
        // Every caller that needs a line gets a fault here instead of an empty read when the text
        // is used up.
        if (atEnd()) fault("the file ends early");
        ++mLine;
        // The last line may lack its LF; mPos then moves one past the end, and atEnd holds from
        // there.
        std::size_t end = mText.find('\n', mPos);
        if (end == std::string_view::npos) end = mText.size();
        mCurrent = mText.substr(mPos, end - mPos);
        mPos = end + 1;
        if (mCurrent.ends_with('\r')) mCurrent.remove_suffix(1);  // written on, or copied through, Windows
        std::vector<std::string_view> items;
        std::size_t from = 0;
        // A missing comma makes substr take the rest of the line, so an empty line still gives one
        // empty item and items.front() in keyed is always valid.
        for (;;) {
            std::size_t comma = mCurrent.find(',', from);
            items.push_back(mCurrent.substr(from, comma - from));
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        return items;
    }

    /// Whether the next line starts with `key` and a comma.
    bool nextKeyIs(std::string_view key) const {
        // Peeks without consuming a line, so the optional setting lines can be skipped when
        // absent.
        if (atEnd()) return false;
        const std::string_view rest = mText.substr(mPos);
        return rest.starts_with(key) && rest.substr(key.size()).starts_with(',');
    }

    /// The next line, which must start with `key` and hold `count` items after it (any
    /// number from `count` on when `atLeast`).
    std::vector<std::string_view> keyed(std::string_view key, std::size_t count, bool atLeast = false) {
        auto items = nextItems();
        // The key must be the first item; the items after it must be exactly `count`, or at least
        // `count` when `atLeast` is set.
        if (items.front() != key || (atLeast ? items.size() < count + 1 : items.size() != count + 1)) {
            fault("expected a line \"" + std::string(key) + ",...\" with " + std::to_string(count) +
                  (atLeast ? " or more" : "") + " items after the key, found " + base::quoteText(mCurrent));
        }
        items.erase(items.begin());
        return items;
    }

    // from_chars must consume the whole item, so blanks, a leading '+' or trailing text fail, and
    // a value outside Number gives result_out_of_range; for double, "inf" and "nan" parse and are
    // caught by later range checks.
    template <typename Number>
    Number number(std::string_view item) {
        Number value{};
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (ec != std::errc() || end != item.data() + item.size() || item.empty()) badNumber(item);
        return value;
    }

    // Parses decimal digits into the 128-bit count, failing before an overflow: value > (kMax -
    // digit) / 10 is exactly when value * 10 + digit would pass kMax.
    WideCount wide(std::string_view item) {
        constexpr WideCount kMax = ~WideCount{0};
        if (item.empty()) badNumber(item);
        WideCount value = 0;
        for (char c : item) {
            if (c < '0' || c > '9') badNumber(item);
            const auto digit = static_cast<unsigned>(c - '0');
            if (value > (kMax - digit) / 10) badNumber(item);
            value = value * 10 + digit;
        }
        return value;
    }

    [[noreturn]] void badNumber(std::string_view item) {
        fault("the item " + base::quoteText(item) + " is not a number in range");
    }

    // Throws through base::fail with Cause::InputMalformed; nothing after it runs.
    [[noreturn]] void fault(const std::string& what) const {
        base::fail(base::Cause::InputMalformed, "the accumulator file \"" + base::shownText(mSource) + "\", line " +
                                                    std::to_string(mLine) + ": " + what);
    }

private:
    std::string_view mText;
    const std::string& mSource;
    std::size_t mPos = 0;
    std::size_t mLine = 0;
    std::string_view mCurrent;
};

// A merge fault names the file being added, not the one added into.
[[noreturn]] void failMismatch(const std::string& name, const std::string& what) {
    base::fail(base::Cause::InputMalformed,
               "the accumulators \"" + base::shownText(name) + "\" cannot be added: " + what);
}

// Zero or a negative window means pairs are formed from every fix of a date.
std::string windowShown(std::int64_t windowMs) {
    return windowMs > 0 ? analysis::timeWindowText(analysis::PairingRule{windowMs}) : "none (every pair of a date)";
}

std::string blocksShown(std::uint32_t blockDays) {
    if (blockDays == 0) return "no blocks (all their animal's dates)";
    return "blocks of " + std::to_string(blockDays) + (blockDays == 1 ? " day" : " days");
}

// For unsigned types ~Number{0} is the largest value, so the test rejects a sum that would wrap:
// into = max - 1 and value = 2 gives 2 > 1 and a fault.
template <typename Number>
void addExactly(Number& into, Number value, const std::string& name) {
    if (value > static_cast<Number>(~Number{0}) - into) failMismatch(name, "a sum passes its 64 or 128 bits");
    into += value;
}

// The observed data count as one more permutation, so a p value is never 0: 0 extreme of 999
// iterations gives 1/1000, and 0 iterations gives 1.
double pValue(std::uint64_t extreme, std::uint64_t iterations) {
    return (1.0 + static_cast<double>(extreme)) / (1.0 + static_cast<double>(iterations));
}

/// a * b in 256 bits.
WideSum product(WideCount a, WideCount b) {
    constexpr WideCount kMask = (WideCount{1} << 64) - 1;
    const WideCount a0 = a & kMask, a1 = a >> 64, b0 = b & kMask, b1 = b >> 64;
    const WideCount low = a0 * b0, middle1 = a0 * b1, middle2 = a1 * b0;
    WideSum result{a1 * b1, low};
    result.add(middle1 << 64);
    result.high += middle1 >> 64;
    result.add(middle2 << 64);
    result.high += middle2 >> 64;
    return result;
}

/// a - b in 256 bits, a >= b.
WideSum subtract(WideSum a, const WideSum& b) {
    const WideCount borrow = a.low < b.low ? 1 : 0;
    return {a.high - b.high - borrow, a.low - b.low};
}

}  // namespace

// Fixed-point bits of the coefficient-of-variation sums: root < 2^bit_width(root), so root *
// 2^bits stays below 2^63, capped at 52. For 4950 pairs, root is 70 + 2 = 72, bit_width 7, 63 - 7
// = 56, so 52; for 10^8 pairs, root 10002, bit_width 14, 49 bits.
int studyFixedPointBits(std::size_t pairs) {
    const auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(pairs))) + 2;
    return std::min(52, 63 - static_cast<int>(std::bit_width(root)));
}

// The name is what files and nullModelOf use; the last field is the study statistic studyTest
// reports for that model.
std::span<const NullModelChoice> nullModelChoices() {
    static constexpr NullModelChoice kChoices[] = {
        {NullModel::WithinDate, "within-date", "Within dates: who is present on a date, shuffled among themselves",
         "the identities of the individuals present on each date", StudyStatistic::CvSri},
        {NullModel::Trajectory, "trajectory", "Trajectories: each animal's day tracks, shuffled among its own dates",
         "each individual's day tracks among its own dates", StudyStatistic::MeanSri},
        {NullModel::WithinDateFixes, "within-date-fixes",
         "Within dates, by fixes: animals with as many fixes on a date shuffled among themselves",
         "the identities of the individuals present on each date among those with as many fixes that date, so "
         "each keeps its number of fixes on every date",
         StudyStatistic::CvSri},
    };
    return kChoices;
}

// An unknown model gives an empty name.
std::string_view nullModelName(NullModel model) {
    for (const NullModelChoice& choice : nullModelChoices()) {
        if (choice.model == model) return choice.name;
    }
    return {};
}

std::optional<NullModel> nullModelNamed(std::string_view name) {
    for (const NullModelChoice& choice : nullModelChoices()) {
        if (choice.name == name) return choice.model;
    }
    return std::nullopt;
}

// Unlike nullModelNamed, an unknown name is a fault whose message lists every known name.
NullModel nullModelOf(std::string_view name) {
    if (const auto model = nullModelNamed(name)) return *model;
    std::string known;
    for (const NullModelChoice& choice : nullModelChoices()) {
        known += known.empty() ? "" : ", ";
        known += choice.name;
    }
    base::fail(base::Cause::BadThreshold, "no null model is named \"" + std::string(name) + "\"; the models: " + known);
}

// readRanges keeps this total below 2^64 for a file read.
std::uint64_t NullAccumulators::iterations() const {
    std::uint64_t total = 0;
    for (const IterationRange& range : ranges) total += range.count;
    return total;
}

// bits and observed are left as they are, since mergeNullAccumulators has checked them equal. The
// 256-bit square sums add their low words with the carry found by wraparound (the sum falls below
// the old value), then the high words and that carry, each checked.
void addStudyTally(StudyTally& into, const StudyTally& other, const std::string& otherName) {
    addExactly(into.atLeast, other.atLeast, otherName);
    addExactly(into.atMost, other.atMost, otherName);
    addExactly(into.sum, other.sum, otherName);
    WideSum& squares = into.sumSquares;
    const WideCount carry = squares.low + other.sumSquares.low < squares.low ? 1 : 0;
    squares.low += other.sumSquares.low;
    addExactly(squares.high, other.sumSquares.high, otherName);
    addExactly(squares.high, carry, otherName);
}

// Every setting is compared first, then the study itself, then the ranges, so a file of another
// run or study fails before any tally is added.
void mergeNullAccumulators(NullAccumulators& into, const NullAccumulators& other, const std::string& otherName) {
    if (other.model != into.model) {
        failMismatch(otherName, "its null is " + std::string(nullModelName(other.model)) + ", not " +
                                    std::string(nullModelName(into.model)));
    }
    if (other.seed != into.seed) {
        failMismatch(otherName, "its seed is " + std::to_string(other.seed) + ", not " + std::to_string(into.seed));
    }
    if (other.spatialThreshold != into.spatialThreshold) {
        failMismatch(otherName, "its spatial threshold is " + std::to_string(other.spatialThreshold) + ", not " +
                                    std::to_string(into.spatialThreshold));
    }
    if (other.windowMs != into.windowMs) {
        failMismatch(otherName,
                     "its time window is " + windowShown(other.windowMs) + ", not " + windowShown(into.windowMs));
    }
    if (other.blockDays != into.blockDays) {
        failMismatch(otherName, "its day tracks moved within " + blocksShown(other.blockDays) + ", not " +
                                    blocksShown(into.blockDays));
    }
    if (other.timeZone != into.timeZone) {
        failMismatch(otherName,
                     "its day tracks moved by " + zoneShown(other.timeZone) + ", not " + zoneShown(into.timeZone));
    }
    if (other.study.bits != into.study.bits) failMismatch(otherName, "its fixed-point bits differ");
    // The mean SRI observations are compared only when both sides hold one.
    if (other.ids != into.ids || other.together != into.together || other.datesPresent != into.datesPresent ||
        other.study.observed != into.study.observed ||
        (other.meanSri && into.meanSri && other.meanSri->observed != into.meanSri->observed)) {
        failMismatch(otherName, "it comes from another study (its individuals or observed counts differ)");
    }
    // Ranges of both sides are sorted by first iteration; empty ones are dropped, an overlap
    // fails, and touching ones are joined: 0 with count 1000 and 1000 with count 500 become 0 with
    // count 1500, while a gap keeps two ranges.
    std::vector<IterationRange> ranges = into.ranges;
    ranges.insert(ranges.end(), other.ranges.begin(), other.ranges.end());
    std::sort(ranges.begin(), ranges.end(),
              [](const IterationRange& a, const IterationRange& b) { return a.first < b.first; });
    std::vector<IterationRange> joined;
    for (const IterationRange& range : ranges) {
        if (range.count == 0) continue;
        if (!joined.empty() && range.first < joined.back().first + joined.back().count) {
            failMismatch(otherName, "its iterations " + std::to_string(range.first) + " to " +
                                        std::to_string(range.first + range.count - 1) +
                                        " overlap iterations already added (the same block twice?)");
        }
        if (!joined.empty() && range.first == joined.back().first + joined.back().count) {
            joined.back().count += range.count;
        } else {
            joined.push_back(range);
        }
    }
    // Indexes other.pairs by into's positions, relying on both holding as many pairs, as the equal
    // together lists imply for accumulators read by readAccumulatorText.
    for (std::size_t p = 0; p < into.pairs.size(); ++p) {
        PairTally& tally = into.pairs[p];
        const PairTally& add = other.pairs[p];
        addExactly(tally.atLeast, add.atLeast, otherName);
        addExactly(tally.atMost, add.atMost, otherName);
        addExactly(tally.sum, add.sum, otherName);
        addExactly(tally.sumSquares, add.sumSquares, otherName);
    }
    addStudyTally(into.study, other.study, otherName);
    // A file of an earlier version keeps no mean: the merge keeps none either.
    if (into.meanSri && other.meanSri) {
        addStudyTally(*into.meanSri, *other.meanSri, otherName);
    } else {
        into.meanSri.reset();
    }
    // The joined ranges replace into's only after all tallies are added.
    into.ranges = std::move(joined);
}

std::string accumulatorText(const NullAccumulators& acc) {
    std::string text;
    writeAccumulatorText(acc, [&](std::string_view piece) { text += piece; });
    return text;
}

// Optional settings are written only when set, in the order readAccumulatorText looks for them:
// window_ms, block_days, time_zone.
void writeAccumulatorText(const NullAccumulators& acc, const TextPieces& pieces) {
    std::string out;
    out.reserve(kPieceSize + 4096);
    out += kAccumulatorMagic;
    out += "\nnull,";
    out += nullModelName(acc.model);
    out += "\nseed,";
    appendNumber(out, acc.seed);
    out += "\nspatial,";
    appendNumber(out, acc.spatialThreshold);
    if (acc.windowMs > 0) {
        out += "\nwindow_ms,";
        appendNumber(out, acc.windowMs);
    }
    if (acc.blockDays > 0) {
        out += "\nblock_days,";
        appendNumber(out, acc.blockDays);
    }
    if (!acc.timeZone.empty()) {
        out += "\ntime_zone,";
        out += acc.timeZone;
    }
    // With no IDs the line is the bare key, which the reader's keyed("ids", 0, true) accepts.
    out += "\nids";
    for (std::int32_t id : acc.ids) {
        out += ',';
        appendNumber(out, id);
    }
    out += "\nranges";
    for (const IterationRange& range : acc.ranges) {
        out += ',';
        appendNumber(out, range.first);
        out += ',';
        appendNumber(out, range.count);
    }
    // Seven items after the name, matching readStudyTally's keyed(name, 7): bits, observed, the
    // two tallies, the sum, then the square sum's high and low words.
    const auto statistic = [&out](std::string_view name, const StudyTally& tally) {
        out += '\n';
        out += name;
        out += ',';
        appendNumber(out, tally.bits);
        out += ',';
        out += shortestText(tally.observed);
        out += ',';
        appendNumber(out, tally.atLeast);
        out += ',';
        appendNumber(out, tally.atMost);
        out += ',';
        appendWide(out, tally.sum);
        out += ',';
        appendWide(out, tally.sumSquares.high);
        out += ',';
        appendWide(out, tally.sumSquares.low);
    };
    statistic("cv_sri", acc.study);
    // A file without the mean is read as one of the first version.
    if (acc.meanSri) statistic("mean_sri", *acc.meanSri);
    out += '\n';
    out += kPairHeader;
    out += '\n';
    // p runs over the pairs a < b by a, then b, the order readAccumulatorText pushes them in.
    const std::size_t u = acc.ids.size();
    std::size_t p = 0;
    for (std::size_t a = 1; a <= u; ++a) {
        for (std::size_t b = a + 1; b <= u; ++b, ++p) {
            const PairTally& tally = acc.pairs[p];
            appendNumber(out, acc.ids[a - 1]);
            out += ',';
            appendNumber(out, acc.ids[b - 1]);
            out += ',';
            appendNumber(out, acc.together[p]);
            out += ',';
            appendNumber(out, acc.datesPresent[p]);
            out += ',';
            appendNumber(out, tally.atLeast);
            out += ',';
            appendNumber(out, tally.atMost);
            out += ',';
            appendNumber(out, tally.sum);
            out += ',';
            appendWide(out, tally.sumSquares);
            out += '\n';
            if (out.size() >= kPieceSize) {
                pieces(out);
                out.clear();
            }
        }
    }
    // Always called at least once, with what remains after the last full piece.
    pieces(out);
}

namespace {

/// The IDs line: every ID once.
void readIds(LineReader& in, NullAccumulators& acc) {
    // A repeated ID is a fault, as pair lines are matched to IDs by position.
    std::unordered_set<std::int32_t> seen;
    for (std::string_view item : in.keyed("ids", 0, true)) {
        acc.ids.push_back(in.number<std::int32_t>(item));
        if (!seen.insert(acc.ids.back()).second) in.fault("the ID " + std::string(item) + " is named twice");
    }
}

/// The ranges line: pairs of first iteration and count, in order, without overlap. The
/// number of iterations in all.
std::uint64_t readRanges(LineReader& in, NullAccumulators& acc) {
    // Ranges must increase without overlap; touching ranges are allowed, as first may equal the
    // previous first + count.
    const auto ranges = in.keyed("ranges", 0, true);
    if (ranges.size() % 2 != 0) in.fault("the ranges are not pairs of first iteration and count");
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < ranges.size(); k += 2) {
        const IterationRange range{in.number<std::uint64_t>(ranges[k]), in.number<std::uint64_t>(ranges[k + 1])};
        if (range.count == 0) in.fault("a range of no iterations");
        // The last iteration of a range is first + count - 1, at most 2^64 - 1.
        if (range.count - 1 > UINT64_MAX - range.first) in.fault("a range passes the 2^64 iterations of the sequence");
        if (!acc.ranges.empty() && range.first < acc.ranges.back().first + acc.ranges.back().count) {
            in.fault("the ranges overlap or are out of order");
        }
        if (range.count > UINT64_MAX - n) in.fault("the ranges hold more than 2^64 - 1 iterations");
        n += range.count;
        acc.ranges.push_back(range);
    }
    // A file with no iterations is rejected, so n is above zero for every later check.
    if (n == 0) in.fault("no range of iterations");
    return n;
}

/// What a study statistic's line must hold: its name, the fixed-point bits of its sums,
/// and the largest value it can take.
struct StatisticLine {
    std::string_view name;
    int bits;
    double most;
    const char* what;
};

// The bits must match what the pair count gives, so tallies of different scaling are never added.
StudyTally readStudyTally(LineReader& in, const StatisticLine& line, std::size_t pairs, std::uint64_t n) {
    const auto items = in.keyed(line.name, 7);
    StudyTally tally;
    tally.bits = in.number<int>(items[0]);
    tally.observed = in.number<double>(items[1]);
    tally.atLeast = in.number<std::uint64_t>(items[2]);
    tally.atMost = in.number<std::uint64_t>(items[3]);
    tally.sum = in.wide(items[4]);
    tally.sumSquares = {in.wide(items[5]), in.wide(items[6])};
    if (tally.bits != line.bits) {
        in.fault("the fixed-point bits are " + std::string(items[0]) + ", not the " + std::to_string(line.bits) +
                 " of a study of " + std::to_string(pairs) + " pairs");
    }
    if (!std::isfinite(tally.observed) || tally.observed < 0 || tally.observed > line.most) {
        in.fault("the observed value " + std::string(items[1]) + " is no " + line.what);
    }
    // A permutation with the observed value counts in both tallies, so atLeast + atMost is at
    // least n; the sum is taken in 128 bits so it cannot wrap.
    if (tally.atLeast > n || tally.atMost > n || tally.atLeast + WideCount{tally.atMost} < n) {
        in.fault("the tallies of the study statistic do not fit the " + std::to_string(n) + " iterations");
    }
    // Every permutation's value is below 2^63.
    if (tally.sum >= (WideCount{n} << 63)) in.fault("the sum of the study statistic is too large");
    return tally;
}

/// The line of pair (a, b), checked against the IDs and the n iterations.
void readPairLine(LineReader& in, NullAccumulators& acc, std::size_t a, std::size_t b, std::uint64_t n) {
    const auto items = in.nextItems();
    if (items.size() != 8) in.fault("a pair line has " + std::to_string(items.size()) + " items, not 8");
    if (in.number<std::int32_t>(items[0]) != acc.ids[a - 1] || in.number<std::int32_t>(items[1]) != acc.ids[b - 1]) {
        in.fault("expected the pair " + std::to_string(acc.ids[a - 1]) + "," + std::to_string(acc.ids[b - 1]));
    }
    const auto together = in.number<std::int32_t>(items[2]);
    const auto present = in.number<std::int32_t>(items[3]);
    const PairTally tally{in.number<std::uint64_t>(items[4]), in.number<std::uint64_t>(items[5]),
                          in.number<std::uint64_t>(items[6]), in.wide(items[7])};
    // Together dates must lie in 0..present.
    if (together < 0 || present < together) {
        in.fault("the pair is together on " + std::string(items[2]) + " of " + std::string(items[3]) +
                 " dates present");
    }
    // In each permutation x' >= x or x' <= x, and 0 <= x' <= d, so x' <= x'^2 <= d x'.
    if (tally.atLeast > n || tally.atMost > n || tally.atLeast + WideCount{tally.atMost} < n) {
        in.fault("the pair's tallies do not fit the " + std::to_string(n) + " iterations");
    }
    const auto d = static_cast<std::uint64_t>(present);
    // Each x' lies in 0..d, so the sum is at most n * d, and x' <= x'^2 <= d x' bounds the square
    // sum by the sum and by d times it.
    if (WideCount{tally.sum} > WideCount{n} * d || tally.sumSquares < tally.sum ||
        tally.sumSquares > WideCount{tally.sum} * d) {
        in.fault("the pair's sums do not fit " + std::to_string(n) + " iterations of at most " + std::string(items[3]) +
                 " dates together");
    }
    // The permutations with x' = x, those above it and those below it follow from the
    // tallies; x' lies in x+1..d above and 0..x-1 below, which bounds the sum.
    const auto togetherCount = static_cast<std::uint64_t>(together);
    const WideCount x = togetherCount;
    // With n = 10, atLeast = 4, atMost = 8, x = 2, d = 5: equal = 2, above = 2, below = 6, so the
    // sum must lie in 2*2 + 2*3 = 10 through 2*2 + 2*5 + 6*1 = 20.
    const WideCount equal = WideCount{tally.atLeast} + tally.atMost - n;
    const WideCount above = n - tally.atMost, below = n - tally.atLeast;
    // Permutations above x need x < d, and those below need x > 0; otherwise the tallies are
    // impossible.
    const bool room = (above == 0 || x < d) && (below == 0 || x > 0);
    if (!room || WideCount{tally.sum} < equal * x + above * (x + 1) ||
        WideCount{tally.sum} > equal * x + above * d + below * (x > 0 ? x - 1 : 0)) {
        in.fault("the pair's sum " + std::string(items[6]) + " does not fit " + std::string(items[4]) + " of " +
                 std::to_string(n) + " iterations at least and " + std::string(items[5]) + " at most " +
                 std::string(items[2]) + " of " + std::string(items[3]) + " dates together");
    }
    // The three lists grow together, one entry per pair in running order.
    acc.together.push_back(together);
    acc.datesPresent.push_back(present);
    acc.pairs.push_back(tally);
}

}  // namespace

NullAccumulators readAccumulatorText(std::string_view text, const std::string& source) {
    LineReader in(text, source);
    NullAccumulators acc;
    // The magic line is split like any line, so "kelvo-null-accumulators" and the format number
    // are two items.
    const std::vector<std::string_view> magic = in.nextItems();
    if (magic != std::vector<std::string_view>{"kelvo-null-accumulators", "1"} &&
        magic != std::vector<std::string_view>{"kelvo-null-accumulators", "2"}) {
        in.fault("this is not an accumulator file of this program (its first line is not \"" +
                 std::string(kAccumulatorMagic) + "\")");
    }
    const auto model = nullModelNamed(in.keyed("null", 1).front());
    if (!model) {
        std::string names;
        for (const NullModelChoice& choice : nullModelChoices()) {
            names += std::string(names.empty() ? "" : ", ") + "\"" + std::string(choice.name) + "\"";
        }
        in.fault("the null is none of " + names);
    }
    acc.model = *model;
    acc.seed = in.number<std::uint64_t>(in.keyed("seed", 1).front());
    acc.spatialThreshold = in.number<std::int32_t>(in.keyed("spatial", 1).front());
    // The optional lines are looked for only in this order, as writeAccumulatorText writes them.
    if (in.nextKeyIs("window_ms")) {
        acc.windowMs = in.number<std::int64_t>(in.keyed("window_ms", 1).front());
        // A window runs from 1 ms to one day, 86,400,000 ms.
        if (acc.windowMs <= 0 || acc.windowMs > std::int64_t{24} * 60 * 60 * 1000) {
            in.fault("the time window is not more than zero and at most one day");
        }
    }
    if (in.nextKeyIs("block_days")) {
        acc.blockDays = in.number<std::uint32_t>(in.keyed("block_days", 1).front());
        if (acc.blockDays == 0) in.fault("blocks of 0 days");
        // Blocks of days and a time zone describe day tracks, so both belong only to the
        // trajectory null.
        if (acc.model != NullModel::Trajectory) in.fault("blocks of days under a null other than trajectory");
    }
    if (in.nextKeyIs("time_zone")) {
        const std::string_view zone = in.keyed("time_zone", 1).front();
        // The characters of IANA zone names.
        if (zone.empty() ||
            zone.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/_+-") !=
                std::string_view::npos) {
            in.fault("the time zone is not the name of a zone");
        }
        if (acc.model != NullModel::Trajectory) in.fault("a time zone under a null other than trajectory");
        acc.timeZone = std::string(zone);
    }
    readIds(in, acc);
    const std::size_t u = acc.ids.size();
    const std::uint64_t n = readRanges(in, acc);
    // u * (u - 1) / 2 pairs; the min keeps u - 1 from wrapping when u is 0, which gives 0 pairs.
    // Four IDs give 6.
    const std::size_t pairs = u * (u - std::min<std::size_t>(u, 1)) / 2;
    // The coefficient of variation has no upper bound here; its bits must be those
    // studyFixedPointBits gives this pair count.
    acc.study = readStudyTally(
        in, {"cv_sri", studyFixedPointBits(pairs), std::numeric_limits<double>::infinity(), "coefficient of variation"},
        pairs, n);
    if (magic[1] == "2") {
        // The mean SRI lies in 0..1 and uses its fixed bits.
        acc.meanSri = readStudyTally(in, {"mean_sri", kMeanSriBits, 1, "mean simple ratio index"}, pairs, n);
    }
    // Checks the pair header only by its key and item count.
    in.keyed("ID1", 7);
    // Every pair has a line of at least 16 bytes ("1,2,0,0,0,0,0,0\n"): no more is made
    // ready than the rest of the file can hold, however many IDs its line names.
    const std::size_t ready = std::min(pairs, in.bytesLeft() / 16);
    acc.together.reserve(ready);
    acc.datesPresent.reserve(ready);
    acc.pairs.reserve(ready);
    for (std::size_t a = 1; a <= u; ++a) {
        for (std::size_t b = a + 1; b <= u; ++b) readPairLine(in, acc, a, b, n);
    }
    // The writer ends the last pair line with LF, so a written file ends exactly here.
    if (!in.atEnd()) in.fault("more lines follow the last pair");
    return acc;
}

// Only for the trajectory null without blocks: when more than half the pairs with an SRI above 0
// have p_greater below 0.05, a note ending in `remedy` is returned, else an empty text. 30 of 50
// gives the note; 25 of 50 does not.
std::string seasonalTrajectoryNote(const NullAccumulators& acc, std::string_view remedy) {
    if (acc.model != NullModel::Trajectory || acc.blockDays > 0) return "";
    std::size_t seen = 0, called = 0;
    for (const PairTest& test : pairTests(acc)) {
        if (test.sri <= 0) continue;
        ++seen;
        called += test.pGreater < 0.05;
    }
    if (seen == 0 || 2 * called <= seen) return "";
    return std::to_string(called) + " of the " + std::to_string(seen) +
           " pairs ever together have p_greater below 0.05 under the trajectory null: a range the animals share "
           "through the season (a migration) reads as company there, as a day track moved to any of its animal's "
           "dates lands in another part of the season; to keep each track within its part of it, " +
           std::string(remedy);
}

// to_chars without a format gives the shortest text that reads back to the same double.
std::string shortestText(double value) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end);
}

std::string nullPairText(const NullAccumulators& acc) {
    std::string text;
    writeNullPairText(acc, [&](std::string_view piece) { text += piece; });
    return text;
}

// q values come from Benjamini–Hochberg over every pair, including pairs never present, whose SRI
// is given as 0.
std::vector<PairTest> pairTests(const NullAccumulators& acc) {
    const std::uint64_t n = acc.iterations();
    std::vector<double> p(acc.pairs.size());
    for (std::size_t k = 0; k < acc.pairs.size(); ++k) p[k] = pValue(acc.pairs[k].atLeast, n);
    const std::vector<double> q = benjaminiHochberg(p);
    std::vector<PairTest> tests;
    tests.reserve(p.size());
    std::size_t k = 0;
    for (std::size_t a = 1; a <= acc.ids.size(); ++a) {
        for (std::size_t b = a + 1; b <= acc.ids.size(); ++b, ++k) {
            const auto d = static_cast<double>(acc.datesPresent[k]);
            tests.push_back({a, b, d > 0 ? acc.together[k] / d : 0, p[k], q[k]});
        }
    }
    return tests;
}

// Sorts positions by p (stable, so ties keep their order), then walks from the largest rank down,
// keeping the running minimum of p * m / rank from 1. p = {0.01, 0.04, 0.03} gives q = {0.03,
// 0.04, 0.04}. Positions are 32-bit; an empty list gives an empty one.
std::vector<double> benjaminiHochberg(const std::vector<double>& p) {
    const std::size_t m = p.size();
    std::vector<std::uint32_t> order(m);
    for (std::size_t k = 0; k < m; ++k) order[k] = static_cast<std::uint32_t>(k);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return p[a] < p[b]; });
    std::vector<double> q(m);
    double smallest = 1;
    for (std::size_t rank = m; rank > 0; --rank) {
        const std::uint32_t k = order[rank - 1];
        smallest = std::min(smallest, p[k] * static_cast<double>(m) / static_cast<double>(rank));
        q[k] = smallest;
    }
    return q;
}

// names, when given, are read by position a - 1, one per ID; each is made a CSV item once, before
// the loop.
void writeNullPairText(const NullAccumulators& acc, const TextPieces& pieces, std::span<const std::string> names) {
    const bool named = !names.empty();
    std::vector<std::string> nameItems;
    for (const std::string& name : names) nameItems.push_back(base::csvItem(name));
    std::string out = named ? "ID1,ID2,name1,name2,sri,null_mean,null_sd,p_greater,p_less,q_greater,q_less\n"
                            : "ID1,ID2,sri,null_mean,null_sd,p_greater,p_less,q_greater,q_less\n";
    out.reserve(kPieceSize + 4096);
    const std::uint64_t n = acc.iterations();
    // These first hold the p values, then are replaced by their q values.
    std::vector<double> qGreater(acc.pairs.size()), qLess(acc.pairs.size());
    for (std::size_t k = 0; k < acc.pairs.size(); ++k) {
        qGreater[k] = pValue(acc.pairs[k].atLeast, n);
        qLess[k] = pValue(acc.pairs[k].atMost, n);
    }
    qGreater = benjaminiHochberg(qGreater);
    qLess = benjaminiHochberg(qLess);
    const auto iterations = static_cast<long double>(n);
    const std::size_t u = acc.ids.size();
    std::size_t p = 0;
    for (std::size_t a = 1; a <= u; ++a) {
        for (std::size_t b = a + 1; b <= u; ++b, ++p) {
            const PairTally& tally = acc.pairs[p];
            const auto d = static_cast<double>(acc.datesPresent[p]);
            const double sri = d > 0 ? acc.together[p] / d : 0;
            double mean = 0;
            double sd = 0;
            // The null mean is the mean number of dates together over the iterations, divided by d
            // to give an SRI; pairs never present, or a run of no iterations, keep 0.
            if (n > 0 && d > 0) {
                mean = static_cast<double>(static_cast<long double>(tally.sum) / iterations / d);
                if (n > 1) {
                    // n * sum(x'^2) - sum(x')^2 is exact in 128 bits for any study that fits in memory.
                    const WideCount spread =
                        static_cast<WideCount>(n) * tally.sumSquares - static_cast<WideCount>(tally.sum) * tally.sum;
                    // spread / (n (n - 1)) is the sample variance of x', and its root over d is
                    // the standard deviation in SRI units.
                    const long double variance = static_cast<long double>(spread) / (iterations * (iterations - 1));
                    sd = static_cast<double>(std::sqrt(variance) / d);
                }
            }
            appendNumber(out, acc.ids[a - 1]);
            out += ',';
            appendNumber(out, acc.ids[b - 1]);
            out += ',';
            if (named) {
                out += nameItems[a - 1];
                out += ',';
                out += nameItems[b - 1];
                out += ',';
            }
            out += shortestText(sri);
            out += ',';
            out += shortestText(mean);
            out += ',';
            out += shortestText(sd);
            out += ',';
            out += shortestText(pValue(tally.atLeast, n));
            out += ',';
            out += shortestText(pValue(tally.atMost, n));
            out += ',';
            out += shortestText(qGreater[p]);
            out += ',';
            out += shortestText(qLess[p]);
            out += '\n';
            if (out.size() >= kPieceSize) {
                pieces(out);
                out.clear();
            }
        }
    }
    pieces(out);
}

namespace {

// Sums are fixed-point, each value scaled by 2^bits, so unit = 2^-bits scales back. The mean
// splits the sum into q n + r, so a 128-bit sum is never rounded as a whole.
StudySummary summaryOf(const StudyTally& tally, std::uint64_t n) {
    StudySummary s;
    s.observed = tally.observed;
    s.pGreater = pValue(tally.atLeast, n);
    s.pLess = pValue(tally.atMost, n);
    // With no iterations both p values are 1 and the mean and deviation keep their defaults.
    if (n == 0) return s;
    const auto iterations = static_cast<long double>(n);
    const long double unit = std::ldexp(1.0L, -tally.bits);
    // With S1 = q n + r (r < n), n S2 - S1^2 = n (S2 - q^2 n - 2 q r) - r^2: the middle term
    // is counted exactly in 256 bits, and is 0 when every value was the same.
    const WideCount wideN = n;
    const WideCount q = tally.sum / wideN, r = tally.sum % wideN;
    s.nullMean = static_cast<double>((static_cast<long double>(q) + static_cast<long double>(r) / iterations) * unit);
    if (n > 1) {
        // Square sums below n * 2^126 keep q below 2^63, so q * q fits in 128 bits and the 256-bit
        // products do not wrap.
        const WideSum excess = subtract(subtract(tally.sumSquares, product(q * q, wideN)), product(2 * q, r));
        const long double spread = std::ldexp(static_cast<long double>(excess.high), 128) +
                                   static_cast<long double>(excess.low) -
                                   static_cast<long double>(r) * static_cast<long double>(r) / iterations;
        // Rounding can push the spread just below 0, so it is held at 0 before the square root;
        // dividing by n - 1 gives the sample deviation.
        s.nullSd = static_cast<double>(std::sqrt(std::max(0.0L, spread) / (iterations - 1)) * unit);
    }
    return s;
}

void appendSummaryLine(std::string& out, const NullAccumulators& acc, std::string_view statistic,
                       const StudySummary& s) {
    out += nullModelName(acc.model);
    out += ',';
    appendNumber(out, acc.seed);
    out += ',';
    appendNumber(out, acc.iterations());
    out += ',';
    out += statistic;
    out += ',';
    out += shortestText(s.observed);
    out += ',';
    out += shortestText(s.nullMean);
    out += ',';
    out += shortestText(s.nullSd);
    out += ',';
    out += shortestText(s.pGreater);
    out += ',';
    out += shortestText(s.pLess);
    out += '\n';
}

}  // namespace

StudySummary studySummary(const NullAccumulators& acc) { return summaryOf(acc.study, acc.iterations()); }

std::optional<StudySummary> meanSriSummary(const NullAccumulators& acc) {
    if (!acc.meanSri) return std::nullopt;
    return summaryOf(*acc.meanSri, acc.iterations());
}

// The mean SRI is reported only when the model's choice names it and the file holds its tally; a
// format-1 file under the trajectory null falls back to the coefficient of variation.
StudyTest studyTest(const NullAccumulators& acc) {
    for (const NullModelChoice& choice : nullModelChoices()) {
        if (choice.model != acc.model || choice.studyStatistic != StudyStatistic::MeanSri) continue;
        if (const auto mean = meanSriSummary(acc)) return {StudyStatistic::MeanSri, *mean};
    }
    return {StudyStatistic::CvSri, studySummary(acc)};
}

std::string_view studyStatisticCaption(StudyStatistic statistic) {
    return statistic == StudyStatistic::MeanSri ? "Mean SRI" : "Coefficient of variation of SRI";
}

// The cv_sri line is always written, the mean_sri line only when the accumulators hold it.
std::string nullSummaryText(const NullAccumulators& acc) {
    std::string out = "null,seed,iterations,statistic,observed,null_mean,null_sd,p_greater,p_less\n";
    appendSummaryLine(out, acc, "cv_sri", studySummary(acc));
    if (const auto mean = meanSriSummary(acc)) appendSummaryLine(out, acc, "mean_sri", *mean);
    return out;
}

}  // namespace kelvo::network
