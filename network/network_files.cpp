#include "network_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "error.h"
#include "herd_grouping.h"
#include "number_text.h"
#include "parallel_texts.h"
#include "percent_matrix.h"

namespace analysis {

namespace {

/// Texts are handed to the sink in pieces of about this size.
constexpr std::size_t kFlushAt = std::size_t{1} << 20;

template <typename Number>
void appendNumber(std::string& out, Number value) {
    char buf[32];
    // Without a format, to_chars gives the shortest text that reads back to the same value.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

std::string idText(std::int32_t id) { return std::to_string(id); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

/// A name as a CSV item: enclosed in double quotes, inner ones doubled, when it holds a
/// comma, a quote or a line end, or starts or ends with a blank.
std::string csvItem(std::string_view text) {
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (isBlank(text.front()) || isBlank(text.back())));
    if (!quoted) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

/// A text as XML character data or attribute value.
std::string xmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

/// The percentage of individual `a` with `b` as in "PERCENT.csv" (column a, line b),
/// before it is cut to one decimal.
float percentWith(const NetworkInputs& in, std::size_t a, std::size_t b) {
    if (!in.qualifies[a]) return 0.0f;
    return percentCell(in.counts(a, b), in.counts(a, a));
}

/// The values of one edge, in the order of the edge file's columns.
struct EdgeValues {
    std::int32_t fixPairs = 0;
    DyadIndices dyad;
    float percent12 = 0;
    float percent21 = 0;
};

EdgeValues edgeValues(const NetworkInputs& in, std::size_t a, std::size_t b) {
    EdgeValues e;
    e.fixPairs = in.counts(a, b);
    e.dyad = dyadIndices(in.dyads, a, b);
    e.percent12 = percentWith(in, a, b);
    e.percent21 = percentWith(in, b, a);
    return e;
}

/// The herds of each individual as the text of the "herds" column.
std::vector<std::string> herdTexts(const NetworkInputs& in, const StopRequested& stopRequested) {
    const std::size_t count = in.individuals.size();
    std::vector<std::string> texts(count + 1);
    for (std::size_t m = 1; m <= count; ++m) {
        if (stopRequested && stopRequested()) failStopped();
        for (std::int32_t t : herdsOf(m, in.similarity, in.frequency, in.templates, in.temporalThreshold)) {
            if (!texts[m].empty()) texts[m] += ';';
            appendNumber(texts[m], in.individuals[static_cast<std::size_t>(t) - 1].id);
        }
    }
    return texts;
}

std::vector<std::uint8_t> templateFlags(const NetworkInputs& in) {
    std::vector<std::uint8_t> flags(in.individuals.size() + 1, 0);
    for (std::int32_t t : in.templates) flags[static_cast<std::size_t>(t)] = 1;
    return flags;
}

void flushWhenFull(const TextSink& sink, std::string& out) {
    if (out.size() < kFlushAt) return;
    sink(out);
    out.clear();
}

// ---------------------------------------------------------------------------------------
// Reading a names file

/// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
/// U+10FFFF).
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            if (byte == 0xE0) low = 0xA0;
            if (byte == 0xED) high = 0x9F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            if (byte == 0xF0) low = 0x90;
            if (byte == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

/// Control characters other than the tab, and U+FFFE and U+FFFF, which no XML text may
/// hold.
bool holdsControl(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) return true;
    }
    return text.find("\xEF\xBF\xBE") != std::string_view::npos || text.find("\xEF\xBF\xBF") != std::string_view::npos;
}

[[noreturn]] void cannotReadNames(const std::string& shownPath, int error) {
    fail(Cause::InputMissing, "cannot read the names file \"" + shownPath + "\": " + systemErrorText(error));
}

class NamesReader {
public:
    explicit NamesReader(std::string source) : mSource(std::move(source)) {}

    NameTable read(std::string_view text) {
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        std::size_t pos = 0;
        bool header = true;
        while (pos < text.size()) {
            ++mLine;
            std::size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            pos = end;
            if (pos < text.size()) pos += text.compare(pos, 2, "\r\n") == 0 ? std::size_t{2} : std::size_t{1};
            if (trimBlanks(line).empty()) continue;
            mHeader = header;
            std::vector<std::string> items = splitItems(line);
            if (items.size() < 2) {
                fail(Cause::InputMalformed,
                     where() + ": expected at least 2 items (ID, name), found " + std::to_string(items.size()));
            }
            if (header) {
                checkHeader(items[0]);
                header = false;
            } else {
                record(items[0], items[1]);
            }
        }
        if (header) fail(Cause::InputMalformed, mSource + " is empty; it needs a header line such as ID,name");
        return std::move(mNames);
    }

private:
    std::string where() const { return mSource + ", line " + std::to_string(mLine) + (mHeader ? " (header)" : ""); }
    std::string fieldWhere(const char* field) const { return where() + ", field " + field; }

    /// Splits a line into items, quotes taken off and doubled quotes made single.
    std::vector<std::string> splitItems(std::string_view line) const {
        std::vector<std::string> items;
        std::size_t pos = 0;
        for (;;) {
            while (pos < line.size() && isBlank(line[pos])) ++pos;
            std::string item;
            if (pos < line.size() && line[pos] == '"') {
                ++pos;
                for (;;) {
                    const std::size_t close = line.find('"', pos);
                    if (close == std::string_view::npos) {
                        fail(Cause::InputMalformed, where() + ": a double quote opened in item " +
                                                        std::to_string(items.size() + 1) +
                                                        " is not closed on this line");
                    }
                    item.append(line.substr(pos, close - pos));
                    pos = close + 1;
                    if (pos < line.size() && line[pos] == '"') {
                        item += '"';  // a doubled quote stands for one quote inside the item
                        ++pos;
                        continue;
                    }
                    break;
                }
                while (pos < line.size() && isBlank(line[pos])) ++pos;
                if (pos < line.size() && line[pos] != ',') {
                    fail(Cause::InputMalformed,
                         where() + ": unexpected text " + quoteText(line.substr(pos, line.find(',', pos) - pos)) +
                             " after the closing double quote of item " + std::to_string(items.size() + 1));
                }
            } else {
                const std::size_t comma = std::min(line.find(',', pos), line.size());
                item = trimBlanks(line.substr(pos, comma - pos));
                pos = comma;
            }
            items.push_back(std::move(item));
            if (pos >= line.size()) return items;
            ++pos;  // the comma
        }
    }

    void checkHeader(const std::string& first) const {
        if (roundDecimalText(first, ".").status == NumberStatus::Ok) {
            fail(Cause::InputMalformed, where() + " starts with the number " + quoteText(first) +
                                            "; the first line names the columns, such as ID,name");
        }
    }

    void record(const std::string& idItem, const std::string& nameItem) {
        const RoundedNumber id = roundDecimalText(idItem, ".");
        switch (id.status) {
            case NumberStatus::Ok: break;
            case NumberStatus::Empty: fail(Cause::InputMalformed, fieldWhere("ID") + " is empty");
            case NumberStatus::NotNumber:
                fail(Cause::InputMalformed, fieldWhere("ID") + ": " + quoteText(idItem) + " is not a number");
            case NumberStatus::OutOfRange:
                fail(Cause::InputMalformed,
                     fieldWhere("ID") + ": " + quoteText(idItem) + " is outside the 32-bit integer range");
        }
        if (!isUtf8(nameItem)) {
            fail(Cause::InputMalformed,
                 fieldWhere("name") + ": " + quoteText(nameItem) + " is not UTF-8 text; save the file as UTF-8");
        }
        if (holdsControl(nameItem)) {
            fail(Cause::InputMalformed,
                 fieldWhere("name") + ": " + quoteText(nameItem) + " holds a control character or a noncharacter");
        }
        if (nameItem.empty()) return;
        auto [at, added] = mNames.try_emplace(id.value, nameItem);
        if (added) {
            mLines[id.value] = mLine;
        } else if (at->second != nameItem) {
            fail(Cause::InputMalformed, fieldWhere("ID") + ": " + idText(id.value) + " has two names, " +
                                            quoteText(at->second) + " on line " + std::to_string(mLines[id.value]) +
                                            " and " + quoteText(nameItem) + " here");
        }
    }

    std::string mSource;
    std::size_t mLine = 0;
    bool mHeader = true;
    NameTable mNames;
    std::unordered_map<std::int32_t, std::size_t> mLines;
};

}  // namespace

std::vector<std::string> individualNames(const std::vector<Individual>& individuals, const NameTable& names) {
    std::vector<std::string> result;
    result.reserve(individuals.size());
    for (const Individual& individual : individuals) {
        auto it = names.find(individual.id);
        result.push_back(it != names.end() && !it->second.empty() ? it->second : idText(individual.id));
    }
    return result;
}

NameTable readNamesText(std::string_view text, const std::string& source) { return NamesReader(source).read(text); }

NameTable readNamesFile(const std::filesystem::path& path) {
    const std::string shown = shownText(path.string());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) cannotReadNames(shown, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) cannotReadNames(shown, errno);
    if (S_ISDIR(info.st_mode)) cannotReadNames(shown, EISDIR);
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            cannotReadNames(shown, errno);
        }
        if (got == 0) break;
        text.append(buf, static_cast<std::size_t>(got));
    }
    return readNamesText(text, "names file " + shown);
}

