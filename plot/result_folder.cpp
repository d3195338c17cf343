/*
 * Loads one run's result folder into a ResultData: three square matrix files keyed by individual
 * ID, a herd file, an optional run log, and optional network edge and node files. readResultFolder
 * sets the order of reading. The counts matrix fixes the list of IDs and their positions, and
 * every later file is checked against that list and indexed by it. Each reader takes the whole
 * file as text, splits it with Lines and csvItems, and parses numbers through a FileReader, whose
 * fault throws ReadError naming the file and line. countInputDates stands apart and counts the
 * distinct dates of an input data set.
 */
#include "result_folder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>

#include "error.h"
#include "input_reader.h"
#include "network_files.h"
#include "result_files.h"

namespace plot {

namespace fs = std::filesystem;

namespace {

// Wraps the path's shown text in double quotes for use in error messages.
std::string shownPath(const fs::path& path) { return "\"" + analysis::shownText(path.string()) + "\""; }

// Binary mode keeps CR bytes, which Lines then treats as line ends; errno is read right after the
// failed open or read, so the message gives the system's reason.
std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ReadError("cannot read " + shownPath(path) + ": " + analysis::systemErrorText(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ReadError("cannot read " + shownPath(path) + ": " + analysis::systemErrorText(errno));
    return text;
}

/// The lines of a text, ended by CR LF, LF or CR; a last line without an end counts.
class Lines {
public:
    explicit Lines(std::string_view text) : mText(text) {}
    // Looks for the next CR or LF from mPos, and a CR followed directly by LF counts as one end,
    // so "a\r\n\nb" gives "a", "" and "b". Text that ends in a line end gives no extra empty line,
    // and empty text gives none. mNumber counts the lines handed out, so number() is the 1-based
    // number of the last one.
    bool next(std::string_view& line) {
        if (mPos >= mText.size()) return false;
        const std::size_t end = mText.find_first_of("\r\n", mPos);
        if (end == std::string_view::npos) {
            line = mText.substr(mPos);
            mPos = mText.size();
        } else {
            line = mText.substr(mPos, end - mPos);
            mPos = end + 1;
            if (mText[end] == '\r' && mPos < mText.size() && mText[mPos] == '\n') ++mPos;
        }
        ++mNumber;
        return true;
    }
    std::size_t number() const { return mNumber; }

private:
    std::string_view mText;
    std::size_t mPos = 0;
    std::size_t mNumber = 0;
};

// Only spaces are removed; tabs and other whitespace stay.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

/// The items of a CSV line; items in double quotes may hold commas and doubled quotes.
std::vector<std::string> csvItems(std::string_view line) {
    // Starts with one empty item, so an empty line gives one empty item and n commas outside
    // quotes give n + 1 items.
    std::vector<std::string> items(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes, a doubled quote adds one quote, so "x""y" gives x"y. A lone quote
            // ends the quoted part, and more text may follow it in the same item.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                items.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                items.back() += c;
            }
        } else if (c == '"') {
            // A quote anywhere outside quotes opens a quoted part; one that is never closed takes
            // the rest of the line, commas included.
            quoted = true;
        } else if (c == ',') {
            items.emplace_back();
        } else {
            items.back() += c;
        }
    }
    return items;
}

// Ties one file's path to line-numbered errors and to number parsing for that file's reader.
class FileReader {
public:
    explicit FileReader(fs::path path) : mPath(std::move(path)) {}

    // Always throws, so callers use it as the end of a branch.
    [[noreturn]] void fault(std::size_t line, const std::string& what) const {
        throw ReadError(shownPath(mPath) + " line " + std::to_string(line) + ": " + what);
    }

