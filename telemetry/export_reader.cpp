/*
 * Reads a CSV telemetry export into ExportData, turning usable rows into fixes with individual and
 * tag indices and counting every other row under a drop reason. readExport builds a single-use
 * ExportReader. Its read() refuses UTF-16 or UTF-32 text, takes the header, settles the format and
 * resolves column positions into a Layout, then passes each record through readRow. readRow keeps
 * fixes, lines and, for projected coordinates, xTexts and yTexts as parallel vectors. isRepeated
 * drops same-time repeats of in-order individuals as rows arrive, and dropLateRepeats settles the
 * rest after the last row.
 */
#include "telemetry/export_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "analysis/name_rule.h"
#include "analysis/number_text.h"
#include "base/csv_records.h"
#include "base/error.h"
#include "telemetry/import_choices.h"
#include "telemetry/import_error.h"
#include "telemetry/message_text.h"

namespace kelvo::telemetry {

namespace {

// Position meaning a column is absent. findColumn returns it, Layout fields start at it, and
// readRow skips the sensor, visible and tag checks when their position holds it.
constexpr std::size_t kMissing = static_cast<std::size_t>(-1);
/// A stop request is heard, and progress told, every 8192 rows: a few milliseconds apart.
constexpr std::size_t kRowsBetweenReports = 0x1fff;

namespace movebank {
// Movebank's own header names, matched by findColumn ignoring ASCII case and the spaces and tabs
// around the header's names.
constexpr std::string_view kTimestamp = "timestamp";
constexpr std::string_view kLongitude = "location-long";
constexpr std::string_view kLatitude = "location-lat";
constexpr std::string_view kIndividual = "individual-local-identifier";
constexpr std::string_view kTag = "tag-local-identifier";
constexpr std::string_view kSensor = "sensor-type";
constexpr std::string_view kVisible = "visible";
}  // namespace movebank

// Strips only spaces and tabs from both ends, so other whitespace such as a carriage return stays.
// An all-blank text becomes empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Case is ignored only for ASCII letters A to Z; every other byte, including those of UTF-8
// letters, must match exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The first column whose trimmed header name matches wins, so a name repeated in the header
// resolves to its leftmost position. The sought name itself is not trimmed.
std::size_t findColumn(const std::vector<std::string>& header, std::string_view name) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (equalIgnoringCase(trimmed(header[i]), name)) return i;
    }
    return kMissing;
}

/// The header's names for a message; past kListedNames of them, the count of the rest.
std::string headerList(const std::vector<std::string>& header) {
    // Each name goes through quoted. With 25 columns the list holds the first 20 and ends ", ...
    // (25 columns in all)".
    constexpr std::size_t kListedNames = 20;
    std::string list;
    for (std::size_t i = 0; i < header.size() && i < kListedNames; ++i) {
        if (!list.empty()) list += ", ";
        list += telemetry::quoted(header[i]);
    }
    if (header.size() > kListedNames) {
        list += ", ... (" + std::to_string(header.size()) + " columns in all)";
    }
    return list;
}

/// A name for the text's encoding when it starts as UTF-16 or UTF-32 text does: with a
/// byte order mark, or with zero bytes between the letters of its first line.
std::optional<std::string_view> wideEncoding(std::string_view text) {
    // The four-byte marks are tested first because text starting with the first of them also
    // starts with a two-byte mark tested below, and would otherwise be named UTF-16.
    if (text.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
        text.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        return "UTF-32";
    }
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return "UTF-16";
    // Without a newline, find gives npos, so the min caps the scanned span at 4096 bytes; any zero
    // byte in that span is taken as UTF-16.
    const std::string_view firstLine = text.substr(0, std::min(text.find('\n'), std::size_t{4096}));
    if (firstLine.find('\0') != std::string_view::npos) return "UTF-16";
    return std::nullopt;
}

// A transparent hash, paired with std::equal_to<> in NameIndex, lets find take a string_view
// without building a std::string; emplace still copies a new name once.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