void writeEdgeFile(const TextSink& sink, const NetworkInputs& in, bool allPairs, const StopRequested& stopRequested) {
    const std::size_t count = in.individuals.size();
    std::vector<std::string> names = individualNames(in.individuals, in.names);
    for (std::string& name : names) name = csvItem(name);
    std::string out =
        "ID1,ID2,name1,name2,fix_pairs,dates_together,dates_both,dates_only1,dates_only2,sri,hwi,"
        "percent_1_with_2,percent_2_with_1\n";
    for (std::size_t a = 1; a <= count; ++a) {
        if (stopRequested && stopRequested()) failStopped();
        for (std::size_t b = a + 1; b <= count; ++b) {
            if (!allPairs && in.dyads.datesTogether(a, b) == 0) continue;
            const EdgeValues e = edgeValues(in, a, b);
            appendNumber(out, in.individuals[a - 1].id);
            out += ',';
            appendNumber(out, in.individuals[b - 1].id);
            out += ',';
            out += names[a - 1];
            out += ',';
            out += names[b - 1];
            for (std::int32_t value : {e.fixPairs, e.dyad.x, e.dyad.x + e.dyad.yAB, e.dyad.yA, e.dyad.yB}) {
                out += ',';
                appendNumber(out, value);
            }
            for (double value : {e.dyad.sri, e.dyad.hwi}) {
                out += ',';
                appendNumber(out, value);
            }
            for (float value : {e.percent12, e.percent21}) {
                out += ',';
                appendNumber(out, value);
            }
            out += '\n';
            flushWhenFull(sink, out);
        }
    }
    sink(out);
}