    template <typename Number>
    Number number(std::string_view text, std::size_t line, const char* what) const {
        // from_chars must use up the whole trimmed text, so "12x", "" and out-of-range values all
        // fault. from_chars also takes no leading '+' and ignores the locale.
        text = trimmed(text);
        Number value{};
        const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (status != std::errc() || end != text.data() + text.size() || text.empty()) {
            fault(line, std::string(what) + " " + analysis::quoteText(text) + " is not a number");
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
    const std::string text = readWholeFile(path);
    const FileReader reader(path);
    Lines lines(text);
    std::string_view line;
    // The first line must start with Animal_IDs, and each item after a comma in it is parsed in
    // order as an ID.
    if (!lines.next(line) || !line.starts_with("Animal_IDs")) {
        reader.fault(1, "expected the header \"Animal_IDs,<ID>,...\"");
    }
    std::vector<std::int32_t> header;
    std::size_t from = line.find(',');
    while (from != std::string_view::npos) {
        // When no comma follows, to is npos and the substr length wraps to the rest of the line,
        // so the last ID runs to the end.
        const std::size_t to = line.find(',', from + 1);
        header.push_back(reader.number<std::int32_t>(line.substr(from + 1, to - from - 1), 1, "the ID"));
        from = to;
    }
    // The first matrix read sets ids; each later one must carry the same IDs in the same order.
    if (ids.empty()) {
        if (header.empty()) reader.fault(1, "no individual in the header");
        ids = header;
    } else if (header != ids) {
        reader.fault(1, "the individuals differ from those of \"Kelvo1.csv\"");
    }
    const std::size_t n = ids.size();
    // Exactly n lines follow, and line i must be labelled ids[i]. After the label each line needs
    // exactly n cells, each handed to store with its column, row and line number. Any lines after
    // the nth are not read.
    for (std::size_t row = 0; row < n; ++row) {
        if (!lines.next(line)) reader.fault(lines.number() + 1, "missing: expected a line per individual");
        const std::size_t lineNumber = lines.number();
        std::size_t comma = line.find(',');
        const auto label = reader.number<std::int32_t>(line.substr(0, comma), lineNumber, "the row label");
        if (label != ids[row]) reader.fault(lineNumber, "expected the line of " + std::to_string(ids[row]));
        for (std::size_t column = 0; column < n; ++column) {
            if (comma == std::string_view::npos) {
                reader.fault(lineNumber, "expected " + std::to_string(n) + " cells, found " + std::to_string(column));
            }
            // The cell runs from just after this comma to the next comma, or to the end of the
            // line.
            const std::size_t next = line.find(',', comma + 1);
            const std::string_view cell =
                line.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
            store(column, row, cell, reader, lineNumber);
            comma = next;
        }
        // After n cells, comma is still set only when a further comma remains.
        if (comma != std::string_view::npos) reader.fault(lineNumber, "more than " + std::to_string(n) + " cells");
    }
}

void readHerdFile(const fs::path& path, ResultData& data) {
    const std::string text = readWholeFile(path);
    const FileReader reader(path);
    Lines lines(text);
    std::string_view line;
    // The header line is skipped unchecked, and blank lines below it are skipped as well.
    lines.next(line);  // the header
    while (lines.next(line)) {
        if (line.empty()) continue;
        const std::vector<std::string> items = csvItems(line);
        if (items.size() != 4) reader.fault(lines.number(), "expected 4 items, found " + std::to_string(items.size()));
        HerdLine herd;
        // Each line holds Yes/No membership, a template ID, an individual ID and a percentage, and
        // both IDs must map to known positions.
        if (items[0] != "Yes" && items[0] != "No") reader.fault(lines.number(), "expected Yes or No");
        herd.member = items[0] == "Yes";
        const auto templateId = reader.number<std::int32_t>(items[1], lines.number(), "the template ID");
        const auto individualId = reader.number<std::int32_t>(items[2], lines.number(), "the individual ID");
        herd.percent = reader.number<double>(items[3], lines.number(), "the percentage");
        const auto templatePosition = data.position(templateId);
        const auto individual = data.position(individualId);
        if (!templatePosition || !individual) {
            reader.fault(lines.number(), "an ID that is not in \"Kelvo1.csv\"");
        }
        herd.templatePosition = *templatePosition;
        herd.individual = *individual;
        // The lines of one template must be consecutive. Each new template position opens an entry
        // in templates and a parallel empty herd in herds, and a template seen earlier but not on
        // the previous line faults. Only Yes lines join the herd, while herdLines keeps every
        // line.
        if (data.templates.empty() || data.templates.back() != herd.templatePosition) {
            if (std::find(data.templates.begin(), data.templates.end(), herd.templatePosition) !=
                data.templates.end()) {
                reader.fault(lines.number(), "the lines of template " + items[1] + " are not together");
            }
            data.templates.push_back(herd.templatePosition);
            data.herds.emplace_back();
        }
        if (herd.member) data.herds.back().push_back(herd.individual);
        data.herdLines.push_back(herd);
    }
}

// Reads an integer at the start and ignores whatever follows, so "1234 records read ..." gives
// 1234; a line with no leading digits gives nullopt.
std::optional<std::int64_t> leadingNumber(std::string_view line) {
    std::int64_t value = 0;
    const auto [end, status] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (status != std::errc() || end == line.data()) return std::nullopt;
    return value;
}

// Returns the trimmed text after the first '='; the callers only pass lines that hold one.
std::string afterSign(std::string_view line) {
    const std::size_t sign = line.find('=');
    return std::string(trimmed(line.substr(sign + 1)));
}

RunFacts readRunLog(const fs::path& path) {
    RunFacts facts;
    std::ifstream probe(path);
    // A missing or unopenable log is not an error: the facts stay empty.
    if (!probe) return facts;
    const std::string text = readWholeFile(path);
    constexpr std::string_view kStart = "Association routines completed at ";
    // rfind takes the last completion block, so the latest run in an appended log wins.
    const std::size_t start = text.rfind(kStart);
    if (start == std::string::npos) return facts;
    Lines lines(std::string_view(text).substr(start));
    std::string_view line;
    lines.next(line);
    line.remove_prefix(kStart.size());
    // The first line reads "<completed> using <input>", and 7 is the length of " using ". Without
    // " using ", all the rest is the completed text and inputPath stays empty.
    const std::size_t using_ = line.find(" using ");
    facts.completedText = std::string(line.substr(0, using_));
    if (using_ != std::string_view::npos) facts.inputPath = std::string(line.substr(using_ + 7));
    // Facts are gathered from the lines of that block up to a line starting with "=====" or the
    // end of the text. A fact met twice keeps its last value.
    while (lines.next(line) && !line.starts_with("=====")) {
        const std::string_view item = trimmed(line);
        if (item.starts_with("Temporal threshold =")) facts.temporalText = afterSign(item);
        if (item.starts_with("Spatial threshold =")) facts.spatialText = afterSign(item);
        if (item.ends_with("records read from input data set")) facts.records = leadingNumber(item);
        if (item.starts_with("Total Templates found:")) {
            facts.templateCount = leadingNumber(trimmed(item.substr(item.find(':') + 1)));
        }
    }
    return facts;
}

std::vector<std::size_t> columnsOf(const FileReader& reader, std::string_view header,
                                   std::initializer_list<std::string_view> names) {
    const std::vector<std::string> items = csvItems(header);
    std::vector<std::size_t> columns;
    for (std::string_view name : names) {
        const auto found = std::find(items.begin(), items.end(), name);
        if (found == items.end()) reader.fault(1, "no column " + std::string(name));
        columns.push_back(static_cast<std::size_t>(found - items.begin()));
    }
    return columns;
}

// Parses an ID and maps it to its list position, faulting when it is not among the matrix IDs.
std::size_t positionOf(const ResultData& data, const FileReader& reader, const std::string& id, std::size_t line) {
    const auto position = data.position(reader.number<std::int32_t>(id, line, "the ID"));
    if (!position) reader.fault(line, "the ID " + analysis::quoteText(id) + " is not in \"Kelvo1.csv\"");
    return *position;
}

void readEdgeFile(const fs::path& path, const ResultData& data, NetworkData& network) {
    const std::string text = readWholeFile(path);
    const FileReader reader(path);
    Lines lines(text);
    std::string_view line;
    if (!lines.next(line)) reader.fault(1, "no header line");
    const auto c = columnsOf(
        reader, line,
        {"ID1", "ID2", "fix_pairs", "dates_together", "dates_both", "dates_only1", "dates_only2", "sri", "hwi"});
    while (lines.next(line)) {
        if (line.empty()) continue;
        const std::vector<std::string> items = csvItems(line);
        const std::size_t at = lines.number();
        // A line must reach the rightmost column needed; items beyond it are ignored.
        if (items.size() <= *std::max_element(c.begin(), c.end())) reader.fault(at, "too few items");
        EdgeRow edge;
        edge.a = positionOf(data, reader, items[c[0]], at);
        edge.b = positionOf(data, reader, items[c[1]], at);
        edge.fixPairs = reader.number<std::int32_t>(items[c[2]], at, "fix_pairs");
        edge.datesTogether = reader.number<std::int32_t>(items[c[3]], at, "dates_together");
        edge.datesBoth = reader.number<std::int32_t>(items[c[4]], at, "dates_both");
        edge.datesOnlyA = reader.number<std::int32_t>(items[c[5]], at, "dates_only1");
        edge.datesOnlyB = reader.number<std::int32_t>(items[c[6]], at, "dates_only2");
        edge.sri = reader.number<double>(items[c[7]], at, "sri");
        edge.hwi = reader.number<double>(items[c[8]], at, "hwi");
        network.edgeIndex.emplace(pairKey(edge.a, edge.b), network.edges.size());
        network.edges.push_back(edge);
    }
}

void readNodeFile(const fs::path& path, ResultData& data, NetworkData& network) {
    const std::string text = readWholeFile(path);
    const FileReader reader(path);
    Lines lines(text);
    std::string_view line;
    if (!lines.next(line)) reader.fault(1, "no header line");
    const auto c = columnsOf(reader, line, {"ID", "name", "fixes", "dates"});
    // fixes and dates start at zero for every individual, so individuals without a node line keep
    // 0.
    network.fixes.assign(data.size(), 0);
    network.dates.assign(data.size(), 0);
    while (lines.next(line)) {
        if (line.empty()) continue;
        const std::vector<std::string> items = csvItems(line);
        const std::size_t at = lines.number();
        if (items.size() <= *std::max_element(c.begin(), c.end())) reader.fault(at, "too few items");
        const std::size_t individual = positionOf(data, reader, items[c[0]], at);
        // A node's name replaces the ID text that readResultFolder set; a repeated ID keeps its
        // last line.
        data.names[individual] = items[c[1]];
        network.fixes[individual] = reader.number<std::int32_t>(items[c[2]], at, "fixes");
        network.dates[individual] = reader.number<std::int32_t>(items[c[3]], at, "dates");
    }
    // Set even when the file holds only its header.
    network.hasNodes = true;
}

// An explicit path wins. Otherwise the file is looked for in the result folder only when
// networkBeside is set, and an empty path means no file. The error_code form makes a failed check
// give false instead of throwing.
fs::path fixedOrGiven(const fs::path& given, const ResultPaths& paths, std::string_view name) {
    if (!given.empty()) return given;
    if (!paths.networkBeside) return {};
    const fs::path& folder = paths.folder;
    const fs::path beside = analysis::findResultFile(folder, name);
    std::error_code ec;
    return fs::is_regular_file(beside, ec) ? beside : fs::path();
}

}  // namespace

// nullptr means the edge file has no row for the pair.
const EdgeRow* NetworkData::edge(std::size_t a, std::size_t b) const {
    const auto found = edgeIndex.find(pairKey(a, b));
    return found == edgeIndex.end() ? nullptr : &edges[found->second];
}

// Counts the unordered pairs a < b whose count(a, b) is above zero, checking only that one
// direction; for n individuals the inner test runs n(n-1)/2 times.
std::int64_t ResultData::pairsTogether() const {
    std::int64_t pairs = 0;
    for (std::size_t a = 0; a < size(); ++a) {
        for (std::size_t b = a + 1; b < size(); ++b) pairs += count(a, b) > 0 ? 1 : 0;
    }
    return pairs;
}

// Gives nullopt for an ID that was not in the matrix header.
std::optional<std::size_t> ResultData::position(std::int32_t id) const {
    const auto found = positions.find(id);
    if (found == positions.end()) return std::nullopt;
    return found->second;
}

ResultData readResultFolder(const ResultPaths& paths) {
    using analysis::kResultFiles;
    ResultData data;
    data.folder = paths.folder;
    const auto file = [&](analysis::ResultIndex which) {
        return analysis::findResultFile(paths.folder, kResultFiles[static_cast<std::size_t>(which)].name);
    };

    // n is set from data.size() at the first cell of the counts file, just after ids has been
    // filled. Every matrix is stored at index column * n + row.
    std::size_t n = 0;
    readMatrixFile(
        file(analysis::kCountsFile), data.ids,
        [&](std::size_t column, std::size_t row, std::string_view cell, const FileReader& reader, std::size_t line) {
            if (n == 0) {
                n = data.size();
                data.counts.assign(n * n, 0);
            }
            data.counts[column * n + row] = reader.number<std::int32_t>(cell, line, "the count");
        });
    // positions must be filled before the herd, edge and node readers, which all look IDs up
    // through it.
    for (std::size_t i = 0; i < n; ++i) data.positions.emplace(data.ids[i], i);
    data.percents.assign(n * n, 0.0f);
    data.similar.assign(n * n, 0);
    readMatrixFile(
        file(analysis::kPercentFile), data.ids,
        [&](std::size_t column, std::size_t row, std::string_view cell, const FileReader& reader, std::size_t line) {
            data.percents[column * n + row] = reader.number<float>(cell, line, "the percentage");
        });
    data.frequency.assign(n, 0);
    readMatrixFile(
        file(analysis::kSimilarFile), data.ids,
        [&](std::size_t column, std::size_t row, std::string_view cell, const FileReader& reader, std::size_t line) {
            const auto value = reader.number<int>(cell, line, "the similarity");
            if (value != 0 && value != 1) reader.fault(line, "a similarity other than 0 or 1");
            data.similar[column * n + row] = static_cast<std::uint8_t>(value);
            // frequency[c] adds up the 1s in column c.
            data.frequency[column] += value;
        });
    readHerdFile(file(analysis::kHerdsFile), data);
    data.facts = readRunLog(analysis::findResultFile(paths.folder, analysis::kRunLogFile));

    data.names.resize(n);
    // Every name first defaults to its ID as text, and the node file may then replace some of
    // them.
    for (std::size_t i = 0; i < n; ++i) data.names[i] = std::to_string(data.ids[i]);
    const fs::path edges = fixedOrGiven(paths.edges, paths, analysis::kEdgeFileName);
    const fs::path nodes = fixedOrGiven(paths.nodes, paths, analysis::kNodeFileName);
    // The node file is read even without an edge file, so its errors still throw and its names
    // stay in data.names. The network, though, is kept only when an edge file was found.
    if (!edges.empty() || !nodes.empty()) {
        NetworkData network;
        if (!edges.empty()) readEdgeFile(edges, data, network);
        if (!nodes.empty()) readNodeFile(nodes, data, network);
        if (!edges.empty()) data.network = std::move(network);
    }
    return data;
}

// Gives how many distinct date values the input table holds, or nullopt when the path is empty, is
// not a regular file, or either read pass reports an error.
std::optional<std::size_t> countInputDates(const fs::path& input) {
    std::error_code ec;
    if (input.empty() || !fs::is_regular_file(input, ec)) return std::nullopt;
    analysis::InputRead read = analysis::readInputFile(input, ".");
    if (read.firstPassError || read.secondPassError) return std::nullopt;
    const std::set<std::int32_t> dates(read.table.date.begin(), read.table.date.end());
    return dates.size();
}

}  // namespace plot