/// Indices of names in order of first appearance, looked up without copying the name.
using NameIndex = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;

/// The columns of one export, by position.
struct Layout {
    // Header positions, kMissing when absent. first and second hold longitude and latitude, or X
    // and Y when projected is set; tag, sensor and visible are looked up only for Movebank
    // exports.
    std::size_t id = kMissing;
    std::size_t time = kMissing;
    std::size_t first = kMissing;
    std::size_t second = kMissing;
    std::size_t tag = kMissing;
    std::size_t sensor = kMissing;
    std::size_t visible = kMissing;
    bool projected = false;
};

// Single-use: read() moves mData out, and mText and mOptions refer to the caller's text and
// options, which must outlive the reader as they do inside readExport.
class ExportReader {
public:
    ExportReader(std::string_view text, const ReadOptions& options) : mText(text), mRecords(text), mOptions(options) {}

    ExportData read() {
        // Checked before the header is read, so wide text fails with its encoding named rather
        // than on its header or rows.
        if (auto encoding = wideEncoding(mText)) {
            failImport(source() + " is " + std::string(*encoding) +
                       " text, not UTF-8: save it again as UTF-8 (in a spreadsheet: CSV UTF-8) and import that");
        }
        // A text with no record at all, not even a header line, fails here.
        if (!mRecords.next(mData.header)) failImport(source() + " is empty: a header line is expected");
        // An explicit format in the options wins; only without one does detectFormat look at the
        // header. The format must be set before layout(), whose fallback names depend on it.
        mData.format = mOptions.format.value_or(detectFormat(mData.header));
        mLayout = layout();
        mData.projected = mLayout.projected;
        // A capacity guess of one fix per 64 remaining bytes: 6.4 MB after the header reserves
        // 100000 entries, and more rows just grow the vectors.
        mData.fixes.reserve(mRecords.remainingBytes() / 64);
        mData.lines.reserve(mRecords.remainingBytes() / 64);
        // One vector reused for every record; readRow copies what it keeps into strings rather
        // than storing these views.
        std::vector<std::string_view> items;
        while (mRecords.next(items)) {
            ++mData.rowsRead;
            readRow(items);
            // rowsRead is incremented first, so the check never fires before a row. Between
            // checks, a stop request waits at most 8191 rows.
            if ((mData.rowsRead & kRowsBetweenReports) == 0) {
                stopIfAsked(mOptions.stop);
                if (mOptions.progress) mOptions.progress(mRecords.fractionRead());
            }
        }
        // Runs after the last row, because repeats of an out-of-order individual can only be
        // settled once all its fixes are known.
        dropLateRepeats();
        if (mOptions.progress) mOptions.progress(1.0);
        return std::move(mData);
    }

private:
    std::string source() const { return sourceName(mOptions.source); }

    // Resolves one column from the name in the options, else the format's fallback. An empty
    // result under Movebank can only be X or Y with just one of them named, hence the
    // projected-columns message. A name absent from the header fails and lists the header.
    std::size_t column(ImportSetting setting, std::string_view fallback) {
        // The member pointer from the settings table picks the field, e.g. IdColumn reads
        // mOptions.columns.id.
        const std::string& given = mOptions.columns.*columnSetting(setting).member;
        std::string_view name = given.empty() ? fallback : std::string_view(given);
        if (name.empty() && mData.format == ExportFormat::Movebank) {
            failSetting(ImportSetting::ProjectedColumns, "projected coordinates need both ", "an X and a Y column");
        }
        if (name.empty()) {
            failSetting(setting, "the columns of " + source() + " are not a Movebank export's: ",
                        "name the column of " + std::string(columnSetting(setting).holds),
                        " (the header has " + headerList(mData.header) + ")");
        }
        std::size_t index = findColumn(mData.header, name);
        if (index == kMissing) {
            failImport(source() + " has no column " + telemetry::quoted(name) + "; the header has " +
                       headerList(mData.header));
        }
        return index;
    }