void writeNodeFile(const TextSink& sink, const NetworkInputs& in, const StopRequested& stopRequested) {
    writeNodeFile(sink, in, herdTexts(in, stopRequested));
}

void writeNodeFile(const TextSink& sink, const NetworkInputs& in, const std::vector<std::string>& herds) {
    const std::vector<std::string> names = individualNames(in.individuals, in.names);
    const std::vector<std::uint8_t> isTemplate = templateFlags(in);
    std::string out = "ID,name,fixes,dates,association_frequency,template,herds\n";
    for (std::size_t m = 1; m <= in.individuals.size(); ++m) {
        appendNumber(out, in.individuals[m - 1].id);
        out += ',';
        out += csvItem(names[m - 1]);
        for (std::int32_t value : {in.dyads.fixes[m], in.dyads.dates[m], in.frequency[m]}) {
            out += ',';
            appendNumber(out, value);
        }
        out += isTemplate[m] ? ",1," : ",0,";
        out += herds[m];
        out += '\n';
        flushWhenFull(sink, out);
    }
    sink(out);
}

namespace {

struct GraphmlKey {
    const char* id;
    const char* name;
    const char* type;
};

// Short key ids keep the file small: a study of 500 animals has over 100,000 edges of 13
// attributes each. The tools read the attributes by attr.name.
constexpr GraphmlKey kNodeKeys[] = {
    {"n0", "ID", "int"},
    {"n1", "name", "string"},
    {"n2", "fixes", "int"},
    {"n3", "dates", "int"},
    {"n4", "association_frequency", "int"},
    {"n5", "template", "boolean"},
    {"n6", "herds", "string"},
};

constexpr GraphmlKey kEdgeKeys[] = {
    {"e0", "ID1", "int"},
    {"e1", "ID2", "int"},
    {"e2", "name1", "string"},
    {"e3", "name2", "string"},
    {"e4", "fix_pairs", "int"},
    {"e5", "dates_together", "int"},
    {"e6", "dates_both", "int"},
    {"e7", "dates_only1", "int"},
    {"e8", "dates_only2", "int"},
    {"e9", "sri", "double"},
    {"e10", "hwi", "double"},
    {"e11", "percent_1_with_2", "double"},
    {"e12", "percent_2_with_1", "double"},
};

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
    appendNumber(out, value);
    out += "</data>";
}

}  // namespace

void writeGraphmlFile(const TextSink& sink, const NetworkInputs& in, const StopRequested& stopRequested) {
    writeGraphmlFile(sink, in, herdTexts(in, stopRequested), stopRequested);
}

