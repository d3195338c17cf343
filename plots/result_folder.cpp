/*
 * Reads one analysis result folder into a ResultData. The IDs come from the counts matrix header
 * and fix every individual's position. The percentage and count matrices are then parsed on two
 * threads, the similarity matrix is checked only by its header, and the herd file fills the
 * templates and herds. Run facts come from the run record when it matches the log, and otherwise
 * from the log. Names start as the IDs and are replaced first by a names file beside the input,
 * then by the node file. Parse errors are ReadErrors naming the file and line.
 */
#include "plots/result_folder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "analysis/input_reader.h"
#include "analysis/run_record.h"
#include "base/csv_records.h"
#include "base/error.h"
#include "base/result_files.h"
#include "network/contact_files.h"
#include "network/network_files.h"
#include "network/permutation_actions.h"

namespace kelvo::plots {

namespace fs = std::filesystem;

namespace {

/// A whole file in memory: mapped from the page cache when it is a regular file, so that
/// hundreds of megabytes of result files cost no copy.
class FileText {
public:
    // The descriptor is closed as soon as the mapping exists, because a mapping stays valid
    // without it. Empty files, non-regular files and failed mappings fall back to reading 64 KiB
    // blocks into mCopy, retrying reads interrupted by a signal.
    explicit FileText(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail(path, errno);
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            mSize = static_cast<std::size_t>(info.st_size);
            // MAP_POPULATE reads the pages in at once instead of on first touch. With PROT_READ
            // and MAP_PRIVATE, nothing is ever written back to the file through the mapping.
            void* mapped = ::mmap(nullptr, mSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (mapped != MAP_FAILED) {
                ::close(fd);
                mMapped = static_cast<const char*>(mapped);
                return;
            }
        }
        char block[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                ::close(fd);
                fail(path, error);
            }
            if (n == 0) break;
            mCopy.append(block, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    ~FileText() {
        if (mMapped != nullptr) ::munmap(const_cast<char*>(mMapped), mSize);
    }
    // Copies are forbidden because the destructor unmaps, and two owners would unmap the same
    // range.
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;

    // The view is valid only while this FileText lives.
    std::string_view text() const { return mMapped != nullptr ? std::string_view(mMapped, mSize) : mCopy; }

private:
    [[noreturn]] static void fail(const fs::path& path, int error) {
        throw ReadError("cannot read " + base::shownPath(path) + ": " + base::systemErrorText(error));
    }
    const char* mMapped = nullptr;
    std::size_t mSize = 0;
    std::string mCopy;
};

/// The lines of a text, ended by CR LF, LF or CR; a last line without an end counts.
class Lines {
public:
    explicit Lines(std::string_view text) : mText(text) {}
    // A CR followed by LF ends a single line, so a, CR, LF, b gives the lines "a" and "b", while
    // a, LF, LF, b gives "a", an empty line and "b". A final line end adds no empty line, because
    // mPos then reaches the end.
    bool next(std::string_view& line) {
        if (mPos >= mText.size()) return false;
        std::size_t end = mPos;
        while (end < mText.size() && mText[end] != '\n' && mText[end] != '\r') ++end;
        line = mText.substr(mPos, end - mPos);
        mPos = end + 1;
        if (end < mText.size() && mText[end] == '\r' && mPos < mText.size() && mText[mPos] == '\n') ++mPos;
        ++mNumber;
        return true;
    }
    // Returns the 1-based number of the line returned last, or 0 before the first.
    std::size_t number() const { return mNumber; }

private:
    std::string_view mText;
    std::size_t mPos = 0;
    std::size_t mNumber = 0;
};

// Only spaces are trimmed; a tab stays and makes a number invalid.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Carries the path for error messages, so every fault names the file and the line.
class FileReader {
public:
    explicit FileReader(fs::path path) : mPath(std::move(path)) {}

    [[noreturn]] void fault(std::size_t line, const std::string& what) const {
        throw ReadError(base::shownPath(mPath) + " line " + std::to_string(line) + ": " + what);
    }

    // The fast path turns "36" into 36 and "0.5" into 5 / 10. Seven characters hold at most
    // 9999999, which is below 2^24, so the integer is exact in a float. Anything else, including
    // signs, spaces or a decimal read as an integer type, goes to from_chars on the trimmed text.
    // from_chars must consume the whole text, and an empty text or leftover characters fault with
    // `what`.
    template <typename Number>
    Number number(std::string_view text, std::size_t line, std::string_view what) const {
        // Most cells are short plain numbers ("0", "36", "12.5"): read them without the
        // general parser. Below 2^24 with at most one decimal, float(whole) / 10 is the
        // correctly rounded value, as the general parser gives.
        if (!text.empty() && text.size() <= 7) {
            std::int32_t whole = 0;
            std::size_t i = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') whole = whole * 10 + (text[i++] - '0');
            if (i == text.size() && i > 0) return static_cast<Number>(whole);
            if constexpr (std::is_floating_point_v<Number>) {
                if (i > 0 && i + 2 == text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') {
                    whole = whole * 10 + (text[i + 1] - '0');
                    return static_cast<Number>(whole) / Number{10};
                }
            }
        }
        text = trimmed(text);
        Number value{};
        const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (status != std::errc() || end != text.data() + text.size() || text.empty()) {
            fault(line, std::string(what) + " " + base::quoteText(text) + " is not a number");
        }
        return value;
    }

    const fs::path& path() const { return mPath; }

private:
    fs::path mPath;
};

/// Reads one of the three matrix files; `store(column, line, cell, lineNumber)` takes each cell.
template <typename Store>
void readMatrixFile(const fs::path& path, std::vector<std::int32_t>& ids, Store store) {
    const FileText file(path);
    const std::string_view text = file.text();
    const FileReader reader(path);
    Lines lines(text);
    std::string_view line;
    // The first line must start with Animal_IDs, and each comma-separated item after it is an ID.
    // A trailing comma gives an empty item, which faults as not a number.
    if (!lines.next(line) || !line.starts_with("Animal_IDs")) {
        reader.fault(1, "expected the header \"Animal_IDs,<ID>,...\"");
    }
    std::vector<std::int32_t> header;
    std::size_t from = line.find(',');
    while (from != std::string_view::npos) {
        const std::size_t to = line.find(',', from + 1);
        header.push_back(reader.number<std::int32_t>(line.substr(from + 1, to - from - 1), 1, "the ID"));
        from = to;
    }
    // The first file read fixes ids, and every later file must list exactly the same IDs in the
    // same order.
    if (ids.empty()) {
        if (header.empty()) reader.fault(1, "no individual in the header");
        ids = header;
    } else if (header != ids) {
        reader.fault(1, "the individuals differ from those of \"Kelvo1.csv\"");
    }
    const std::size_t n = ids.size();
    for (std::size_t row = 0; row < n; ++row) {
        // Each of the n lines must start with the ID of its row, in header order, and hold exactly
        // n cells after it.
        if (!lines.next(line)) reader.fault(lines.number() + 1, "missing: expected a line per individual");
        const std::size_t lineNumber = lines.number();
        std::size_t comma = line.find(',');
        const auto label = reader.number<std::int32_t>(line.substr(0, comma), lineNumber, "the row label");
        if (label != ids[row]) reader.fault(lineNumber, "expected the line of " + std::to_string(ids[row]));
        for (std::size_t column = 0; column < n; ++column) {
            if (comma == std::string_view::npos) {
                reader.fault(lineNumber, "expected " + std::to_string(n) + " cells, found " + std::to_string(column));
            }
            const std::size_t next = line.find(',', comma + 1);
            const std::string_view cell =
                line.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
            // store receives the column, the row, the cell text, the reader for errors, and the
            // line number.
            store(column, row, cell, reader, lineNumber);
            comma = next;
        }
        if (comma != std::string_view::npos) reader.fault(lineNumber, "more than " + std::to_string(n) + " cells");
    }
}

/// The next item of a line of plain items (no quotes), from `from` on.
std::string_view nextItem(std::string_view line, std::size_t& from) {
    // from must be at most the line size; after the last item it moves past the end.
    const std::size_t comma = line.find(',', from);
    const std::string_view item =
        line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    from = comma == std::string_view::npos ? line.size() + 1 : comma + 1;
    return item;
}

/// The IDs of a matrix file's header line.
std::vector<std::int32_t> matrixHeader(const fs::path& path) {
    // Only the first line is read, with any trailing CR dropped, so a large matrix is not loaded
    // just to learn its IDs.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ReadError("cannot read " + base::shownPath(path) + ": " + base::systemErrorText(errno));
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const FileReader reader(path);
    // Unlike readMatrixFile, this requires the comma, so a header without any ID faults here.
    if (!line.starts_with("Animal_IDs,")) reader.fault(1, "expected the header \"Animal_IDs,<ID>,...\"");
    std::vector<std::int32_t> ids;
    std::size_t from = line.find(',');
    while (from != std::string::npos) {
        const std::size_t to = line.find(',', from + 1);
        ids.push_back(reader.number<std::int32_t>(std::string_view(line).substr(from + 1, to - from - 1), 1, "the ID"));
        from = to;
    }
    return ids;
}

void checkMatrixHeader(const fs::path& path, const std::vector<std::int32_t>& ids) {
    const FileText file(path);
    const std::string_view text = file.text();
    std::string expected = "Animal_IDs";
    for (std::int32_t id : ids) expected += "," + std::to_string(id);
    // The header must match the built line character for character, so "Animal_IDs,1, 2" differs
    // from "Animal_IDs,1,2" even though its IDs are equal.
    const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
    if (first != expected) FileReader(path).fault(1, "the individuals differ from those of \"Kelvo1.csv\"");
}

void readHerdFile(const fs::path& path, ResultData& data) {
    const FileText file(path);
    const std::string_view text = file.text();
    const FileReader reader(path);
    Lines lines(text);
    std::string_view line;
    // The first line is skipped whatever it holds, and later blank lines are skipped too.
    lines.next(line);  // the header
    std::vector<bool> seen(data.size(), false);
    std::string_view lastTemplateText;
    while (lines.next(line)) {
        if (line.empty()) continue;
        // Exactly three commas are required, so nextItem always finds the four items.
        if (std::count(line.begin(), line.end(), ',') != 3) {
            reader.fault(lines.number(), "expected 4 items: Yes or No, the template, the individual, the percentage");
        }
        std::size_t from = 0;
        const std::string_view answer = nextItem(line, from);
        const std::string_view templateText = nextItem(line, from);
        if (answer != "Yes" && answer != "No") reader.fault(lines.number(), "expected Yes or No");
        // A template's lines come together: its ID is looked up once, at its first line.
        if (templateText != lastTemplateText) {
            const auto templatePosition =
                data.position(reader.number<std::int32_t>(templateText, lines.number(), "the template ID"));
            if (!templatePosition) reader.fault(lines.number(), "an ID that is not in \"Kelvo1.csv\"");
            // Templates are compared as text, so a template whose lines are interrupted by another
            // template's lines comes back here and faults.
            if (seen[*templatePosition]) {
                reader.fault(lines.number(),
                             "the lines of template " + std::string(templateText) + " are not together");
            }
            seen[*templatePosition] = true;
            // A template opens its herd at its first line even when all its lines say No. herds
            // therefore stays parallel to templates and may hold empty herds.
            data.templates.push_back(*templatePosition);
            data.herds.emplace_back();
            lastTemplateText = templateText;
        }
        // Only Yes lines name a member; for No lines only the answer and the template are checked.
        if (answer != "Yes") continue;
        const std::string_view individualText = nextItem(line, from);
        const std::string_view percentText = nextItem(line, from);
        const auto individual =
            data.position(reader.number<std::int32_t>(individualText, lines.number(), "the individual ID"));
        if (!individual) reader.fault(lines.number(), "an ID that is not in \"Kelvo1.csv\"");
        HerdLine herd;
        herd.member = true;
        herd.templatePosition = data.templates.back();
        herd.individual = *individual;
        herd.percent = reader.number<double>(percentText, lines.number(), "the percentage");
        data.herds.back().push_back(herd.individual);
        data.herdLines.push_back(herd);
    }
}

// Reads the integer at the start of the text and ignores the rest, so "1234 records read" gives
// 1234. Text that does not start with a digit or a minus sign gives nothing.
std::optional<std::int64_t> leadingNumber(std::string_view line) {
    std::int64_t value = 0;
    const auto [end, status] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (status != std::errc() || end == line.data()) return std::nullopt;
    return value;
}

std::string afterSign(std::string_view line) {
    // Without an '=', npos + 1 wraps to 0 and the whole trimmed line is returned.
    const std::size_t sign = line.find('=');
    return std::string(trimmed(line.substr(sign + 1)));
}

RunFacts readRunLog(const fs::path& path) {
    RunFacts facts;
    // A missing log gives empty facts instead of a ReadError from FileText.
    std::ifstream probe(path);
    if (!probe) return facts;
    const FileText file(path);
    const std::string_view text = file.text();
    constexpr std::string_view kStart = "Association routines completed at ";
    // When the log holds several runs, only the last run's block counts. Its first line reads
    // "<completed> using <input path>".
    const std::size_t start = text.rfind(kStart);
    if (start == std::string::npos) return facts;
    Lines lines(std::string_view(text).substr(start));
    std::string_view line;
    lines.next(line);
    line.remove_prefix(kStart.size());
    const std::size_t using_ = line.find(" using ");
    facts.completedText = std::string(line.substr(0, using_));
    if (using_ != std::string_view::npos) facts.inputPath = std::string(line.substr(using_ + 7));
    // Items are read up to the next line of equals signs. Each is matched by its fixed start or
    // end, and a later match overwrites an earlier one.
    while (lines.next(line) && !line.starts_with("=====")) {
        const std::string_view item = trimmed(line);
        if (item.starts_with("Temporal threshold =")) facts.temporalText = afterSign(item);
        if (item.starts_with("Spatial threshold =")) {
            facts.spatialText = afterSign(item);
            facts.spatialThreshold = network::loggedSpatialThreshold(facts.spatialText);
        }
        if (item.starts_with("Time window =")) facts.timeWindowText = afterSign(item);
        if (item.ends_with("records read from input data set")) facts.records = leadingNumber(item);
        if (item.starts_with("Total Templates found:")) {
            facts.templateCount = leadingNumber(trimmed(item.substr(item.find(':') + 1)));
        }
    }
    return facts;
}

/// The facts of the run's record, when the folder has one of the run its log ends with: a
/// version that writes none may have run in the folder since.
RunFacts readRunFacts(const fs::path& folder) {
    // The log is read first as a fallback. The record is used only when it exists and, if the log
    // names a completed run, when both agree on the completion text and the input path.
    RunFacts logged = readRunLog(base::findResultFile(folder, base::kRunLogFile));
    const fs::path recordPath = base::findResultFile(folder, analysis::kRunRecordFile);
    std::error_code error;
    if (!fs::is_regular_file(recordPath, error)) return logged;
    const FileText file(recordPath);
    const analysis::RunRecord record = analysis::parseRunRecord(file.text(), base::shownPath(recordPath));
    if (!logged.completedText.empty() &&
        (record.endedText != logged.completedText || record.inputPath != logged.inputPath)) {
        return logged;
    }
    RunFacts facts;
    facts.fromRecord = true;
    facts.inputPath = record.inputPath;
    facts.inputBytes = record.inputBytes;
    facts.inputSha256 = record.inputSha256;
    facts.completedText = record.endedText;
    // The record's fixes count stands for the records read.
    facts.records = static_cast<std::int64_t>(record.fixes);
    facts.dates = static_cast<std::int64_t>(record.dates);
    facts.templateCount = static_cast<std::int64_t>(record.templates);
    // typed gives the parameter's text as typed, or empty when the parameter is absent or has
    // none. used gives the value the run used, a variant whose type is checked below.
    const auto typed = [&](std::string_view name) {
        const analysis::RecordedParameter* parameter = record.parameter(name);
        return parameter != nullptr && parameter->typed ? *parameter->typed : std::string();
    };
    const auto used = [&](std::string_view name) -> const analysis::RecordedValue* {
        const analysis::RecordedParameter* parameter = record.parameter(name);
        return parameter != nullptr ? &parameter->used : nullptr;
    };
    facts.temporalText = typed("temporal_threshold");
    facts.spatialText = typed("spatial_threshold");
    // Only an integer used value sets the spatial threshold; any other kind leaves it unset.
    if (const auto* spatial = used("spatial_threshold"); spatial != nullptr) {
        if (const auto* value = std::get_if<std::int64_t>(spatial)) {
            facts.spatialThreshold = static_cast<std::int32_t>(*value);
        }
    }
    if (const auto* window = used("time_window"); window != nullptr) {
        if (const auto* text = std::get_if<std::string>(window)) facts.timeWindowText = *text;
    }
    if (const auto* separator = used("decimal_separator"); separator != nullptr) {
        if (const auto* text = std::get_if<std::string>(separator)) facts.decimalSeparator = *text;
    }
    return facts;
}

/// The edge and node files are read line by line: quotes close on their line, and the
/// first line is the header even when it is blank.
constexpr base::CsvOptions kTableCsv{.quotesSpanLines = false, .trimBlanks = false, .skipByteOrderMark = false};

/// The items of a table file's header line.
std::vector<std::string_view> headerItems(std::string_view text, base::CsvRecords& records, const FileReader& reader) {
    std::vector<std::string_view> items;
    // A blank first line gives one empty header item. Every required column then faults as
    // missing, so records is never read past that line.
    if (text.empty()) reader.fault(1, "no header line");
    if (text.front() == '\n' || text.front() == '\r') {
        items.emplace_back();
    } else {
        records.next(items);
    }
    return items;
}

/// Where the columns read from a table file stand in it, found by name in its header.
template <typename Column>
class ColumnPlaces {
public:
    template <std::size_t Count>
    ColumnPlaces(const FileReader& reader, const std::vector<std::string_view>& header, const Column (&read)[Count]) {
        // Each column to be read is looked up by name. The first header item with that name wins,
        // and a missing name faults on the header line. mPlaces is indexed by enum value, so
        // operator[] is valid only for columns in `read`.
        for (Column column : read) {
            const std::string_view name = network::columnName(column);
            const auto found = std::find(header.begin(), header.end(), name);
            if (found == header.end()) reader.fault(1, "no column " + std::string(name));
            const auto k = static_cast<std::size_t>(column);
            if (mPlaces.size() <= k) mPlaces.resize(k + 1);
            mPlaces[k] = static_cast<std::size_t>(found - header.begin());
            // last() lets each row be checked once for enough items before any column is indexed.
            mLast = std::max(mLast, mPlaces[k]);
        }
    }
    std::size_t operator[](Column column) const { return mPlaces[static_cast<std::size_t>(column)]; }
    /// The rightmost of them.
    std::size_t last() const { return mLast; }

private:
    std::vector<std::size_t> mPlaces;
    std::size_t mLast = 0;
};

std::size_t positionOf(const ResultData& data, const FileReader& reader, std::string_view id, std::size_t line) {
    // Maps a file ID to its position in the matrices; an ID that is not in the counts matrix
    // faults.
    const auto position = data.position(reader.number<std::int32_t>(id, line, "the ID"));
    if (!position) reader.fault(line, "the ID " + base::quoteText(id) + " is not in \"Kelvo1.csv\"");
    return *position;
}

/// Reads the edge file; returns the first line whose fix_pairs is not the pair's count in
/// "Kelvo1.csv" (an edge file of another run), or 0.
std::size_t readEdgeFile(const fs::path& path, const ResultData& data, NetworkData& network) {
    using network::EdgeColumn;
    constexpr EdgeColumn kRead[] = {EdgeColumn::Id1,           EdgeColumn::Id2,       EdgeColumn::FixPairs,
                                    EdgeColumn::DatesTogether, EdgeColumn::DatesBoth, EdgeColumn::DatesOnly1,
                                    EdgeColumn::DatesOnly2,    EdgeColumn::Sri,       EdgeColumn::Hwi};
    // The file is read to its end even after a mismatch, and only the first mismatching line is
    // kept.
    std::size_t otherRun = 0;
    const FileText file(path);
    const std::string_view text = file.text();
    const FileReader reader(path);
    base::CsvRecords records(text, kTableCsv);
    const ColumnPlaces<EdgeColumn> c(reader, headerItems(text, records, reader), kRead);
    std::vector<std::string_view> items;
    while (records.next(items)) {
        const std::size_t at = records.line();
        if (items.size() <= c.last()) reader.fault(at, "too few items");
        const auto whole = [&](EdgeColumn column) {
            return reader.number<std::int32_t>(items[c[column]], at, network::columnName(column));
        };
        EdgeRow edge;
        edge.a = positionOf(data, reader, items[c[EdgeColumn::Id1]], at);
        edge.b = positionOf(data, reader, items[c[EdgeColumn::Id2]], at);
        edge.fixPairs = whole(EdgeColumn::FixPairs);
        edge.datesTogether = whole(EdgeColumn::DatesTogether);
        edge.datesBoth = whole(EdgeColumn::DatesBoth);
        edge.datesOnlyA = whole(EdgeColumn::DatesOnly1);
        edge.datesOnlyB = whole(EdgeColumn::DatesOnly2);
        edge.sri = reader.number<double>(items[c[EdgeColumn::Sri]], at, network::columnName(EdgeColumn::Sri));
        edge.hwi = reader.number<double>(items[c[EdgeColumn::Hwi]], at, network::columnName(EdgeColumn::Hwi));
        // fix_pairs is compared with the counts matrix for the same pair, and the first differing
        // line marks the file as coming from another run.
        if (otherRun == 0 && edge.fixPairs != data.count(edge.a, edge.b)) otherRun = at;
        network.edgeIndex.emplace(pairKey(edge.a, edge.b), network.edges.size());
        network.edges.push_back(edge);
    }
    return otherRun;
}

void readNodeFile(const fs::path& path, ResultData& data, NetworkData& network) {
    using network::NodeColumn;
    constexpr NodeColumn kRead[] = {NodeColumn::Id, NodeColumn::Name, NodeColumn::Fixes, NodeColumn::Dates};
    const FileText file(path);
    const std::string_view text = file.text();
    const FileReader reader(path);
    base::CsvRecords records(text, kTableCsv);
    const ColumnPlaces<NodeColumn> c(reader, headerItems(text, records, reader), kRead);
    // Individuals without a line keep 0 fixes and 0 dates, and a listed individual's name replaces
    // any name set before.
    network.fixes.assign(data.size(), 0);
    network.dates.assign(data.size(), 0);
    std::vector<std::string_view> items;
    while (records.next(items)) {
        const std::size_t at = records.line();
        if (items.size() <= c.last()) reader.fault(at, "too few items");
        const auto whole = [&](NodeColumn column) {
            return reader.number<std::int32_t>(items[c[column]], at, network::columnName(column));
        };
        const std::size_t individual = positionOf(data, reader, items[c[NodeColumn::Id]], at);
        data.names[individual] = std::string(items[c[NodeColumn::Name]]);
        network.fixes[individual] = whole(NodeColumn::Fixes);
        network.dates[individual] = whole(NodeColumn::Dates);
    }
    // hasNodes records that a node file was read, even one with no rows.
    network.hasNodes = true;
}

/// Names the individuals from the names file beside the run's input, when there is one;
/// a file that cannot be read leaves the IDs and says why in `namesNote`.
void readNamesBeside(ResultData& data) {
    // Runs only when the run facts give an input path. The names file is the input's stem plus
    // kNamesFileSuffix, in the input's folder.
    if (data.facts.inputPath.empty()) return;
    const fs::path input(data.facts.inputPath);
    const fs::path names = input.parent_path() / (input.stem().string() + std::string(network::kNamesFileSuffix));
    std::error_code ec;
    if (!fs::is_regular_file(names, ec)) return;
    network::NameTable table;
    try {
        table = network::readNamesFile(names);
    } catch (const base::Error& error) {
        data.namesNote = error.what();
        return;
    }
    std::vector<analysis::Individual> individuals(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) individuals[i].id = data.ids[i];
    data.names = network::individualNames(individuals, table);
    data.namesFile = names;
}

fs::path fixedOrGiven(const fs::path& given, const ResultPaths& paths, std::string_view name) {
    // A given path always wins. Otherwise a file beside the results is used only when
    // paths.networkBeside is set and the file is a regular file; an empty path means none.
    if (!given.empty()) return given;
    if (!paths.networkBeside) return {};
    const fs::path& folder = paths.folder;
    const fs::path beside = base::findResultFile(folder, name);
    std::error_code ec;
    return fs::is_regular_file(beside, ec) ? beside : fs::path();
}

}  // namespace

const EdgeRow* NetworkData::edge(std::size_t a, std::size_t b) const {
    const auto found = edgeIndex.find(pairKey(a, b));
    // Returns nullptr when the pair has no row in the edge file.
    return found == edgeIndex.end() ? nullptr : &edges[found->second];
}

std::int64_t ResultData::pairsTogether() const {
    std::int64_t pairs = 0;
    // Counts unordered pairs with a positive count, visiting each pair once with a < b; the cost
    // is quadratic in the number of individuals.
    for (std::size_t b = 1; b < size(); ++b) {
        for (std::size_t a = 0; a < b; ++a) pairs += count(a, b) > 0 ? 1 : 0;
    }
    return pairs;
}

std::optional<std::size_t> ResultData::position(std::int32_t id) const {
    const auto found = positions.find(id);
    if (found == positions.end()) return std::nullopt;
    return found->second;
}

ResultData readResultFolder(const ResultPaths& paths) {
    using base::kResultFiles;
    ResultData data;
    data.folder = paths.folder;
    const auto file = [&](base::ResultIndex which) {
        return base::findResultFile(paths.folder, kResultFiles[static_cast<std::size_t>(which)].name);
    };

    // The counts header is read first, on its own, so positions exist before anything refers to
    // IDs.
    data.ids = matrixHeader(file(base::kCountsFile));
    const std::size_t n = data.size();
    for (std::size_t i = 0; i < n; ++i) data.positions.emplace(data.ids[i], i);
    // The two large matrices are read side by side, each on a thread of its own.
    std::future<void> percents = std::async(std::launch::async, [&] {
        data.percents.assign(n * n, 0.0f);
        readMatrixFile(file(base::kPercentFile), data.ids,
                       [&](std::size_t column, std::size_t row, std::string_view cell, const FileReader& reader,
                           std::size_t line) {
                           data.percents[row * n + column] = reader.number<float>(cell, line, "the percentage");
                       });
    });
    data.counts.assign(n * n, 0);
    readMatrixFile(
        file(base::kCountsFile), data.ids,
        [&](std::size_t column, std::size_t row, std::string_view cell, const FileReader& reader, std::size_t line) {
            data.counts[row * n + column] = reader.number<std::int32_t>(cell, line, "the count");
        });
    percents.get();
    // The similarity patterns are not drawn; the file is only checked to be of the same run.
    checkMatrixHeader(file(base::kSimilarFile), data.ids);
    readHerdFile(file(base::kHerdsFile), data);
    // Run facts must come before the names, because the names need the input path.
    data.facts = readRunFacts(paths.folder);

    data.names.resize(n);
    // Every individual is named by its ID until a names file or the node file says otherwise; the
    // node file is read last, so it wins.
    for (std::size_t i = 0; i < n; ++i) data.names[i] = std::to_string(data.ids[i]);
    readNamesBeside(data);
    const fs::path edges = fixedOrGiven(paths.edges, paths, network::kEdgeFileName);
    const fs::path nodes = fixedOrGiven(paths.nodes, paths, network::kNodeFileName);
    NetworkData network;
    if (!edges.empty()) {
        // An edge file from another run is an error only when its path was given. A file found
        // beside the results is ignored with a note, and the node file is then not read.
        if (const std::size_t otherRun = readEdgeFile(edges, data, network); otherRun != 0) {
            // Files left by an earlier run with the network files on: not these results.
            const std::string cause = base::shownPath(edges) + " line " + std::to_string(otherRun) +
                                      ": fix_pairs differs from \"Kelvo1.csv\", so the file is of another run";
            if (!paths.edges.empty()) throw ReadError(cause);
            data.networkNote = cause;
            return data;
        }
    }
    if (!nodes.empty()) readNodeFile(nodes, data, network);
    // Network data is kept only with an edge file; node data read without one is dropped.
    if (!edges.empty()) data.network = std::move(network);
    return data;
}

std::optional<std::size_t> countInputDates(const fs::path& input) {
    std::error_code ec;
    // No input path, a missing file, or an error in either reading pass gives nothing.
    if (input.empty() || !fs::is_regular_file(input, ec)) return std::nullopt;
    analysis::InputRead read = analysis::readInputFile(input, ".");
    if (read.firstPassError || read.secondPassError) return std::nullopt;
    // Each distinct date is counted once.
    const std::set<std::int32_t> dates(read.table.date.begin(), read.table.date.end());
    return dates.size();
}

std::vector<FileSize> filesLargerThan(const std::filesystem::path& folder, std::uintmax_t limit) {
    std::vector<std::filesystem::path> files;
    // The candidates are every result file plus the network and contact files the folder would
    // hold. A file that is missing or whose size cannot be read is skipped.
    for (const base::ResultFileName& result : base::kResultFiles) files.push_back(folder / result.name);
    const network::NetworkOutputs network = network::networkFilesBeside(folder, {});
    const network::ContactOutputs contacts = network::contactFilesBeside(folder);
    for (const std::filesystem::path* path :
         {&network.edges, &network.nodes, &network.graphml, &contacts.contacts, &contacts.fusions}) {
        files.push_back(*path);
    }
    std::vector<FileSize> large;
    for (const std::filesystem::path& file : files) {
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
        // Only files strictly larger than limit are listed.
        if (!ec && bytes > limit) large.push_back({file, bytes});
    }
    return large;
}

}  // namespace kelvo::plots