    // Whether X or Y is named decides projected in either format, and then both must resolve. id
    // is resolved before time, so a missing id column is reported first.
    Layout layout() {
        const ColumnNames& names = mOptions.columns;
        const bool movebankFormat = mData.format == ExportFormat::Movebank;
        const auto fallback = [&](std::string_view name) { return movebankFormat ? name : std::string_view(); };
        Layout l;
        l.id = column(ImportSetting::IdColumn, fallback(movebank::kIndividual));
        l.time = column(ImportSetting::TimeColumn, fallback(movebank::kTimestamp));
        l.projected = !names.x.empty() || !names.y.empty();
        if (l.projected) {
            l.first = column(ImportSetting::XColumn, "");
            l.second = column(ImportSetting::YColumn, "");
        } else {
            l.first = column(ImportSetting::LongitudeColumn, fallback(movebank::kLongitude));
            l.second = column(ImportSetting::LatitudeColumn, fallback(movebank::kLatitude));
        }
        // Optional Movebank columns: absent ones stay kMissing and turn their filters off instead
        // of failing.
        if (movebankFormat) {
            l.tag = findColumn(mData.header, movebank::kTag);
            l.sensor = findColumn(mData.header, movebank::kSensor);
            l.visible = findColumn(mData.header, movebank::kVisible);
        }
        return l;
    }

    // Counts a dropped row under its reason. Only the first row of each reason records its line
    // and fault, so later rows keep that first example.
    void drop(DropReason reason, std::string fault = {}) {
        DropCount& count = mData.drops[static_cast<std::size_t>(reason)];
        if (count.rows++ == 0) {
            count.firstLine = mRecords.line();
            count.firstFault = std::move(fault);
        }
    }

    /// A row that cannot be read: the end of the import, or a count with skipBadRows.
    void unreadable(const std::string& fault) {
        // The location text is built once, so the same words end the import or become the
        // Unreadable count's firstFault under skipBadRows.
        std::string where = source() + ", line " + std::to_string(mRecords.line()) + ", " + fault;
        if (!mOptions.skipBadRows) failImport(where);
        drop(DropReason::Unreadable, where);
    }

    // Names a column by its trimmed header name in messages, e.g. column "timestamp".
    std::string columnText(std::size_t index) const {
        return "column " + telemetry::quoted(trimmed(mData.header[index]));
    }

