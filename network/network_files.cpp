/*
 * Reads a names file into a table from ID to name, checking its encoding, header and every line,
 * and writes a run's network as an edge file, a node file and a GraphML file. writeNetworkFiles
 * opens a sink for each file asked for. EdgeRows makes the pair lines in blocks of about 2048
 * pairs on all cores, each pair's numbers made once for both the edge and the GraphML text, and
 * each block's texts are passed to the sinks. A further callback makes the node rows, the node
 * file and the heads of the other two files; the GraphML tail is written last. Node degree and
 * strength count the pairs that shared a date, weighted by the simple ratio index.
 */
#include "network/network_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "analysis/herd_grouping.h"
#include "analysis/name_rule.h"
#include "analysis/number_text.h"
#include "analysis/percent_matrix.h"
#include "base/csv_records.h"
#include "base/error.h"
#include "base/file_door.h"
#include "base/text_items.h"
#include "base/whole_file.h"
#include "network/ordered_blocks.h"

namespace kelvo::network {

namespace {

/// Texts are handed to the sink in pieces of about this size.
constexpr std::size_t kFlushAt = std::size_t{1} << 20;

template <typename Number>
void appendNumber(std::string& out, Number value) {
    // 32 bytes hold any 32- or 64-bit integer and the shortest text of a float or a double.
    char buf[32];
    // Without a format, to_chars gives the shortest text that reads back to the same value.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

std::string idText(std::int32_t id) { return std::to_string(id); }

/// The percentage of individual `a` with `b` as in "PERCENT.csv" (column a, line b),
/// before it is cut to one decimal.
float percentWith(const NetworkInputs& in, std::size_t a, std::size_t b) {
    // An individual that does not qualify shows 0 with every other individual. Otherwise the cell
    // comes from the pair's count and the individual's own count on the diagonal.
    if (!in.qualifies[a]) return 0.0f;
    return analysis::percentCell(in.counts(a, b), in.counts(a, a));
}

/// The herds of each individual as the text of the "herds" column.
std::vector<std::string> herdTexts(const NetworkInputs& in, const base::StopRequested& stopRequested) {
    const std::size_t count = in.individuals.size();
    // One more slot than there are individuals, so texts[m] lines up with the 1-based index m;
    // texts[0] stays empty.
    std::vector<std::string> texts(count + 1);
    for (std::size_t m = 1; m <= count; ++m) {
        if (stopRequested && stopRequested()) base::failStopped();
        // herdsOf gives the 1-based indices of the templates whose herds hold m. Their IDs are
        // joined with ';', so templates with IDs 12 and 40 give "12;40".
        for (std::int32_t t : analysis::herdsOf(m, in.similarity, in.frequency, in.templates, in.temporalThreshold)) {
            if (!texts[m].empty()) texts[m] += ';';
            appendNumber(texts[m], in.individuals[static_cast<std::size_t>(t) - 1].id);
        }
    }
    return texts;
}

void flushWhenFull(const base::TextSink& sink, std::string& out) {
    // Text is held until it reaches 1 MiB (1,048,576 bytes), then handed to the sink and dropped,
    // so a large file never sits whole in memory. The caller hands over what remains at the end.
    if (out.size() < kFlushAt) return;
    sink(out);
    out.clear();
}

/// A header line of the given column names.
template <std::size_t Count>
std::string headerLine(const std::array<std::string_view, Count>& columns) {
    std::string line;
    for (std::string_view column : columns) {
        if (!line.empty()) line += ',';
        line += column;
    }
    return line + '\n';
}

std::string edgeHeader(const NetworkInputs& in) {
    std::string line = headerLine(kEdgeColumns);
    if (in.interactions != nullptr) {
        // The interaction columns go after the edge columns, before the line end, and only when
        // interaction counts were made.
        line.pop_back();
        for (std::string_view column : kInteractionColumns) (line += ',') += column;
        line += '\n';
    }
    return line;
}

// ---------------------------------------------------------------------------------------
// Reading a names file

class NamesReader {
public:
    explicit NamesReader(std::string source) : mSource(std::move(source)) {}

    // Turns the whole text into a table from ID to name, stopping at the first fault. The message
    // names the source, the line and, where it applies, the field.
    NameTable read(std::string_view text) {
        checkEncoding(text);
        // Quotes may not span lines, so an unclosed quote is reported on the line where it opens.
        base::CsvRecords records(text, {.quotesSpanLines = false, .trimBlanks = true});
        std::vector<std::string> items;
        bool header = true;
        while (records.next(items)) {
            // Kept in members so that where() can name the line in every message.
            mLine = records.line();
            mHeader = header;
            checkQuotes(records);
            // The header also needs two items, because an ID column and a name column are both
            // required.
            if (items.size() < 2) {
                base::fail(base::Cause::InputMalformed,
                           where() + ": expected at least 2 items (ID, name), found " + std::to_string(items.size()));
            }
            if (header) {
                checkHeader(items[0]);
                chooseColumns(items);
                header = false;
            } else {
                // A line must reach the further of the two chosen columns. With IDs in column 0
                // and names in column 2, a line of two items fails.
                if (std::max(mIdColumn, mNameColumn) >= items.size()) {
                    base::fail(base::Cause::InputMalformed, where() + ": expected at least " +
                                                                std::to_string(std::max(mIdColumn, mNameColumn) + 1) +
                                                                " items, found " + std::to_string(items.size()));
                }
                record(items[mIdColumn], items[mNameColumn]);
            }
        }
        // No record at all means no header was ever seen.
        if (header)
            base::fail(base::Cause::InputMalformed, mSource + " is empty; it needs a header line such as ID,name");
        return std::move(mNames);
    }

private:
    // The prefix of every message: the source, the line, and whether that line was the header.
    std::string where() const { return mSource + ", line " + std::to_string(mLine) + (mHeader ? " (header)" : ""); }
    std::string fieldWhere(const char* field) const { return where() + ", field " + field; }

    void checkQuotes(const base::CsvRecords& records) const {
        const std::string item = std::to_string(records.quoteFaultItem());
        switch (records.quoteFault()) {
            case base::CsvQuoteFault::None: return;
            case base::CsvQuoteFault::Unclosed:
                base::fail(base::Cause::InputMalformed,
                           where() + ": a double quote opened in item " + item + " is not closed on this line");
            case base::CsvQuoteFault::TextAfter:
                base::fail(base::Cause::InputMalformed, where() + ": unexpected text " +
                                                            base::quoteText(records.quoteFaultText()) +
                                                            " after the closing double quote of item " + item);
        }
    }

    /// Text of 16 or 32 bits a character reads as names full of zero bytes: named as such.
    void checkEncoding(std::string_view text) const {
        const auto startsWith = [&](std::string_view bytes) { return text.starts_with(bytes); };
        const char* encoding = nullptr;
        // UTF-32 is tested first because the little-endian UTF-32 mark begins with the
        // little-endian UTF-16 mark.
        if (startsWith(std::string_view("\xff\xfe\0\0", 4)) || startsWith(std::string_view("\0\0\xfe\xff", 4))) {
            encoding = "UTF-32";
        } else if (startsWith("\xff\xfe") || startsWith("\xfe\xff") ||
                   text.substr(0, text.find('\n')).find('\0') != std::string_view::npos) {
            // Reached on either 16-bit mark, or, without a mark, on a zero byte in the first line.
            // Text with no line end is searched whole.
            encoding = "UTF-16";
        }
        if (encoding != nullptr) {
            base::fail(base::Cause::InputMalformed,
                       mSource + " is " + encoding + " text; save it as UTF-8 (or plain ASCII) text");
        }
    }

    void checkHeader(const std::string& first) const {
        // A first item that reads as a number means the file starts with data, and that first
        // record would otherwise be taken as the header.
        if (analysis::roundDecimalText(first, ".").status == analysis::NumberStatus::Ok) {
            base::fail(base::Cause::InputMalformed, where() + " starts with the number " + base::quoteText(first) +
                                                        "; the first line names the columns, such as ID,name");
        }
    }

    /// The IDs come from the column headed ID (in any letter case), else the first; the
    /// names from the column headed name, else the first other column.
    void chooseColumns(const std::vector<std::string>& header) {
        const auto headed = [&](std::string_view wanted) -> std::optional<std::size_t> {
            std::optional<std::size_t> found;
            for (std::size_t k = 0; k < header.size(); ++k) {
                const std::string& item = header[k];
                // Each character of the item is lowered and compared with the lower-case heading,
                // so ID, Id and id all match; an item of another length does not.
                if (!std::equal(item.begin(), item.end(), wanted.begin(), wanted.end(),
                                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
                    continue;
                }
                // Two columns with the same heading leave no way to choose, so the read fails
                // rather than picking one.
                if (found) {
                    base::fail(base::Cause::InputMalformed, where() + ": items " + std::to_string(*found + 1) +
                                                                " and " + std::to_string(k + 1) + " are both headed " +
                                                                base::quoteText(item) + "; which one holds the " +
                                                                (wanted == "id" ? "IDs" : "names") + "?");
                }
                found = k;
            }
            return found;
        };
        mIdColumn = headed("id").value_or(0);
        const std::optional<std::size_t> name = headed("name");
        // A name column that is also the ID column is passed over. For the header Name,label no
        // column is headed ID, so IDs come from column 0 and names from column 1.
        mNameColumn = name && *name != mIdColumn ? *name : (mIdColumn == 0 ? 1 : 0);
    }

    void record(const std::string& idItem, const std::string& nameItem) {
        // The ID text must read as a number within the 32-bit range; every other status ends the
        // read.
        const analysis::RoundedNumber id = analysis::roundDecimalText(idItem, ".");
        switch (id.status) {
            case analysis::NumberStatus::Ok: break;
            case analysis::NumberStatus::Empty: base::fail(base::Cause::InputMalformed, fieldWhere("ID") + " is empty");
            case analysis::NumberStatus::NotNumber:
                base::fail(base::Cause::InputMalformed,
                           fieldWhere("ID") + ": " + base::quoteText(idItem) + " is not a number");
            case analysis::NumberStatus::OutOfRange:
                base::fail(base::Cause::InputMalformed,
                           fieldWhere("ID") + ": " + base::quoteText(idItem) + " is outside the 32-bit integer range");
        }
        switch (analysis::nameFault(nameItem)) {
            case analysis::NameFault::None: break;
            case analysis::NameFault::NotUtf8:
                base::fail(base::Cause::InputMalformed, fieldWhere("name") + ": " + base::quoteText(nameItem) +
                                                            " is not UTF-8 text; save the file as UTF-8");
            case analysis::NameFault::Control:
                base::fail(base::Cause::InputMalformed, fieldWhere("name") + ": " + base::quoteText(nameItem) +
                                                            " holds a control character or a noncharacter");
        }
        // An empty name is checked and then skipped, so its ID stays unnamed and individualNames
        // later shows the ID itself.
        if (nameItem.empty()) return;
        // The first name of an ID is kept along with its line. The same name again is accepted; a
        // different name fails, and the message names both lines.
        auto [at, added] = mNames.try_emplace(id.value, nameItem);
        if (added) {
            mLines[id.value] = mLine;
        } else if (at->second != nameItem) {
            base::fail(base::Cause::InputMalformed, fieldWhere("ID") + ": " + idText(id.value) + " has two names, " +
                                                        base::quoteText(at->second) + " on line " +
                                                        std::to_string(mLines[id.value]) + " and " +
                                                        base::quoteText(nameItem) + " here");
        }
    }

    std::string mSource;
    std::size_t mLine = 0;
    bool mHeader = true;
    // Set from the header; until then the IDs are read from column 0 and the names from column 1.
    std::size_t mIdColumn = 0;
    std::size_t mNameColumn = 1;
    NameTable mNames;
    // The line of each ID's first name, used in the two-names message.
    std::unordered_map<std::int32_t, std::size_t> mLines;
};

}  // namespace

// One name per individual, in the order of the individuals and starting at index 0. An ID missing
// from the table, or with an empty name, is shown as its ID text.
std::vector<std::string> individualNames(const std::vector<analysis::Individual>& individuals, const NameTable& names) {
    std::vector<std::string> result;
    result.reserve(individuals.size());
    for (const analysis::Individual& individual : individuals) {
        auto it = names.find(individual.id);
        result.push_back(it != names.end() && !it->second.empty() ? it->second : idText(individual.id));
    }
    return result;
}

NameTable readNamesText(std::string_view text, const std::string& source) { return NamesReader(source).read(text); }

NameTable readNamesFile(const std::filesystem::path& path, const base::StopRequested& stopRequested) {
    const std::string text = base::readWholeFile(path, "the names file", "read", stopRequested);
    return readNamesText(text, "names file " + base::shownText(path.string()));
}

bool pairTogether(const NetworkInputs& inputs, std::size_t a, std::size_t b) {
    // Two individuals are linked, for the node degrees and the GraphML edges, only if they shared
    // at least one date.
    return inputs.dyads.datesTogether(a, b) != 0;
}

EdgeRow edgeRow(const NetworkInputs& inputs, std::size_t a, std::size_t b) {
    EdgeRow row;
    row.first = a;
    row.second = b;
    row.fixPairs = inputs.counts(a, b);
    row.dyad = dyadIndices(inputs.dyads, a, b);
    row.percent12 = percentWith(inputs, a, b);
    row.percent21 = percentWith(inputs, b, a);
    // Without interaction counts the indices stay at their default of 0.
    if (inputs.interactions != nullptr) row.interaction = interactionIndices(*inputs.interactions, inputs.dyads, a, b);
    return row;
}

std::vector<NodeRow> nodeRows(const NetworkInputs& inputs, const base::StopRequested& stopRequested) {
    const std::size_t count = inputs.individuals.size();
    const std::vector<std::string> names = individualNames(inputs.individuals, inputs.names);
    const std::vector<std::string> herds = herdTexts(inputs, stopRequested);
    std::vector<NodeRow> rows(count);
    // rows is 0-based while the inputs' per-individual vectors are indexed 1..count, hence m - 1
    // on one side and m on the other.
    for (std::size_t m = 1; m <= count; ++m) {
        NodeRow& row = rows[m - 1];
        row.id = inputs.individuals[m - 1].id;
        row.name = names[m - 1];
        row.fixes = inputs.dyads.fixes[m];
        row.dates = inputs.dyads.dates[m];
        row.associationFrequency = inputs.frequency[m];
        row.herds = herds[m];
    }
    // Templates are 1-based individual indices.
    for (const std::int32_t t : inputs.templates) rows[static_cast<std::size_t>(t) - 1].isTemplate = true;
    // Degree and strength in the network of the simple ratio index.
    for (std::size_t a = 1; a <= count; ++a) {
        for (std::size_t b = a + 1; b <= count; ++b) {
            // Each linked pair adds one to the degree and its SRI to the strength of both ends. An
            // individual linked to two others with SRI 0.5 and 0.25 gets degree 2 and strength
            // 0.75.
            if (!pairTogether(inputs, a, b)) continue;
            const double sri = dyadIndices(inputs.dyads, a, b).sri;
            ++rows[a - 1].degree;
            ++rows[b - 1].degree;
            rows[a - 1].strength += sri;
            rows[b - 1].strength += sri;
        }
    }
    return rows;
}

namespace {

/// The node file.
void writeNodeFile(const base::TextSink& sink, const std::vector<NodeRow>& rows) {
    std::string out = headerLine(kNodeColumns);
    for (const NodeRow& row : rows) {
        appendNumber(out, row.id);
        out += ',';
        // Names may hold commas or quotes, so they go through csvItem.
        out += base::csvItem(row.name);
        for (std::int32_t value : {row.fixes, row.dates, row.associationFrequency}) {
            out += ',';
            appendNumber(out, value);
        }
        out += row.isTemplate ? ",1," : ",0,";
        // The herds text holds only integer IDs and ';', so it is written without quoting.
        out += row.herds;
        out += ',';
        appendNumber(out, row.degree);
        out += ',';
        appendNumber(out, row.strength);
        out += '\n';
        flushWhenFull(sink, out);
    }
    // Whatever is left below the flush size is handed over last, even when it is empty.
    sink(out);
}

// A GraphML attribute key: its short id, the attribute name taken from the CSV column, and its
// attr.type.
struct GraphmlKey {
    std::string_view id;
    std::string_view name;
    std::string_view type;
};

// Short key ids keep the file small: a study of 500 animals has over 100,000 edges of 13
// attributes each. The tools read the attributes by attr.name.
constexpr std::array<std::string_view, kNodeColumns.size()> kNodeKeyIds = {"n0", "n1", "n2", "n3", "n4",
                                                                           "n5", "n6", "n7", "n8"};
// Types follow the columns in order, so these arrays must stay in step with kNodeColumns, and the
// edge arrays with kEdgeColumns.
constexpr std::array<std::string_view, kNodeColumns.size()> kNodeKeyTypes = {"int",     "string", "int", "int",   "int",
                                                                             "boolean", "string", "int", "double"};
constexpr std::array<std::string_view, kEdgeColumns.size()> kEdgeKeyIds = {"e0", "e1", "e2", "e3",  "e4",  "e5", "e6",
                                                                           "e7", "e8", "e9", "e10", "e11", "e12"};
constexpr std::array<std::string_view, kEdgeColumns.size()> kEdgeKeyTypes = {
    "int", "int", "string", "string", "int", "int", "int", "int", "int", "double", "double", "double", "double"};

template <std::size_t Count>
constexpr std::array<GraphmlKey, Count> graphmlKeys(const std::array<std::string_view, Count>& ids,
                                                    const std::array<std::string_view, Count>& names,
                                                    const std::array<std::string_view, Count>& types) {
    std::array<GraphmlKey, Count> keys{};
    for (std::size_t k = 0; k < Count; ++k) keys[k] = {ids[k], names[k], types[k]};
    return keys;
}

constexpr auto kNodeKeys = graphmlKeys(kNodeKeyIds, kNodeColumns, kNodeKeyTypes);
constexpr auto kEdgeKeys = graphmlKeys(kEdgeKeyIds, kEdgeColumns, kEdgeKeyTypes);
// The interaction keys follow e12. Like the numbers they name, they are declared only when
// interaction counts were made.
constexpr std::array<GraphmlKey, kInteractionColumns.size()> kInteractionKeys = {
    GraphmlKey{"e13", kInteractionColumns[0], "double"}, GraphmlKey{"e14", kInteractionColumns[1], "double"}};

/// Appends `<data key="...">text</data>`; `text` is already XML.
void appendData(std::string& out, const GraphmlKey& key, std::string_view text) {
    out += "<data key=\"";
    out += key.id;
    out += "\">";
    out += text;
    out += "</data>";
}

template <typename Number>
void appendNumberData(std::string& out, const GraphmlKey& key, Number value) {
    out += "<data key=\"";
    out += key.id;
    out += "\">";
    // Numbers need no escaping, so they go straight between the tags.
    appendNumber(out, value);
    out += "</data>";
}

constexpr std::string_view kGraphmlTail = "  </graph>\n</graphml>\n";

/// The GraphML file up to its first edge: the declaration, the keys and the nodes.
std::string graphmlHead(const NetworkInputs& in, const std::vector<NodeRow>& rows) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\"\n"
        "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "    xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns "
        "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n";
    auto declare = [&](const GraphmlKey& key, std::string_view domain) {
        out += "  <key id=\"";
        out += key.id;
        out += "\" for=\"";
        out += domain;
        out += "\" attr.name=\"";
        out += key.name;
        out += "\" attr.type=\"";
        out += key.type;
        out += "\"/>\n";
    };
    for (const GraphmlKey& key : kNodeKeys) declare(key, "node");
    for (const GraphmlKey& key : kEdgeKeys) declare(key, "edge");
    if (in.interactions != nullptr) {
        for (const GraphmlKey& key : kInteractionKeys) declare(key, "edge");
    }
    // Each node takes the individual's ID as its id, the same text the edges use as source and
    // target.
    out += "  <graph id=\"associations\" edgedefault=\"undirected\">\n";
    for (const NodeRow& row : rows) {
        out += "    <node id=\"";
        appendNumber(out, row.id);
        out += "\">";
        appendNumberData(out, kNodeKeys[0], row.id);
        // Names are escaped for XML. The herds text needs no escaping, since it holds only digits,
        // minus signs and ';'.
        appendData(out, kNodeKeys[1], base::xmlText(row.name));
        appendNumberData(out, kNodeKeys[2], row.fixes);
        appendNumberData(out, kNodeKeys[3], row.dates);
        appendNumberData(out, kNodeKeys[4], row.associationFrequency);
        appendData(out, kNodeKeys[5], row.isTemplate ? "true" : "false");
        appendData(out, kNodeKeys[6], row.herds);
        appendNumberData(out, kNodeKeys[7], row.degree);
        appendNumberData(out, kNodeKeys[8], row.strength);
        out += "</node>\n";
    }
    return out;
}

/// A number as text, made once for both files.
struct NumberText {
    // Zero-filled; the writers copy all 32 bytes at once but advance only by size, so the
    // fixed-size copy stays inside this buffer.
    char text[32] = {};
    std::size_t size = 0;

    template <typename Number>
    void set(Number value) {
        // Without a format, to_chars gives the shortest text that reads back to the same value.
        size = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text);
    }
    std::string_view view() const { return {text, size}; }
};

/// The lines of the pairs, for the edge file (texts[0]) and the GraphML file (texts[1]),
/// in blocks of consecutive individuals a (pairs a < b) of about the same number of pairs.
class EdgeRows {
public:
    EdgeRows(const NetworkInputs& in, bool allPairs, bool edges, bool graphml)
        : mIn(in),
          mAllPairs(allPairs),
          mEdges(edges),
          mGraphml(graphml),
          mNumberCount(in.interactions != nullptr ? kMostNumbers : kDyadNumbers) {
        const std::size_t count = in.individuals.size();
        const std::vector<std::string> names = individualNames(in.individuals, in.names);
        for (std::size_t m = 0; m < count; ++m) {
            // Each ID's text is made once and reused as the CSV item and as the GraphML source and
            // target.
            mIds.emplace_back();
            appendNumber(mIds.back(), in.individuals[m].id);
            if (edges) mCsvNames.push_back(base::csvItem(names[m]));
            if (graphml) {
                // The source's and the target's parts of an edge line, made once per individual.
                const std::string xmlName = base::xmlText(names[m]);
                // Slots 0 and 1 hold the ID under keys e0 and e1, and slots 2 and 3 hold the
                // escaped name under e2 and e3. An edge line takes slots 0 and 2 from its source
                // and slots 1 and 3 from its target.
                for (std::size_t k = 0; k < 4; ++k) {
                    mEndData[k].emplace_back();
                    appendData(mEndData[k].back(), kEdgeKeys[k], k < 2 ? mIds.back() : xmlName);
                }
            }
        }
        for (std::size_t k = 0; k < kMostNumbers; ++k) {
            // Numbers 0 to 8 use edge keys e4 to e12; numbers 9 and 10 use the interaction keys.
            const GraphmlKey& key = k < kDyadNumbers ? kEdgeKeys[4 + k] : kInteractionKeys[k - kDyadNumbers];
            mNumberOpenTags[k] = "<data key=\"" + std::string(key.id) + "\">";
        }
        mFirstRow.push_back(1);
        std::size_t pairs = 0;
        // A block closes once it holds at least 2048 pairs, and row a holds count - a pairs. With
        // 100 individuals, rows 1 to 24 hold 99 + 98 + ... + 76 = 2100 pairs, so the second block
        // starts at 25. Later rows hold fewer pairs, so later blocks span more rows.
        for (std::size_t a = 1; a <= count; ++a) {
            pairs += count - a;
            if (pairs >= kPairsPerBlock) {
                mFirstRow.push_back(a + 1);
                pairs = 0;
            }
        }
        // Closes the last block at count + 1. With no individuals nothing is pushed, and blocks()
        // is 0.
        if (mFirstRow.back() <= count) mFirstRow.push_back(count + 1);
    }

