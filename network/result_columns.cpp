/*
 * Builds in-memory column tables for a study's result files (edges, nodes, herds and, when asked
 * for, contacts and fusions), each value held as the file's text reads back. analyseStudyTables
 * runs analyseStudy without contacts, fills the edge, node and herd tables, then scans the
 * contacts once into contact and fusion columns. writeStudyTables turns those columns back into
 * the file texts. If takeContactTables has moved the columns out, it scans the contacts again with
 * the stored search. Both take the tables' mutex. TextColumn packs its texts into one string with
 * end offsets, and ResultColumn keeps one vector per kind.
 */
#include "network/result_columns.h"

#include <charconv>
#include <utility>

#include "analysis/pairing_rule.h"
#include "analysis/run_observer.h"
#include "base/error.h"
#include "base/timestamp.h"
#include "network/contact_files.h"
#include "network/herd_list.h"
#include "network/network_files.h"

namespace kelvo::network {

namespace {

ResultColumn column(std::string_view name, ColumnKind kind) {
    ResultColumn c;
    c.name = std::string(name);
    c.kind = kind;
    return c;
}

/// The column names of a header line ("ID1,ID2,...\n").
std::vector<std::string_view> headerNames(std::string_view header) {
    // A trailing newline is dropped so the last name does not carry it.
    if (!header.empty() && header.back() == '\n') header.remove_suffix(1);
    std::vector<std::string_view> names;
    // Each comma ends a name, and the text after the last comma is the final one. "ID1,ID2\n"
    // gives {"ID1", "ID2"}, and an empty header gives one empty name.
    for (std::size_t start = 0;;) {
        const std::size_t comma = header.find(',', start);
        names.push_back(header.substr(start, comma - start));
        if (comma == std::string_view::npos) return names;
        start = comma + 1;
    }
}

// Kinds are taken in step with the names, so there must be at least one kind per name; extra kinds
// are ignored, as happens with the edge kinds when there are no interaction columns.
ResultTable tableOf(const std::vector<std::string_view>& names, std::initializer_list<ColumnKind> kinds) {
    ResultTable table;
    auto kind = kinds.begin();
    for (const std::string_view name : names) table.columns.push_back(column(name, *kind++));
    return table;
}

/// Whether a number's written text is a whole number: digits, with a sign before them.
bool wholeText(std::string_view text) {
    // A single leading minus is allowed. "-12" passes, while "-" alone, "3.5" and "1e+06" do not.
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

void addWhole(ResultColumn& c, std::int64_t value) { c.wholes.push_back(value); }

void addDecimal(ResultColumn& c, double value) {
    c.decimals.push_back(value);
    // Once a value has been written as a non-whole number, later values skip the formatting, since
    // the flag cannot turn true again.
    if (!c.writtenWhole) return;
    char text[32];
    // Without a format, to_chars gives the shortest text that reads back to the same value,
    // as the files write it.
    const auto written = std::to_chars(text, text + sizeof text, value);
    // For example, 3.0 is written "3" and keeps the flag; 3.5 is written "3.5" and clears it.
    c.writtenWhole = wholeText({text, static_cast<std::size_t>(written.ptr - text)});
}

/// A percentage kept in single precision: the double its written text reads as.
void addSinglePrecision(ResultColumn& c, float value) {
    char text[32];
    // The float's own shortest text is used. For example, 0.1f is written "0.1", so the double
    // kept is 0.1, not the float's exact value 0.100000001490116….
    const auto written = std::to_chars(text, text + sizeof text, value);
    double read = 0;
    std::from_chars(text, written.ptr, read);
    c.decimals.push_back(read);
    if (c.writtenWhole) c.writtenWhole = wholeText({text, static_cast<std::size_t>(written.ptr - text)});
}

void addText(ResultColumn& c, std::string_view text) { c.texts.push_back(text); }

std::vector<std::string_view> edgeColumnNames(bool interactions) {
    // Interaction columns come last, only when interactions were computed.
    std::vector<std::string_view> names(kEdgeColumns.begin(), kEdgeColumns.end());
    if (interactions) names.insert(names.end(), kInteractionColumns.begin(), kInteractionColumns.end());
    return names;
}

ResultTable emptyContactTable() {
    using enum ColumnKind;
    // The contact header's two times are Instant columns, held as milliseconds.
    return tableOf(headerNames(kContactHeader), {Whole, Whole, Whole, Instant, Instant, Decimal});
}

ResultTable emptyFusionTable() {
    using enum ColumnKind;
    return tableOf(headerNames(kFusionHeader), {Whole, Whole, Instant, Instant, Decimal, Whole, Decimal, Decimal});
}

// Values go to columns by position, which must match the order of kContactHeader.
void addContactRow(ResultTable& table, const ContactRow& row) {
    auto& c = table.columns;
    addWhole(c[0], row.id1);
    addWhole(c[1], row.id2);
    addWhole(c[2], row.date);
    addWhole(c[3], row.time1Ms);
    addWhole(c[4], row.time2Ms);
    addDecimal(c[5], row.distance);
    // The row count rises once per row, after every column has its value.
    ++table.rows;
}

void addFusionRow(ResultTable& table, const FusionRow& row) {
    auto& c = table.columns;
    addWhole(c[0], row.id1);
    addWhole(c[1], row.id2);
    addWhole(c[2], row.startMs);
    addWhole(c[3], row.endMs);
    addDecimal(c[4], row.durationS);
    // The contact count is stored as a signed whole; fusionText casts it back.
    addWhole(c[5], static_cast<std::int64_t>(row.contacts));
    addDecimal(c[6], row.minDistance);
    addDecimal(c[7], row.meanDistance);
    ++table.rows;
}

// Narrows a stored whole back to the 32-bit width of the row fields.
std::int32_t whole32(const ResultColumn& c, std::size_t row) { return static_cast<std::int32_t>(c.wholes[row]); }

analysis::RunTables runTables(const StudyAnalysis& analysis) {
    // The record table must be present, since it is dereferenced here.
    const analysis::RecordTable& table = *analysis.records;
    return {table.individuals,         analysis.counts,    analysis.qualifies,         analysis.similarity,
            analysis.frequency,        analysis.templates, analysis.temporalThreshold, table,
            analysis.spatialThreshold, analysis.rule};
}

/// Whether a time window text is one that pairs fixes by their instants; a text that is no
/// time window is left for analyseStudy() to refuse in its words.
bool timedWindow(const std::string& text) {
    try {
        // A text that timeWindowRule refuses counts as untimed, so analyseStudyTables takes the
        // path where analyseStudy reports the fault itself.
        return analysis::timeWindowRule(text).timed();
    } catch (const base::Error&) {
        return false;
    }
}

}  // namespace

void TextColumn::push_back(std::string_view text) {
    // Each text is appended and its end offset recorded, so row i spans from the previous end to
    // its own.
    mChars.append(text);
    mEnds.push_back(mChars.size());
}

std::string_view TextColumn::operator[](std::size_t row) const {
    // For example, pushing "ab" then "c" gives mChars "abc" and ends {2, 3}. Row 1 then starts at
    // 2 with length 1, giving "c". An empty text repeats the previous end.
    const std::size_t begin = row == 0 ? 0 : mEnds[row - 1];
    return std::string_view(mChars).substr(begin, mEnds[row] - begin);
}

std::size_t ResultColumn::size() const {
    // Whole and Instant columns share the wholes vector, so both fall through to its size.
    switch (kind) {
        case ColumnKind::Decimal: return decimals.size();
        case ColumnKind::Text: return texts.size();
        case ColumnKind::Whole:
        case ColumnKind::Instant: break;
    }
    return wholes.size();
}

std::string instantText(std::int64_t ms) { return base::utcInstantText(base::Instant{std::chrono::milliseconds{ms}}); }

ResultTable edgeColumns(const StudyAnalysis& analysis, const base::StopRequested& stop) {
    using enum ColumnKind;
    const NetworkInputs inputs = analysis.networkInputs();
    // Interactions present means two more columns, prox and ca.
    const bool interactions = inputs.interactions != nullptr;
    ResultTable table =
        tableOf(edgeColumnNames(interactions), {Whole, Whole, Text, Text, Whole, Whole, Whole, Whole, Whole, Decimal,
                                                Decimal, Decimal, Decimal, Decimal, Decimal});
    const std::vector<std::string> names = individualNames(inputs.individuals, inputs.names);
    const std::size_t count = inputs.individuals.size();
    auto& c = table.columns;
    // Indices are 1-based for pairTogether and edgeRow, with individuals[a - 1] giving the ID.
    // Each unordered pair comes once, with a before b, and a stop is checked once per a.
    for (std::size_t a = 1; a <= count; ++a) {
        if (base::stopAsked(stop)) base::failStopped();
        for (std::size_t b = a + 1; b <= count; ++b) {
            // Unless all pairs are asked for, only pairs that pairTogether accepts get a row.
            if (!analysis.allPairs && !pairTogether(inputs, a, b)) continue;
            const EdgeRow row = edgeRow(inputs, a, b);
            addWhole(c[0], inputs.individuals[a - 1].id);
            addWhole(c[1], inputs.individuals[b - 1].id);
            addText(c[2], names[a - 1]);
            addText(c[3], names[b - 1]);
            addWhole(c[4], row.fixPairs);
            addWhole(c[5], row.dyad.x);
            addWhole(c[6], row.dyad.x + row.dyad.yAB);
            addWhole(c[7], row.dyad.yA);
            addWhole(c[8], row.dyad.yB);
            addDecimal(c[9], row.dyad.sri);
            addDecimal(c[10], row.dyad.hwi);
            // Both percentages are single precision and go through addSinglePrecision.
            addSinglePrecision(c[11], row.percent12);
            addSinglePrecision(c[12], row.percent21);
            if (interactions) {
                addDecimal(c[13], row.interaction.prox);
                addDecimal(c[14], row.interaction.ca);
            }
            ++table.rows;
        }
    }
    return table;
}

ResultTable nodeColumns(const StudyAnalysis& analysis, const base::StopRequested& stop) {
    using enum ColumnKind;
    ResultTable table = tableOf({kNodeColumns.begin(), kNodeColumns.end()},
                                {Whole, Text, Whole, Whole, Whole, Whole, Text, Whole, Decimal});
    auto& c = table.columns;
    for (const NodeRow& row : nodeRows(analysis.networkInputs(), stop)) {
        addWhole(c[0], row.id);
        addText(c[1], row.name);
        addWhole(c[2], row.fixes);
        addWhole(c[3], row.dates);
        addWhole(c[4], row.associationFrequency);
        // The template flag is stored as 1 or 0.
        addWhole(c[5], row.isTemplate ? 1 : 0);
        addText(c[6], row.herds);
        addWhole(c[7], row.degree);
        addDecimal(c[8], row.strength);
        ++table.rows;
    }
    return table;
}

ResultTable herdColumns(const StudyAnalysis& analysis) {
    using enum ColumnKind;
    ResultTable table = tableOf({"herd", "size", "templates", "members", "names"}, {Whole, Whole, Text, Text, Text});
    auto& c = table.columns;
    for (const HerdRow& row : herdRows(analysis.records->individuals, analysis.herds, analysis.names)) {
        addWhole(c[0], static_cast<std::int64_t>(row.herd));
        addWhole(c[1], static_cast<std::int64_t>(row.size));
        addText(c[2], row.templates);
        addText(c[3], row.members);
        addText(c[4], row.names);
        ++table.rows;
    }
    return table;
}

std::shared_ptr<StudyTables> analyseStudyTables(std::shared_ptr<const analysis::RecordTable> records,
                                                const StudyOptions& options, const analysis::ScanProgress& progress,
                                                const base::StopRequested& stop) {
    // Contacts need a timed window, so a missing or untimed one is sent to analyseStudy to be
    // refused.
    if (options.contacts && !timedWindow(options.timeWindowText)) {
        // analyseStudy() refuses contacts without a time window, after the faults it tells
        // of first, and before it scans.
        analyseStudy(std::move(records), options, progress, stop);
        // Reached only when analyseStudy returned instead of refusing.
        base::fail(base::Cause::Internal, "contacts were analysed without a time window");
    }
    StudyOptions withoutContacts = options;
    // With contacts off, analyseStudy leaves the contact and fusion texts empty; the contacts are
    // scanned below into columns instead.
    withoutContacts.contacts = false;
    auto tables = std::make_shared<StudyTables>();
    // The records are moved into the analysis; later code reaches them through analysis.records.
    tables->analysis = analyseStudy(std::move(records), withoutContacts, progress, stop);
    const StudyAnalysis& analysis = tables->analysis;
    tables->edges = edgeColumns(analysis, stop);
    tables->nodes = nodeColumns(analysis, stop);
    tables->herds = herdColumns(analysis);
    // Without contacts, the contact, fusion and search fields stay empty.
    if (!options.contacts) return tables;

    const analysis::RecordTable& table = *analysis.records;
    const ContactSearch search{true, fusionGapFromText(options.fusionGapText), options.fusionMinContacts};
    // The search is kept so that writeStudyTables can scan again with the same settings once the
    // columns are taken.
    tables->contactSearch = search;
    ResultTable contacts = emptyContactTable();
    ContactFindings findings = findContacts(
        runTables(analysis), search,
        [&](const std::vector<analysis::Contact>& date) {
            for (const analysis::Contact& contact : date) addContactRow(contacts, contactRow(table, contact));
        },
        stop);
    ResultTable fusions = emptyFusionTable();
    for (const FusionEvent& event : findings.events.events) addFusionRow(fusions, fusionRow(table, event));
    tables->contacts = std::move(contacts);
    tables->fusions = std::move(fusions);
    // The fusion notices are moved into the analysis, which analyseStudy ran without contacts.
    tables->analysis.fusionNotices = std::move(findings.notices);
    return tables;
}

std::string contactText(const ResultTable& contacts) {
    // The header comes first, then one line per row, with the values read back by the column
    // positions addContactRow used.
    std::string text(kContactHeader);
    const auto& c = contacts.columns;
    for (std::size_t r = 0; r < contacts.rows; ++r) {
        appendContactLine(text, ContactRow{whole32(c[0], r), whole32(c[1], r), whole32(c[2], r), c[3].wholes[r],
                                           c[4].wholes[r], c[5].decimals[r]});
    }
    return text;
}

std::string fusionText(const ResultTable& fusions) {
    std::string text(kFusionHeader);
    const auto& c = fusions.columns;
    for (std::size_t r = 0; r < fusions.rows; ++r) {
        appendFusionLine(text,
                         FusionRow{whole32(c[0], r), whole32(c[1], r), c[2].wholes[r], c[3].wholes[r], c[4].decimals[r],
                                   static_cast<std::uint64_t>(c[5].wholes[r]), c[6].decimals[r], c[7].decimals[r]});
    }
    return text;
}

void writeStudyTables(StudyTables& tables, const std::filesystem::path& folder, bool replace,
                      const base::StopRequested& stop) {
    // Holding the lock keeps takeContactTables from moving the columns out during the write.
    const std::lock_guard lock(tables.writing);
    StudyAnalysis& analysis = tables.analysis;
    // The texts stand only for the write.
    struct DropTexts {
        StudyAnalysis& analysis;
        // The destructor runs on every exit, exceptions included. Swapping with an empty string
        // releases the texts' storage, not just their length.
        ~DropTexts() {
            std::string().swap(analysis.contactText);
            std::string().swap(analysis.fusionText);
        }
    } drop{analysis};
    // Both tables present means the texts are made from the columns.
    if (tables.contacts && tables.fusions) {
        analysis.contactText = contactText(*tables.contacts);
        analysis.fusionText = fusionText(*tables.fusions);
    } else if (tables.contactSearch) {
        // The columns were taken: the contacts are scanned again, as the run scanned them.
        const analysis::RecordTable& records = *analysis.records;
        // The rescan appends each date's contacts straight into the text, and the fusion events
        // follow from the same findings.
        analysis.contactText = std::string(kContactHeader);
        const ContactFindings findings = findContacts(
            runTables(analysis), *tables.contactSearch,
            [&](const std::vector<analysis::Contact>& date) {
                for (const analysis::Contact& contact : date) {
                    appendContactLine(analysis.contactText, contactRow(records, contact));
                }
            },
            stop);
        analysis.fusionText = std::string(kFusionHeader);
        for (const FusionEvent& event : findings.events.events) {
            appendFusionLine(analysis.fusionText, fusionRow(records, event));
        }
    }
    // When contacts were never asked for, both texts are empty here.
    writeStudyFiles(analysis, studyFilesIn(folder, analysis), replace, stop);
}

std::optional<std::pair<ResultTable, ResultTable>> takeContactTables(StudyTables& tables) {
    // The same lock as writeStudyTables, so a take cannot split a write.
    const std::lock_guard lock(tables.writing);
    // A missing table gives nullopt, so a second take returns nothing.
    if (!tables.contacts || !tables.fusions) return std::nullopt;
    std::pair<ResultTable, ResultTable> taken{std::move(*tables.contacts), std::move(*tables.fusions)};
    // A moved-from optional still holds a value, so it is reset to make later calls see the tables
    // as taken.
    tables.contacts.reset();
    tables.fusions.reset();
    return taken;
}

}  // namespace kelvo::network