    /// A coordinate; none after the row was counted as dropped or unreadable.
    std::optional<double> coordinate(const std::vector<std::string_view>& items, std::size_t index, double limit) {
        // Checks run in order: a blank cell gives NoLocation, an unparsable one makes the row
        // unreadable, a value beyond limit gives OutOfRange, and projected text a study file
        // cannot hold makes it unreadable.
        std::string_view text = trimmed(items[index]);
        if (text.empty()) {
            drop(DropReason::NoLocation);
            return std::nullopt;
        }
        double value = 0;
        // from_chars must consume the whole trimmed text: "12.5x" stops early and is unreadable, a
        // leading plus sign is refused, and "inf" or "nan" parse but fail isfinite.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
            unreadable(columnText(index) + ": cannot read " + telemetry::quoted(items[index]) + " as a number");
            return std::nullopt;
        }
        // In degrees the limit is 180 for the first coordinate and 90 for the second, so longitude
        // -180.5 or latitude 90.1 is dropped while exactly 180 is kept. Projected input uses the
        // largest double, which no finite value exceeds.
        if (std::abs(value) > limit) {
            drop(DropReason::OutOfRange);
            return std::nullopt;
        }
        // Projected X and Y go into the study as they are given: the run must read them.
        if (mLayout.projected && analysis::roundDecimalText(text, ".").status != analysis::NumberStatus::Ok) {
            unreadable(columnText(index) + ": " + telemetry::quoted(items[index]) +
                       " is no number a study file holds: metres as a decimal number without exponent, from "
                       "-2147483648 to 2147483647");
            return std::nullopt;
        }
        return value;
    }

    // Returns a name's index, adding it to both the map and the list when new. Indices run 0, 1, 2
    // in order of first appearance, and list[index] is the name.
    std::uint32_t indexOf(NameIndex& indices, std::vector<std::string>& list, std::string_view name) {
        if (auto found = indices.find(name); found != indices.end()) return found->second;
        auto index = static_cast<std::uint32_t>(list.size());
        indices.emplace(std::string(name), index);
        list.emplace_back(name);
        return index;
    }

    /// Whether the individual has a fix of this time already. Most exports list each
    /// individual's fixes in time order, so a later time than its latest is new. The fixes
    /// of an individual out of order are all kept here and their repeats found once the
    /// whole export is read (dropLateRepeats).
    bool isRepeated(std::uint32_t individual, base::Instant time) {
        // indexOf hands out indices in first-appearance order and isRepeated runs right after each
        // call, so a new individual's index equals mLatest.size(); one push keeps both vectors in
        // step.
        if (individual == mLatest.size()) {
            mLatest.push_back(base::Instant::min());
            mUnordered.push_back(false);
        }
        // Once an individual is unordered, every later fix is kept here and left for
        // dropLateRepeats.
        if (mUnordered[individual]) return false;
        if (time > mLatest[individual]) {
            mLatest[individual] = time;
            return false;
        }
        // Times 10, 20, 20 drop the third row here, while 10, 20, 15 marks the individual
        // unordered at 15 instead. Repeats dropped before that stay dropped.
        if (time == mLatest[individual]) return true;
        mUnordered[individual] = true;
        mAnyUnordered = true;
        return false;
    }

    /// Drops the fixes of individuals out of time order that repeat an earlier row's
    /// individual and time, as if each had been dropped when it was read: one sort of
    /// those fixes by individual, time and row. The tags are numbered again in order of
    /// their first kept fix.
    void dropLateRepeats() {
        // When every individual stayed in time order, all repeats were already dropped during
        // reading.
        if (!mAnyUnordered) return;
        std::vector<ExportFix>& fixes = mData.fixes;
        std::vector<std::uint32_t> order;
        for (std::size_t i = 0; i < fixes.size(); ++i) {
            if (mUnordered[fixes[i].individual]) order.push_back(static_cast<std::uint32_t>(i));
        }
        // Breaking ties by position puts each group of equal individual and time together with its
        // earliest row first, so only the later rows of a group are marked.
        std::sort(order.begin(), order.end(), [&fixes](std::uint32_t a, std::uint32_t b) {
            if (fixes[a].individual != fixes[b].individual) return fixes[a].individual < fixes[b].individual;
            if (fixes[a].time != fixes[b].time) return fixes[a].time < fixes[b].time;
            return a < b;
        });
        // A stop request is heard once more after the sort, before the fixes are rewritten.
        stopIfAsked(mOptions.stop);
        std::vector<bool> repeated(fixes.size(), false);
        std::size_t count = 0;
        for (std::size_t k = 1; k < order.size(); ++k) {
            const ExportFix& before = fixes[order[k - 1]];
            const ExportFix& fix = fixes[order[k]];
            if (fix.individual == before.individual && fix.time == before.time) {
                repeated[order[k]] = true;
                ++count;
            }
        }
        // With no repeats found, fixes, lines and tags stay as they are.
        if (count == 0) return;
        std::size_t kept = 0;
        // Compacts in place, keeping row order. lines, and for projected input xTexts and yTexts,
        // move with their fix so the parallel vectors stay aligned.
        for (std::size_t i = 0; i < fixes.size(); ++i) {
            if (repeated[i]) {
                DropCount& drops = mData.drops[static_cast<std::size_t>(DropReason::Repeated)];
                // Repeats found here can sit on earlier lines than those dropped during reading,
                // so firstLine takes the smallest line rather than that of the first row counted.
                if (drops.rows++ == 0 || mData.lines[i] < drops.firstLine) drops.firstLine = mData.lines[i];
                continue;
            }
            fixes[kept] = fixes[i];
            mData.lines[kept] = mData.lines[i];
            if (mLayout.projected) {
                mData.xTexts[kept] = std::move(mData.xTexts[i]);
                mData.yTexts[kept] = std::move(mData.yTexts[i]);
            }
            ++kept;
        }
        fixes.resize(kept);
        mData.lines.resize(kept);
        if (mLayout.projected) {
            mData.xTexts.resize(kept);
            mData.yTexts.resize(kept);
        }
        // Rows dropped here may have added tags that no kept fix uses. Tags are renumbered by
        // first use among kept fixes and unused ones are left out, e.g. tags A, B, C with B only
        // on dropped rows become A, C.
        std::vector<std::uint32_t> renumbered(mData.tags.size(), kNoTag);
        std::vector<std::string> tags;
        for (ExportFix& fix : fixes) {
            if (fix.tag == kNoTag) continue;
            if (renumbered[fix.tag] == kNoTag) {
                renumbered[fix.tag] = static_cast<std::uint32_t>(tags.size());
                tags.push_back(std::move(mData.tags[fix.tag]));
            }
            fix.tag = renumbered[fix.tag];
        }
        mData.tags = std::move(tags);
    }

    // Checks run in a fixed order and the first one that applies decides the row's only reason,
    // e.g. a non-GPS row with a bad name counts as NotGps, not unreadable. A kept row is counted
    // under no reason.
    void readRow(const std::vector<std::string_view>& items) {
        if (mRecords.unclosedQuote()) {
            unreadable("a double quote is never closed");
            return;
        }
        // The field count must equal the header's exactly: a 5-column header with a 6-field row is
        // unreadable. Passing this check also keeps every Layout index within items.
        if (items.size() != mData.header.size()) {
            unreadable("expected " + std::to_string(mData.header.size()) + " fields as in the header, got " +
                       std::to_string(items.size()));
            return;
        }
        // Only a sensor value of gps, in any ASCII case, passes; an empty sensor cell is dropped
        // too.
        if (mLayout.sensor != kMissing && !equalIgnoringCase(trimmed(items[mLayout.sensor]), "gps")) {
            drop(DropReason::NotGps);
            return;
        }
        // Only a visible value of false, in any case, drops the row; empty or other values keep
        // it.
        if (mLayout.visible != kMissing && equalIgnoringCase(trimmed(items[mLayout.visible]), "false")) {
            drop(DropReason::Invisible);
            return;
        }
        std::string_view name = items[mLayout.id];
        // A name of only spaces and tabs counts as missing.
        if (trimmed(name).empty()) {
            unreadable(columnText(mLayout.id) + ": no individual");
            return;
        }
        // The names file the import writes is read by the run under the one rule for names;
        // a tab, which that rule lets be, is refused here as before.
        const analysis::NameFault nameRule = analysis::nameFault(name);
        if (nameRule == analysis::NameFault::NotUtf8 || name.find('\t') != std::string_view::npos) {
            unreadable(columnText(mLayout.id) + ": the name " + telemetry::quoted(name) +
                       " is not UTF-8 text without control characters");
            return;
        }
        if (nameRule == analysis::NameFault::Control) {
            unreadable(columnText(mLayout.id) + ": the name " + telemetry::quoted(name) +
                       " holds a control character or a noncharacter, which a names file cannot hold");
            return;
        }
        auto time = base::parseTimestamp(items[mLayout.time]);
        if (!time) {
            unreadable(columnText(mLayout.time) + ": cannot read " + telemetry::quoted(items[mLayout.time]) +
                       " as a time (yyyy-MM-dd HH:mm:ss.SSS or ISO 8601 yyyy-MM-ddTHH:mm:ssZ)");
            return;
        }
        constexpr double kNoLimit = std::numeric_limits<double>::max();
        // The second coordinate is read only after the first succeeds, so a row blank in both is
        // counted once, under NoLocation.
        auto first = coordinate(items, mLayout.first, mLayout.projected ? kNoLimit : 180.0);
        if (!first) return;
        auto second = coordinate(items, mLayout.second, mLayout.projected ? kNoLimit : 90.0);
        if (!second) return;
        // An individual is registered only once its row has a valid time and location, so names
        // seen only on rows dropped earlier never enter individuals.
        std::uint32_t individual = indexOf(mIndividuals, mData.individuals, name);
        if (isRepeated(individual, *time)) {
            drop(DropReason::Repeated);
            return;
        }
        std::uint32_t tag = kNoTag;
        // The tag is looked up after the repeat check, so a repeat dropped here adds no tag;
        // repeats that dropLateRepeats finds can, hence its renumbering. A blank tag cell leaves
        // kNoTag.
        if (mLayout.tag != kMissing && !trimmed(items[mLayout.tag]).empty()) {
            const std::string_view tagText = trimmed(items[mLayout.tag]);
            switch (analysis::nameFault(tagText)) {
                case analysis::NameFault::None: break;
                case analysis::NameFault::NotUtf8:
                    unreadable(columnText(mLayout.tag) + ": the tag " + telemetry::quoted(tagText) +
                               " is not UTF-8 text");
                    return;
                case analysis::NameFault::Control:
                    unreadable(columnText(mLayout.tag) + ": the tag " + telemetry::quoted(tagText) +
                               " holds a control character or a noncharacter, which a names file cannot hold");
                    return;
            }
            tag = indexOf(mTags, mData.tags, tagText);
        }
        mData.fixes.push_back({individual, tag, *time, *first, *second});
        // Any line beyond kLastLine is stored as kLastLine so it fits the 32-bit vector.
        mData.lines.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(mRecords.line(), kLastLine)));
        if (mLayout.projected) {
            // Projected X and Y keep their trimmed text, so "100.50" reaches the study as written
            // rather than as its double.
            mData.xTexts.emplace_back(trimmed(items[mLayout.first]));
            mData.yTexts.emplace_back(trimmed(items[mLayout.second]));
        }
    }

    std::string_view mText;
    base::CsvRecords mRecords;
    const ReadOptions& mOptions;
    ExportData mData;
    Layout mLayout;
    NameIndex mIndividuals;
    NameIndex mTags;
    // mLatest[i] is individual i's latest time so far, starting at Instant::min so that any first
    // time is new. Once set, mUnordered[i] is never cleared.
    std::vector<base::Instant> mLatest;  // per individual
    std::vector<bool> mUnordered;        // whether its fixes came out of time order
    // Lets dropLateRepeats return at once when no individual went out of order.
    bool mAnyUnordered = false;
};

}  // namespace