    std::size_t blocks() const { return mFirstRow.size() - 1; }

    void make(std::size_t block, BlockTexts& texts) const {
        NumberText numbers[kMostNumbers];
        for (std::size_t a = mFirstRow[block]; a < mFirstRow[block + 1]; ++a) {
            for (std::size_t b = a + 1; b <= mIn.individuals.size(); ++b) {
                // The edge file takes pairs that shared a date, or every pair when allPairs is
                // set. The GraphML file takes only pairs that shared a date.
                const bool together = pairTogether(mIn, a, b);
                const bool edgeLine = mEdges && (together || mAllPairs);
                const bool graphmlLine = mGraphml && together;
                if (!edgeLine && !graphmlLine) continue;
                const EdgeRow e = edgeRow(mIn, a, b);
                // All eleven numbers are made even without interaction counts, in which case the
                // last two are 0; mNumberCount decides how many are written.
                numbers[0].set(e.fixPairs);
                numbers[1].set(e.dyad.x);
                numbers[2].set(e.dyad.x + e.dyad.yAB);
                numbers[3].set(e.dyad.yA);
                numbers[4].set(e.dyad.yB);
                numbers[5].set(e.dyad.sri);
                numbers[6].set(e.dyad.hwi);
                numbers[7].set(e.percent12);
                numbers[8].set(e.percent21);
                numbers[9].set(e.interaction.prox);
                numbers[10].set(e.interaction.ca);
                if (edgeLine) appendEdgeLine(texts[0], a, b, numbers);
                if (graphmlLine) appendGraphmlLine(texts[1], a, b, numbers);
            }
        }
    }

private:
    static constexpr std::size_t kPairsPerBlock = 2048;
    /// The numbers of an edge line: the dyad's, and under a time window its interaction indices.
    static constexpr std::size_t kDyadNumbers = 9;
    static constexpr std::size_t kMostNumbers = kDyadNumbers + kInteractionColumns.size();