void writeGraphmlFile(const TextSink& sink, const NetworkInputs& in, const std::vector<std::string>& herds,
                      const StopRequested& stopRequested) {
    const std::size_t count = in.individuals.size();
    std::vector<std::string> names = individualNames(in.individuals, in.names);
    for (std::string& name : names) name = xmlText(name);
    const std::vector<std::uint8_t> isTemplate = templateFlags(in);

    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\"\n"
        "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "    xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns "
        "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n";
    auto declare = [&](const GraphmlKey& key, const char* domain) {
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
    out += "  <graph id=\"associations\" edgedefault=\"undirected\">\n";

    std::vector<std::string> nodeIds(count);
    for (std::size_t m = 1; m <= count; ++m) nodeIds[m - 1] = idText(in.individuals[m - 1].id);
    for (std::size_t m = 1; m <= count; ++m) {
        out += "    <node id=\"" + nodeIds[m - 1] + "\">";
        appendNumberData(out, kNodeKeys[0], in.individuals[m - 1].id);
        appendData(out, kNodeKeys[1], names[m - 1]);
        appendNumberData(out, kNodeKeys[2], in.dyads.fixes[m]);
        appendNumberData(out, kNodeKeys[3], in.dyads.dates[m]);
        appendNumberData(out, kNodeKeys[4], in.frequency[m]);
        appendData(out, kNodeKeys[5], isTemplate[m] ? "true" : "false");
        appendData(out, kNodeKeys[6], herds[m]);
        out += "</node>\n";
        flushWhenFull(sink, out);
    }
    for (std::size_t a = 1; a <= count; ++a) {
        if (stopRequested && stopRequested()) failStopped();
        for (std::size_t b = a + 1; b <= count; ++b) {
            if (in.dyads.datesTogether(a, b) == 0) continue;
            const EdgeValues e = edgeValues(in, a, b);
            out += "    <edge source=\"";
            out += nodeIds[a - 1];
            out += "\" target=\"";
            out += nodeIds[b - 1];
            out += "\">";
            appendNumberData(out, kEdgeKeys[0], in.individuals[a - 1].id);
            appendNumberData(out, kEdgeKeys[1], in.individuals[b - 1].id);
            appendData(out, kEdgeKeys[2], names[a - 1]);
            appendData(out, kEdgeKeys[3], names[b - 1]);
            appendNumberData(out, kEdgeKeys[4], e.fixPairs);
            appendNumberData(out, kEdgeKeys[5], e.dyad.x);
            appendNumberData(out, kEdgeKeys[6], e.dyad.x + e.dyad.yAB);
            appendNumberData(out, kEdgeKeys[7], e.dyad.yA);
            appendNumberData(out, kEdgeKeys[8], e.dyad.yB);
            appendNumberData(out, kEdgeKeys[9], e.dyad.sri);
            appendNumberData(out, kEdgeKeys[10], e.dyad.hwi);
            appendNumberData(out, kEdgeKeys[11], e.percent12);
            appendNumberData(out, kEdgeKeys[12], e.percent21);
            out += "</edge>\n";
            flushWhenFull(sink, out);
        }
    }
    out += "  </graph>\n</graphml>\n";
    sink(out);
}

void writeNetworkFiles(const NetworkOutputs& outputs, const NetworkInputs& inputs,
                       const std::function<TextSink(const std::filesystem::path&)>& openFile,
                       const StopRequested& stopRequested) {
    std::vector<std::string> herds;
    if (!outputs.nodes.empty() || !outputs.graphml.empty()) herds = herdTexts(inputs, stopRequested);
    std::vector<ParallelText> texts;
    if (!outputs.edges.empty()) {
        texts.push_back({openFile(outputs.edges), [&](const TextSink& sink, const StopRequested& stop) {
                             writeEdgeFile(sink, inputs, outputs.allPairs, stop);
                         }});
    }
    if (!outputs.nodes.empty()) {
        texts.push_back({openFile(outputs.nodes),
                         [&](const TextSink& sink, const StopRequested&) { writeNodeFile(sink, inputs, herds); }});
    }
    if (!outputs.graphml.empty()) {
        texts.push_back({openFile(outputs.graphml), [&](const TextSink& sink, const StopRequested& stop) {
                             writeGraphmlFile(sink, inputs, herds, stop);
                         }});
    }
    makeTextsInParallel(texts, stopRequested);
}

NetworkOutputs networkFilesBeside(const std::filesystem::path& folder, const std::filesystem::path& input) {
    NetworkOutputs outputs;
    outputs.edges = folder / std::string(kEdgeFileName);
    outputs.nodes = folder / std::string(kNodeFileName);
    outputs.graphml = folder / std::string(kGraphmlFileName);
    if (!input.empty() && input != "-" && input.has_stem()) {
        std::filesystem::path names = input.parent_path() / (input.stem().string() + std::string(kNamesFileSuffix));
        std::error_code ec;
        if (std::filesystem::is_regular_file(names, ec)) outputs.names = names;
    }
    return outputs;
}

}  // namespace analysis