// kStandardInput is shown as standard input; any other path goes through shownText and is wrapped
// in double quotes.
std::string sourceName(std::string_view source) {
    if (source == kStandardInput) return "standard input";
    return "\"" + base::shownText(source) + "\"";
}

// Takes the report name from the format's entry in the choices table.
std::string_view formatName(ExportFormat format) { return exportFormatChoice(format).reportName; }

std::string_view dropReasonText(DropReason reason) {
    switch (reason) {
        case DropReason::NotGps: return "not GPS";
        case DropReason::Invisible: return "marked invisible";
        case DropReason::NoLocation: return "no location";
        case DropReason::OutOfRange: return "location out of range";
        case DropReason::Repeated: return "repeated individual and timestamp";
        case DropReason::Unreadable: return "unreadable";
        case DropReason::Count: break;
    }
    return "";
}

ExportFormat detectFormat(const std::vector<std::string>& header) {
    // One of Movebank's own names is enough, so that a Movebank export missing a column
    // is told which one.
    for (auto name : {movebank::kLongitude, movebank::kLatitude, movebank::kIndividual}) {
        if (findColumn(header, name) != kMissing) return ExportFormat::Movebank;
    }
    return ExportFormat::Columns;
}

// Each call builds a fresh reader, so no state carries from one import to the next.
ExportData readExport(std::string_view text, const ReadOptions& options) { return ExportReader(text, options).read(); }

}  // namespace kelvo::telemetry