    void appendEdgeLine(std::string& out, std::size_t a, std::size_t b, const NumberText* numbers) const {
        out += mIds[a - 1];
        out += ',';
        out += mIds[b - 1];
        out += ',';
        out += mCsvNames[a - 1];
        out += ',';
        out += mCsvNames[b - 1];
        // The numbers are laid out in a buffer of their own and appended at once: a whole
        // number buffer is copied each time, which costs less than a copy of its length.
        char line[kMostNumbers * (sizeof numbers->text + 1) + 1];
        char* at = line;
        // line holds 11 × (32 + 1) + 1 = 364 bytes: for each number a comma and a full 32-byte
        // copy, plus the line end.
        for (std::size_t k = 0; k < mNumberCount; ++k) {
            *at++ = ',';
            std::memcpy(at, numbers[k].text, sizeof numbers[k].text);
            at += numbers[k].size;
        }
        *at++ = '\n';
        out.append(line, static_cast<std::size_t>(at - line));
    }

    void appendGraphmlLine(std::string& out, std::size_t a, std::size_t b, const NumberText* numbers) const {
        out += "    <edge source=\"";
        out += mIds[a - 1];
        out += "\" target=\"";
        out += mIds[b - 1];
        out += "\">";
        out += mEndData[0][a - 1];
        out += mEndData[1][b - 1];
        out += mEndData[2][a - 1];
        out += mEndData[3][b - 1];
        // Per number: an open tag of at most 16 bytes, a full 32-byte copy and the 7-byte close,
        // within the 64 bytes allowed. The extra 16 bytes take the 8-byte closing edge tag.
        char line[kMostNumbers * (sizeof numbers->text + kDataTagRoom) + 16];
        char* at = line;
        for (std::size_t k = 0; k < mNumberCount; ++k) {
            const std::string_view open = mNumberOpenTags[k];
            std::memcpy(at, open.data(), open.size());
            at += open.size();
            std::memcpy(at, numbers[k].text, sizeof numbers[k].text);
            at += numbers[k].size;
            std::memcpy(at, "</data>", 7);
            at += 7;
        }
        std::memcpy(at, "</edge>\n", 8);
        at += 8;
        out.append(line, static_cast<std::size_t>(at - line));
    }

    /// Room for `<data key="e12">` and `</data>`.
    static constexpr std::size_t kDataTagRoom = 32;

    const NetworkInputs& mIn;
    bool mAllPairs;
    bool mEdges;
    bool mGraphml;
    std::size_t mNumberCount;
    std::vector<std::string> mIds;
    std::vector<std::string> mCsvNames;
    /// Per individual, its ID1, ID2, name1 and name2 data of an edge line.
    std::array<std::vector<std::string>, 4> mEndData;
    std::array<std::string, kMostNumbers> mNumberOpenTags;  ///< `<data key="...">` of the numbers' keys
    std::vector<std::size_t> mFirstRow;  ///< the first individual a of each block, and one past the last
};

}  // namespace

void planNetworkTargets(base::FileDoor& door, const NetworkOutputs& outputs) {
    // The names file is handed to the door as an input. Each requested output is then planned with
    // the description its messages use.
    door.protectInput(outputs.names, "names file");
    for (const NetworkFileKind& kind : networkFileKinds()) {
        if (!(outputs.*kind.path).empty()) door.plan(outputs.*kind.path, std::string(kind.what));
    }
}

void writeNetworkFiles(const NetworkOutputs& outputs, const NetworkInputs& inputs,
                       const std::function<base::TextSink(const std::filesystem::path&)>& openFile,
                       const base::StopRequested& stopRequested) {
    if (stopRequested && stopRequested()) base::failStopped();
    const bool edges = !outputs.edges.empty();
    const bool nodes = !outputs.nodes.empty();
    const bool graphml = !outputs.graphml.empty();
    // A sink is opened only for each file asked for; the others stay empty and are never called.
    const base::TextSink edgeSink = edges ? openFile(outputs.edges) : base::TextSink();
    const base::TextSink nodeSink = nodes ? openFile(outputs.nodes) : base::TextSink();
    const base::TextSink graphmlSink = graphml ? openFile(outputs.graphml) : base::TextSink();

    // The pairs are made in blocks on all cores, each edge's numbers once for both files,
    // and written block after block; the herds, the node file and the GraphML file's nodes
    // are made meanwhile.
    const EdgeRows rows(inputs, outputs.allPairs, edges, graphml);
    // There are no blocks when neither the edge file nor the GraphML file is wanted. Each block
    // makes two texts: texts[0] for the edge file and texts[1] for the GraphML file.
    makeBlocksInOrder(
        edges || graphml ? rows.blocks() : 0, 2, std::max(1u, std::thread::hardware_concurrency()),
        [&](std::size_t block, BlockTexts& texts, const base::StopRequested&) { rows.make(block, texts); },
        [&](std::size_t, const BlockTexts& texts) {
            // Empty texts come from blocks in which no pair got a line, and they are not passed
            // on.
            if (edges && !texts[0].empty()) edgeSink(texts[0]);
            if (graphml && !texts[1].empty()) graphmlSink(texts[1]);
        },
        stopRequested,
        [&] {
            // The edge header and the GraphML head reach their sinks from here, so the files are
            // well formed only if this runs before the first block is written out. Node rows are
            // made only when the node file or the GraphML file needs them.
            std::vector<NodeRow> nodeLines;
            if (nodes || graphml) nodeLines = nodeRows(inputs, stopRequested);
            if (nodes) writeNodeFile(nodeSink, nodeLines);
            if (edges) edgeSink(edgeHeader(inputs));
            if (graphml) graphmlSink(graphmlHead(inputs, nodeLines));
        });
    // The tail closes the graph after the last edge.
    if (graphml) graphmlSink(kGraphmlTail);
}

std::span<const NetworkFileKind> networkFileKinds() {
    // Static, so the returned span stays valid. Each kind ties an output member to its key, its
    // description and its file name beside the results.
    static constexpr NetworkFileKind kKinds[] = {
        {&NetworkOutputs::edges, "edges", "edge file", kEdgeFileName},
        {&NetworkOutputs::nodes, "nodes", "node file", kNodeFileName},
        {&NetworkOutputs::graphml, "graphml", "GraphML file", kGraphmlFileName},
    };
    return kKinds;
}

bool NetworkOutputs::any() const {
    for (const NetworkFileKind& kind : networkFileKinds()) {
        if (!(this->*kind.path).empty()) return true;
    }
    return false;
}

NetworkOutputs networkFilesBeside(const std::filesystem::path& folder, const std::filesystem::path& input) {
    NetworkOutputs outputs;
    for (const NetworkFileKind& kind : networkFileKinds()) outputs.*kind.path = folder / std::string(kind.besideName);
    // A names file is looked for beside a named input: for data/study.csv it is data/study
    // followed by kNamesFileSuffix. An empty input, "-", or a path without a stem looks for none.
    if (!input.empty() && input != "-" && input.has_stem()) {
        std::filesystem::path names = input.parent_path() / (input.stem().string() + std::string(kNamesFileSuffix));
        std::error_code ec;
        // The error_code form does not throw; a path that cannot be checked counts as no names
        // file and leaves outputs.names empty.
        if (std::filesystem::is_regular_file(names, ec)) outputs.names = names;
    }
    return outputs;
}

}  // namespace kelvo::network
