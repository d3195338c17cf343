/*
 * Tests the writers of the three network files (edge CSV, node CSV and GraphML) and the reader of
 * names files that map study IDs to names. Each writer's output is gathered into a string through
 * a text sink, and `networkFile` asks `writeNetworkFiles` for one output at a time, so each file
 * can be compared alone. Byte-for-byte tests use the shared `NetworkFixture`, while `RandomStudy`
 * builds larger seeded studies whose edge and node files are checked against the count, percent
 * and herd files of the analysis code. The names-file tests pin down both what is read and the
 * exact text of every fault.
 */
#include "network/network_files.h"

#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "analysis/herd_grouping.h"
#include "analysis/matrix_files.h"
#include "analysis/number_text.h"
#include "analysis/percent_matrix.h"
#include "analysis/template_search.h"
#include "network/herd_list.h"
#include "tests/support/network_fixture.h"
#include "tests/support/test_support.h"

namespace kelvo::network {
namespace {

using testing_support::NetworkFixture;

// Hands `write` a sink that appends each piece to a local string and returns the whole text once
// `write` returns, so `write` must not keep the sink past the call.
std::string collect(const std::function<void(const base::TextSink&)>& write) {
    std::string text;
    write([&](std::string_view piece) { text += piece; });
    return text;
}

// Selects the one output path that `networkFile` fills in.
enum class NetworkFile { Edges, Nodes, Graphml };

/// One network file as a run writes it, the only one asked for.
std::string networkFile(const NetworkInputs& inputs, NetworkFile file, bool allPairs = false,
                        const base::StopRequested& stopRequested = {}) {
    // Paths left at their default are not written, as `EachNamedFileIsWrittenOnceInItsOrder`
    // shows, so only the chosen file is produced.
    NetworkOutputs outputs;
    outputs.allPairs = allPairs;
    (file == NetworkFile::Edges   ? outputs.edges
     : file == NetworkFile::Nodes ? outputs.nodes
                                  : outputs.graphml) = "file";
    return collect([&](const base::TextSink& sink) {
        writeNetworkFiles(
            outputs, inputs, [&](const std::filesystem::path&) { return sink; }, stopRequested);
    });
}

/// Splits a text into lines at `end`, dropping the empty piece after the last one.
std::vector<std::string> splitLines(const std::string& text, std::string_view end) {
    // Empty text gives no lines, and an inner empty line stays: "a\n\nb" gives "a", "", "b", while
    // "a\nb\n" gives just "a", "b".
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // When `end` is not found, `next` is npos, so `substr` takes the rest and `pos` jumps to
        // the end, which stops the loop.
        std::size_t next = text.find(end, pos);
        lines.push_back(text.substr(pos, next - pos));
        pos = next == std::string::npos ? text.size() : next + end.size();
    }
    return lines;
}

/// Items of a CSV line without quoted items.
std::vector<std::string> splitItems(const std::string& line) {
    std::vector<std::string> items;
    std::stringstream in(line);
    std::string item;
    while (std::getline(in, item, ',')) items.push_back(item);
    if (!line.empty() && line.back() == ',') items.emplace_back();
    return items;
}

// Thirteen columns; the random tests rely on this count when they index items 4, 11 and 12.
const std::string kEdgeHeader =
    "ID1,ID2,name1,name2,fix_pairs,dates_together,dates_both,dates_only1,dates_only2,sri,hwi,"
    "percent_1_with_2,"
    "percent_2_with_1\n";

// Derives each count from three inputs: x is dates together, yAB is both minus together, yA and yB
// are each one's dates minus both. The last case gives x 3, yAB 4, yA 3, yB 2, so sri is 3/12 and
// hwi is 3/(3+4+2.5).
TEST(DyadIndices, CountedByHand) {
    struct Case {
        std::int32_t together, both, datesA, datesB;
        DyadIndices expected;
    };
    // expected: x, yAB, yA, yB, sri = x / (x + yA + yB + yAB), hwi = x / (x + yAB + (yA + yB) / 2)
    const Case cases[] = {
        {1, 2, 3, 3, {1, 1, 1, 1, 1.0 / 4, 1.0 / 3}},
        {1, 1, 3, 1, {1, 0, 2, 0, 1.0 / 3, 1.0 / 2}},
        {0, 0, 3, 1, {0, 0, 3, 1, 0, 0}},              // never both present
        {1, 1, 2, 1, {1, 0, 1, 0, 1.0 / 2, 2.0 / 3}},  // an odd yA + yB halves to 0.5
        {4, 4, 4, 4, {4, 0, 0, 0, 1, 1}},              // always together
        {0, 5, 5, 5, {0, 5, 0, 0, 0, 0}},              // both present, never together
        {0, 0, 0, 0, {0, 0, 0, 0, 0, 0}},              // neither ever present: no division by 0
        {3, 7, 10, 9, {3, 4, 3, 2, 3.0 / 12, 3.0 / 9.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.together) + " together, " + std::to_string(c.both) + " both");
        DyadCounts dyads;
        // Index 0 is unused; individuals are counted from 1, so A is 1 and B is 2.
        dyads.dates = {0, c.datesA, c.datesB};
        dyads.fixes = {0, 1, 1};
        dyads.datesBoth = analysis::CountMatrix(2);
        dyads.datesTogether = analysis::CountMatrix(2);
        // Both mirrored cells are set so the result cannot depend on which triangle `dyadIndices`
        // reads.
        dyads.datesBoth(1, 2) = dyads.datesBoth(2, 1) = c.both;
        dyads.datesTogether(1, 2) = dyads.datesTogether(2, 1) = c.together;
        const DyadIndices d = dyadIndices(dyads, 1, 2);
        EXPECT_EQ(d.x, c.expected.x);
        EXPECT_EQ(d.yAB, c.expected.yAB);
        EXPECT_EQ(d.yA, c.expected.yA);
        EXPECT_EQ(d.yB, c.expected.yB);
        // Exact equality holds only if the index is the same double quotient as the literal; the
        // odd case needs (yA + yB) / 2 taken without integer truncation, since 3/2 must give 1.5
        // there.
        EXPECT_EQ(d.sri, c.expected.sri);
        EXPECT_EQ(d.hwi, c.expected.hwi);
    }
}

// The fixture's three pairs give the first three hand-counted cases above, in the same order.
TEST(NetworkFiles, FixtureIndicesByHand) {
    NetworkFixture f;
    const DyadIndices ab = dyadIndices(f.dyads, 1, 2);
    EXPECT_EQ((std::array{ab.x, ab.yAB, ab.yA, ab.yB}), (std::array{1, 1, 1, 1}));
    EXPECT_EQ(ab.sri, 0.25);
    EXPECT_EQ(ab.hwi, 1.0 / 3);
    const DyadIndices ac = dyadIndices(f.dyads, 1, 3);
    EXPECT_EQ((std::array{ac.x, ac.yAB, ac.yA, ac.yB}), (std::array{0, 0, 3, 1}));
    EXPECT_EQ(ac.sri, 0);
    EXPECT_EQ(ac.hwi, 0);
    const DyadIndices bc = dyadIndices(f.dyads, 2, 3);
    EXPECT_EQ((std::array{bc.x, bc.yAB, bc.yA, bc.yB}), (std::array{1, 0, 2, 0}));
    EXPECT_EQ(bc.sri, 1.0 / 3);
    EXPECT_EQ(bc.hwi, 0.5);
    // The fixture's herds, as its comment says.
    EXPECT_EQ(f.templates, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(f.frequency, (std::vector<std::int32_t>{0, 2, 2, 0}));
    EXPECT_EQ(f.qualifies, (std::vector<std::uint8_t>{0, 1, 1, 0}));
}

TEST(NetworkFiles, EdgeFileByteForByte) {
    // Individuals are in fixture order with IDs 12, 5 and 31, and each line's pair keeps that
    // order. The first name is CSV-quoted with doubled quotes because it holds a comma and quotes,
    // while "&" and "<" need no quoting. Individual 31 has no name, so its ID stands in the name
    // column. The percentages are printed as floats, so 14/60 shows as 23.333334.
    NetworkFixture f;
    // 12 with 5: 14 of 60 (23.3 in PERCENT.csv); 5 with 12: 14 of 21; 5 with 31: 2 of 21;
    // 31 does not qualify, so its percentages are 0.
    const std::string together =
        "12,5,\"Ama, the \"\"elder\"\"\",Bo & "
        "<Cy>,14,1,2,1,1,0.25,0.3333333333333333,23.333334,66.666664\n"
        "5,31,Bo & <Cy>,31,2,1,1,2,0,0.3333333333333333,0.5,9.523809,0\n";
    // Without allPairs only pairs with a date together are written, so the 12–31 pair is left out.
    EXPECT_EQ(networkFile(f.inputs(), NetworkFile::Edges, false), kEdgeHeader + together);
    // With allPairs the never-together 12–31 pair is added in its place between the others, with
    // zero indices and the 3 and 1 dates each had alone.
    EXPECT_EQ(networkFile(f.inputs(), NetworkFile::Edges, true),
              kEdgeHeader +
                  "12,5,\"Ama, the \"\"elder\"\"\",Bo & "
                  "<Cy>,14,1,2,1,1,0.25,0.3333333333333333,23.333334,66.666664\n"
                  "12,31,\"Ama, the \"\"elder\"\"\",31,0,0,0,3,1,0,0,0,0\n"
                  "5,31,Bo & <Cy>,31,2,1,1,2,0,0.3333333333333333,0.5,9.523809,0\n");
}

TEST(NetworkFiles, NodeFileByteForByte) {
    NetworkFixture f;
    // Degree here counts each individual's lines in the edge file written without allPairs, and
    // strength sums their sri: 5 has both edges, 0.25 + 1/3 = 0.5833…. Herds lists template IDs in
    // the order of `templates`, here 5 then 12, and 31, in no herd, gets an empty field.
    EXPECT_EQ(networkFile(f.inputs(), NetworkFile::Nodes),
              "ID,name,fixes,dates,association_frequency,template,herds,degree,strength\n"
              "12,\"Ama, the \"\"elder\"\"\",7,3,2,1,5;12,1,0.25\n"
              "5,Bo & <Cy>,5,3,2,1,5;12,2,0.5833333333333333\n"
              "31,31,2,1,0,0,,1,0.3333333333333333\n");
}

TEST(NetworkFiles, GraphmlByteForByte) {
    NetworkFixture f;
    // Holds the same values as the two CSV files, with keys n0–n8 and e0–e12 following their
    // columns in order. Names are XML-escaped rather than CSV-quoted, the template flag is written
    // as true or false, and node IDs are the study IDs. Only the two together pairs become edges.
    const std::string expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<graphml xmlns="http://graphml.graphdrawing.org/xmlns"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://graphml.graphdrawing.org/xmlns http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd">
  <key id="n0" for="node" attr.name="ID" attr.type="int"/>
  <key id="n1" for="node" attr.name="name" attr.type="string"/>
  <key id="n2" for="node" attr.name="fixes" attr.type="int"/>
  <key id="n3" for="node" attr.name="dates" attr.type="int"/>
  <key id="n4" for="node" attr.name="association_frequency" attr.type="int"/>
  <key id="n5" for="node" attr.name="template" attr.type="boolean"/>
  <key id="n6" for="node" attr.name="herds" attr.type="string"/>
  <key id="n7" for="node" attr.name="degree" attr.type="int"/>
  <key id="n8" for="node" attr.name="strength" attr.type="double"/>
  <key id="e0" for="edge" attr.name="ID1" attr.type="int"/>
  <key id="e1" for="edge" attr.name="ID2" attr.type="int"/>
  <key id="e2" for="edge" attr.name="name1" attr.type="string"/>
  <key id="e3" for="edge" attr.name="name2" attr.type="string"/>
  <key id="e4" for="edge" attr.name="fix_pairs" attr.type="int"/>
  <key id="e5" for="edge" attr.name="dates_together" attr.type="int"/>
  <key id="e6" for="edge" attr.name="dates_both" attr.type="int"/>
  <key id="e7" for="edge" attr.name="dates_only1" attr.type="int"/>
  <key id="e8" for="edge" attr.name="dates_only2" attr.type="int"/>
  <key id="e9" for="edge" attr.name="sri" attr.type="double"/>
  <key id="e10" for="edge" attr.name="hwi" attr.type="double"/>
  <key id="e11" for="edge" attr.name="percent_1_with_2" attr.type="double"/>
  <key id="e12" for="edge" attr.name="percent_2_with_1" attr.type="double"/>
  <graph id="associations" edgedefault="undirected">
    <node id="12"><data key="n0">12</data><data key="n1">Ama, the &quot;elder&quot;</data><data key="n2">7</data><data key="n3">3</data><data key="n4">2</data><data key="n5">true</data><data key="n6">5;12</data><data key="n7">1</data><data key="n8">0.25</data></node>
    <node id="5"><data key="n0">5</data><data key="n1">Bo &amp; &lt;Cy&gt;</data><data key="n2">5</data><data key="n3">3</data><data key="n4">2</data><data key="n5">true</data><data key="n6">5;12</data><data key="n7">2</data><data key="n8">0.5833333333333333</data></node>
    <node id="31"><data key="n0">31</data><data key="n1">31</data><data key="n2">2</data><data key="n3">1</data><data key="n4">0</data><data key="n5">false</data><data key="n6"></data><data key="n7">1</data><data key="n8">0.3333333333333333</data></node>
    <edge source="12" target="5"><data key="e0">12</data><data key="e1">5</data><data key="e2">Ama, the &quot;elder&quot;</data><data key="e3">Bo &amp; &lt;Cy&gt;</data><data key="e4">14</data><data key="e5">1</data><data key="e6">2</data><data key="e7">1</data><data key="e8">1</data><data key="e9">0.25</data><data key="e10">0.3333333333333333</data><data key="e11">23.333334</data><data key="e12">66.666664</data></edge>
    <edge source="5" target="31"><data key="e0">5</data><data key="e1">31</data><data key="e2">Bo &amp; &lt;Cy&gt;</data><data key="e3">31</data><data key="e4">2</data><data key="e5">1</data><data key="e6">1</data><data key="e7">2</data><data key="e8">0</data><data key="e9">0.3333333333333333</data><data key="e10">0.5</data><data key="e11">9.523809</data><data key="e12">0</data></edge>
  </graph>
</graphml>
)";
    EXPECT_EQ(networkFile(f.inputs(), NetworkFile::Graphml), expected);
}

/// A study of `count` individuals with a count table that is not symmetric, so that an
/// exchanged index shows, and dyads whose pairs are together on some dates only.
struct RandomStudy {
    // IDs are 1000 − 7k, so they fall as the index rises and index order differs from numeric
    // order. Each off-diagonal cell is drawn on its own, about one in three left at 0, so
    // counts(a, b) and counts(b, a) usually differ. A percent read from the wrong cell would then
    // show.
    explicit RandomStudy(std::size_t count, std::uint32_t seed) : counts(count) {
        std::mt19937 random(seed);
        for (std::size_t k = 1; k <= count; ++k) individuals.push_back({static_cast<std::int32_t>(1000 - 7 * k), 0});
        for (std::size_t a = 1; a <= count; ++a) {
            counts(a, a) = static_cast<std::int32_t>(random() % 400);
            for (std::size_t b = 1; b <= count; ++b) {
                if (a != b && random() % 3 != 0) counts(a, b) = static_cast<std::int32_t>(random() % 300);
            }
        }
        // Runs the analysis steps in the order each needs the one before; the 30 is the same value
        // later passed in `inputs()` and to `writeHerdFile`.
        qualifies = analysis::qualifyingIndividuals(counts);
        similarity = analysis::similarityMatrix(counts, qualifies, 30);
        frequency = analysis::associationFrequencies(similarity);
        templates = analysis::findTemplates(frequency);
        dyads.fixes.assign(count + 1, 0);
        dyads.dates.assign(count + 1, 0);
        dyads.datesBoth = analysis::CountMatrix(count);
        dyads.datesTogether = analysis::CountMatrix(count);
        for (std::size_t a = 1; a <= count; ++a) {
            // Dates run from 5 to 24 and fixes are three times the dates; these need not agree
            // with `counts`, since only the dyad columns read them.
            dyads.dates[a] = 5 + static_cast<std::int32_t>(random() % 20);
            dyads.fixes[a] = dyads.dates[a] * 3;
        }
        for (std::size_t a = 1; a <= count; ++a) {
            for (std::size_t b = a + 1; b <= count; ++b) {
                // Together is either 0 or all of the shared dates, so about half the pairs are
                // never together and the filter without allPairs has something to drop.
                const auto both = static_cast<std::int32_t>(random() % 5);
                const std::int32_t together = random() % 2 == 0 ? 0 : both;
                dyads.datesBoth(a, b) = dyads.datesBoth(b, a) = both;
                dyads.datesTogether(a, b) = dyads.datesTogether(b, a) = together;
            }
        }
    }
    NetworkInputs inputs() const {
        // The name table stays empty, so every name written is the individual's ID and no item
        // needs CSV quoting.
        return {individuals, counts, qualifies, dyads, similarity, frequency, templates, 30, names};
    }

    std::vector<analysis::Individual> individuals;
    analysis::CountMatrix counts;
    std::vector<std::uint8_t> qualifies;
    DyadCounts dyads;
    analysis::SimilarityMatrix similarity;
    std::vector<std::int32_t> frequency;
    std::vector<std::int32_t> templates;
    NameTable names;
};

/// The cells of a matrix file by (column ID, line ID).
std::map<std::pair<std::int32_t, std::int32_t>, std::string> matrixCells(const std::string& text) {
    // The matrix files end lines with CR LF. Their first line holds the column IDs after a corner
    // item, and each later line starts with its own ID.
    const std::vector<std::string> lines = splitLines(text, "\r\n");
    const std::vector<std::string> header = splitItems(lines.at(0));
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> cells;
    for (std::size_t r = 1; r < lines.size(); ++r) {
        const std::vector<std::string> items = splitItems(lines[r]);
        const std::int32_t line = std::stoi(items.at(0));
        for (std::size_t c = 1; c < items.size(); ++c) {
            std::string cell = items[c];
            // A single leading blank is dropped, so a cell written after ", " compares equal to
            // the bare number text.
            if (cell.starts_with(' ')) cell.erase(0, 1);
            // Keyed by (column ID, line ID), the order the edge checks below look cells up in.
            cells[{std::stoi(header.at(c)), line}] = cell;
        }
    }
    return cells;
}

TEST(NetworkFiles, EdgesAgreeWithTheCountAndPercentFiles) {
    // fix_pairs is the cell of column ID1 and line ID2 of "Kelvo1.csv"; percent_1_with_2
    // cut to one decimal is the same cell of "PERCENT.csv", percent_2_with_1 the one of
    // column ID2 and line ID1.
    RandomStudy study(23, 7);
    const auto countCells = matrixCells(
        collect([&](const base::TextSink& s) { analysis::writeCountFile(s, study.individuals, study.counts); }));
    const auto percentCells = matrixCells(collect([&](const base::TextSink& s) {
        analysis::writePercentFile(s, study.individuals, study.counts, study.qualifies);
    }));
    const std::vector<std::string> lines = splitLines(networkFile(study.inputs(), NetworkFile::Edges, true), "\n");
    // With allPairs every one of the 23·22/2 = 253 pairs is written, plus the header.
    ASSERT_EQ(lines.size(), 1 + 23 * 22 / 2);
    int nonZeroPercents = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        SCOPED_TRACE(lines[k]);
        const std::vector<std::string> items = splitItems(lines[k]);
        ASSERT_EQ(items.size(), 13u);
        const std::int32_t id1 = std::stoi(items[0]);
        const std::int32_t id2 = std::stoi(items[1]);
        // fix_pairs must be the count file's cell text exactly, not just the same number.
        EXPECT_EQ(items[4], countCells.at({id1, id2}));
        // Item 11 is looked up at column ID1 and line ID2, item 12 at the swapped cell, so mixing
        // the two up fails on the asymmetric counts.
        for (auto [item, cell] : {std::pair{11, std::pair{id1, id2}}, std::pair{12, std::pair{id2, id1}}}) {
            float value = 0;
            const std::string& text = items[static_cast<std::size_t>(item)];
            // The whole item must parse as a float, so trailing text or a wrong format fails the
            // next check.
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            ASSERT_EQ(end, text.data() + text.size());
            const std::string& fileCell = percentCells.at(cell);
            // The percent file writes a zero as "0" and every other value through
            // `formatPercentCell`, so the edge value is formatted the same way before comparing.
            EXPECT_EQ(value == 0 ? "0" : analysis::formatPercentCell(value), fileCell) << "column " << cell.first;
            nonZeroPercents += value != 0;
        }
    }
    // Guards against a study whose percentages are all 0, which would let the loop pass without
    // testing anything.
    EXPECT_GT(nonZeroPercents, 50);  // the study does test the percentages
}

TEST(NetworkFiles, HerdsAndTemplatesAgreeWithTheHerdFile) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        RandomStudy study(40, seed);
        // More than one template is needed for an individual's herds field to hold a list joined
        // by ";".
        ASSERT_GT(study.templates.size(), 1u);
        const std::string herdFile = collect([&](const base::TextSink& s) {
            analysis::writeHerdFile(s, study.individuals, study.similarity, study.frequency, study.templates, 30);
        });
        // For every individual, the templates of its "Yes" lines in file order.
        std::map<std::string, std::string> expected;
        // Every individual starts with an empty entry, so one with no "Yes" line is expected to
        // have an empty herds field.
        for (const analysis::Individual& individual : study.individuals) expected[std::to_string(individual.id)];
        const std::vector<std::string> herdLines = splitLines(herdFile, "\r\n");
        for (std::size_t k = 1; k < herdLines.size(); ++k) {
            const std::vector<std::string> items = splitItems(herdLines[k]);
            // Only "Yes" lines count; item 1 is read as the template ID and item 2 as the member
            // ID.
            if (items[0] != "Yes") continue;
            std::string& herds = expected[items[2]];
            // Joins template IDs with ";" in the herd file's line order, the order the node file
            // must match.
            herds += (herds.empty() ? "" : ";") + items[1];
        }
        std::set<std::string> templateIds;
        for (std::int32_t t : study.templates) {
            // Templates are 1-based positions, hence the −1 when turning them into IDs.
            templateIds.insert(std::to_string(study.individuals[static_cast<std::size_t>(t) - 1].id));
        }
        const std::vector<std::string> nodes = splitLines(networkFile(study.inputs(), NetworkFile::Nodes), "\n");
        // Forty individuals, one node line each, plus the header.
        ASSERT_EQ(nodes.size(), 41u);
        for (std::size_t k = 1; k < nodes.size(); ++k) {
            const std::vector<std::string> items = splitItems(nodes[k]);
            ASSERT_EQ(items.size(), 9u) << nodes[k];
            EXPECT_EQ(items[6], expected.at(items[0])) << nodes[k];
            EXPECT_EQ(items[5], templateIds.contains(items[0]) ? "1" : "0") << nodes[k];
        }
    }
}

TEST(NetworkFiles, OnlyPairsSeenTogetherUnlessAllPairs) {
    RandomStudy study(15, 11);
    // Stores each together pair as (ID of the earlier individual, ID of the later one), the order
    // the edge file writes them in.
    std::set<std::pair<std::int32_t, std::int32_t>> together;
    for (std::size_t a = 1; a <= 15; ++a) {
        for (std::size_t b = a + 1; b <= 15; ++b) {
            if (study.dyads.datesTogether(a, b) > 0)
                together.insert({study.individuals[a - 1].id, study.individuals[b - 1].id});
        }
    }
    ASSERT_FALSE(together.empty());
    // Requiring a nonempty, strict subset of the 105 pairs makes sure the filter both keeps and
    // drops lines.
    ASSERT_LT(together.size(), std::size_t{15 * 14 / 2});
    const std::vector<std::string> lines = splitLines(networkFile(study.inputs(), NetworkFile::Edges, false), "\n");
    std::vector<std::pair<std::int32_t, std::int32_t>> written;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<std::string> items = splitItems(lines[k]);
        written.emplace_back(std::stoi(items[0]), std::stoi(items[1]));
        // Item 5 is dates_together, which must never be 0 without allPairs.
        EXPECT_NE(items[5], "0");
    }
    // In the individuals' order: here IDs fall, so each line's IDs fall too.
    std::vector<std::pair<std::int32_t, std::int32_t>> expected(together.begin(), together.end());
    // Since IDs fall with the index, sorting ID pairs in falling order gives index order. With IDs
    // 993, 986 and 979 this gives (993,986), (993,979), (986,979), which is pairs (1,2), (1,3),
    // (2,3).
    std::sort(expected.begin(), expected.end(), [](auto x, auto y) { return x > y; });
    EXPECT_EQ(written, expected);
    const std::string graphml = networkFile(study.inputs(), NetworkFile::Graphml);
    std::size_t edges = 0;
    // The GraphML file, also written without allPairs, must hold one edge element for each
    // together pair.
    for (std::size_t at = graphml.find("<edge "); at != std::string::npos; at = graphml.find("<edge ", at + 1)) ++edges;
    EXPECT_EQ(edges, together.size());
}

TEST(NetworkFiles, NamesAreQuotedSoThatTheNodeFileReadsBackAsANamesFile) {
    // Names with commas, quotes, blanks, tabs, separators, non-ASCII letters and formula-like or
    // missing-value-like text, all of which must survive a round trip.
    const std::vector<std::string> names = {
        "plain", "with, comma", "\"quoted\"", "  leading blanks", "trailing\t", "semi;colon", "Ümit ✓", "a\"b",
        "=1+2",  "-",           "NA",
    };
    std::vector<analysis::Individual> individuals;
    NameTable table;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // IDs run from −3 upward, so negative IDs and 0 are covered too.
        individuals.push_back({static_cast<std::int32_t>(k) - 3, 0});
        table[individuals.back().id] = names[k];
    }
    const std::size_t count = individuals.size();
    analysis::CountMatrix counts(count);
    // Every fix and date count is 1 and no dates are shared, so no pair is together and only the
    // node lines carry the names.
    DyadCounts dyads{std::vector<std::int32_t>(count + 1, 1), std::vector<std::int32_t>(count + 1, 1),
                     analysis::CountMatrix(count), analysis::CountMatrix(count)};
    analysis::SimilarityMatrix similarity(count);
    std::vector<std::uint8_t> qualifies(count + 1, 0);
    std::vector<std::int32_t> frequency(count + 1, 0);
    // One template, the first individual, with frequency 1 and its own similarity cell set, to
    // give the node file a minimal herd.
    std::vector<std::int32_t> templates{1};
    frequency[1] = 1;
    similarity.set(1, 1);
    const NetworkInputs in{individuals, counts, qualifies, dyads, similarity, frequency, templates, 50, table};
    const std::string nodes = networkFile(in, NetworkFile::Nodes);
    EXPECT_NE(nodes.find("\n-3,plain,"), std::string::npos);
    // A name holding a comma is quoted, and a name holding quotes is quoted with each quote
    // doubled.
    EXPECT_NE(nodes.find("\n-2,\"with, comma\","), std::string::npos);
    EXPECT_NE(nodes.find("\n-1,\"\"\"quoted\"\"\","), std::string::npos);
    // Leading blanks are quoted too, so a reader that trims unquoted items keeps them.
    EXPECT_NE(nodes.find("\n0,\"  leading blanks\","), std::string::npos);
    // The node file's ID and name columns must read back through the names-file reader into
    // exactly the table written.
    EXPECT_EQ(readNamesText(nodes, "nodes"), table);
}

// ---------------------------------------------------------------------------------------
// Names files

TEST(NamesFile, ReadsTheIdAndNameOfEachLine) {
    struct Case {
        const char* what;
        std::string text;
        NameTable expected;
    };
    // Covers extra columns, quoted headers and items, trimming of unquoted items but not quoted
    // ones, mixed line ends, decimal and signed IDs, and empty names dropped. A repeated identical
    // line is accepted. Columns are found by header in any letter case, with the first two taken
    // when none is headed ID. In the ID-map case, the column headed ID holds the IDs and the other
    // holds the names.
    const Case cases[] = {
        {"the telemetry import's file",
         "ID,name,tag,fixes,first,last\n12,Ama,T-881,410,2019-03-01,2019-09-30\n5,Bo,T-17,12,2019-"
         "03-02,2019-03-09\n",
         {{12, "Ama"}, {5, "Bo"}}},
        {"quotes, doubled quotes and commas inside",
         "\"ID\",\"name\"\n\"12\",\"Ama, \"\"the elder\"\"\"\n5 , \"  Bo \" ,x\n",
         {{12, "Ama, \"the elder\""}, {5, "  Bo "}}},
        {"CR LF, lone CR, blank lines, no last line end",
         "ID,name\r\n\r\n12,Ama\r  \r5,Bo\r\n\n31,Cy",
         {{12, "Ama"}, {5, "Bo"}, {31, "Cy"}}},
        {"a byte order mark", "\xEF\xBB\xBFID,name\n12,Ama\n", {{12, "Ama"}}},
        {"IDs written as decimals and with signs",
         "ID,name\n12.0,Ama\n-4,Neg\n+7,Pos\n",
         {{12, "Ama"}, {-4, "Neg"}, {7, "Pos"}}},
        {"an empty name leaves the ID unnamed", "ID,name\n12,\n5,\"\"\n31,Cy\n", {{31, "Cy"}}},
        {"the same name twice", "ID,name\n12,Ama\n12,Ama\n", {{12, "Ama"}}},
        {"a header only", "ID,name\n", {}},
        {"UTF-8 names and a tab", "ID,name\n1,Ümit\n2,\"a\tb\"\n", {{1, "Ümit"}, {2, "a\tb"}}},
        {"an ID map: the IDs headed ID, the names from the other column",
         "original_id,ID\nE001,1\nE003,2\n",
         {{1, "E001"}, {2, "E003"}}},
        {"the columns found by their headers in any letter case and place",
         "tag,Name,id\nT-1,Ama,12\nT-2,Bo,5\n",
         {{12, "Ama"}, {5, "Bo"}}},
        {"no column headed ID: the first two", "animal,label\n12,Ama\n", {{12, "Ama"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second argument is the text that fault messages begin with, as the next test shows.
        EXPECT_EQ(readNamesText(c.text, "names file ids.csv"), c.expected);
    }
}

TEST(NamesFile, FaultsNameTheLineFieldAndText) {
    struct Case {
        std::string text;
        std::string detail;
    };
    const std::string w = "names file ids.csv";
    const Case cases[] = {
        {"", w + " is empty; it needs a header line such as ID,name"},
        {"\n  \n", w + " is empty; it needs a header line such as ID,name"},
        {"12,Ama\n5,Bo\n", w + ", line 1 (header) starts with the number \"12\"; the first line names the columns, "
                               "such as ID,name"},
        {"ID\n12\n", w + ", line 1 (header): expected at least 2 items (ID, name), found 1"},
        {"ID,name\n12,Ama\n\n5\n", w + ", line 4: expected at least 2 items (ID, name), found 1"},
        {"ID,name\nabc,Ama\n", w + ", line 2, field ID: \"abc\" is not a number"},
        {"ID,name\n ,Ama\n", w + ", line 2, field ID is empty"},
        {"ID,name\n3000000000,Ama\n", w + ", line 2, field ID: \"3000000000\" is outside the 32-bit integer range"},
        {"ID,name\n12,\"Ama\n", w + ", line 2: a double quote opened in item 2 is not closed on this line"},
        {"ID,name\n12,\"Ama\"x,3\n", w + ", line 2: unexpected text \"x\" after the closing double quote of item 2"},
        // A quote never closes on a later line, and the first fault of a line is the one told.
        {"ID,name\n12,\"Ama\n5,Bo\"\n", w + ", line 2: a double quote opened in item 2 is not closed on this line"},
        {"ID,name\r\n\r\n12,\"Ama\"  x y ,\"3\n",
         w + ", line 3: unexpected text \"x y \" after the closing double quote of item 2"},
        {"\"ID\"\"\n", w + ", line 1 (header): a double quote opened in item 1 is not closed on this line"},
        {"ID,name\n12,Ama\n5,Bo\n12,Amy\n",
         w + ", line 4, field ID: 12 has two names, \"Ama\" on line 2 and \"Amy\" here"},
        {"ID,name\n12,Caf\xE9\n", w + ", line 2, field name: \"Caf\xE9\" is not UTF-8 text; save the file as UTF-8"},
        {"ID,name\n12,\xC0\xAF\n", w + ", line 2, field name: \"\xC0\xAF\" is not UTF-8 text; save the file as UTF-8"},
        {"ID,name\n12,A\x01"
         "B\n",
         w + ", line 2, field name: \"A\\x01B\" holds a control character or a noncharacter"},
        {"ID,name\n12,\xEF\xBF\xBF\n",
         w + ", line 2, field name: \"\xEF\xBF\xBF\" holds a control character or a noncharacter"},
        {std::string("\xff\xfeI\0D\0,\0n\0", 10), w + " is UTF-16 text; save it as UTF-8 (or plain ASCII) text"},
        {std::string("I\0D\0,\0n\0\n\0", 10), w + " is UTF-16 text; save it as UTF-8 (or plain ASCII) text"},
        {std::string("\xff\xfe\0\0I\0\0\0", 8), w + " is UTF-32 text; save it as UTF-8 (or plain ASCII) text"},
        {"ID,name,ID\n12,Ama,13\n",
         w + ", line 1 (header): items 1 and 3 are both headed \"ID\"; which one holds the IDs?"},
        {"id,Name,name\n12,Ama,Bo\n",
         w + ", line 1 (header): items 2 and 3 are both headed \"name\"; which one holds the names?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A case passes only if `readNamesText` throws a `base::Error` marked InputMalformed with
        // exactly the expected message; returning normally is a failure.
        try {
            readNamesText(c.text, w);
            ADD_FAILURE() << "no fault";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.cause(), base::Cause::InputMalformed);
            EXPECT_EQ(std::string(e.what()), c.detail);
        }
    }
}

TEST(NamesFile, ReadFromAFileOrWithTheSystemsErrorText) {
    testing_support::TempFolder folder;
    testing_support::writeFile(folder / "ids.csv", "ID,name\n12,Ama\n");
    // Reading from disk gives the same table as reading the text.
    EXPECT_EQ(readNamesFile(folder / "ids.csv"), (NameTable{{12, "Ama"}}));

    testing_support::writeFile(folder / "bad.csv", "ID,name\nx,Ama\n");
    try {
        readNamesFile(folder / "bad.csv");
        ADD_FAILURE() << "no fault";
    } catch (const base::Error& e) {
        // From a file, the message's leading text is "names file " followed by the path.
        EXPECT_EQ(std::string(e.what()),
                  "names file " + (folder / "bad.csv").string() + ", line 2, field ID: \"x\" is not a number");
    }
    // A missing file and a path that names the folder itself both fail as InputMissing, with the
    // system's error text after the quoted path.
    for (const auto& [name, text] :
         {std::pair{"missing.csv", "No such file or directory"}, std::pair{"", "Is a directory"}}) {
        try {
            readNamesFile(folder / name);
            ADD_FAILURE() << "no fault";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.cause(), base::Cause::InputMissing);
            EXPECT_EQ(std::string(e.what()),
                      "cannot read the names file \"" + (folder / name).string() + "\": " + text);
        }
    }
}

TEST(HerdList, NamesHoldingTheSeparatorOrAQuoteStayOneNameEach) {
    // One herd of members 1, 2 and 3 whose one template is 1.
    const std::vector<analysis::Individual> individuals = {{1, 0}, {2, 0}, {3, 0}};
    const NameTable names{{1, "Ama;Bo"}, {2, "Cy \"the\" one"}, {3, "Di"}};
    const std::vector<analysis::DistinctHerd> herds = {{{1, 2, 3}, {1}}};
    // Each name holding ";" or a quote is quoted with its quotes doubled, the names are joined by
    // ";", and the whole item is quoted again for CSV. A quote in a name thus ends up fourfold.
    EXPECT_EQ(herdListText(individuals, herds, names),
              "herd,size,templates,members,names\n"
              "1,3,1,1;2;3,\"\"\"Ama;Bo\"\";\"\"Cy \"\"\"\"the\"\"\"\" one\"\";Di\"\n");
    // Read as CSV, and its names item as CSV with ";" between the names, it gives them back.
    const std::string item = R"("Ama;Bo";"Cy ""the"" one";Di)";
    std::vector<std::string> read;
    std::string name;
    bool quoted = false;
    for (std::size_t k = 0; k < item.size(); ++k) {
        const char c = item[k];
        // Inside quotes, a doubled quote stands for one quote character; any other quote opens or
        // closes the quoting.
        if (c == '"' && quoted && k + 1 < item.size() && item[k + 1] == '"') {
            name += '"';
            ++k;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            read.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    // The last name has no ";" after it, so it is added once the loop ends.
    read.push_back(name);
    EXPECT_EQ(read, (std::vector<std::string>{"Ama;Bo", "Cy \"the\" one", "Di"}));
}

TEST(NamesFile, StudyIdsWithoutANameRepeatTheId) {
    const NameTable names{{12, "Ama"}, {99, "not in the study"}, {-4, ""}};
    // A listed name is used; an ID that is missing from the table or has an empty name is shown as
    // its own ID text; table entries for IDs outside the study are ignored.
    EXPECT_EQ(individualNames({{5, 0}, {12, 0}, {-4, 0}}, names), (std::vector<std::string>{"5", "Ama", "-4"}));
}

// ---------------------------------------------------------------------------------------
// The run's entry point and the window's file names

TEST(NetworkFiles, EachNamedFileIsWrittenOnceInItsOrder) {
    NetworkFixture f;
    struct Case {
        NetworkOutputs outputs;
        std::vector<std::string> written;
    };
    // Fields in order are edges, nodes, graphml, names and allPairs; here the names path is empty
    // and allPairs is on.
    NetworkOutputs all{"e.csv", "n.csv", "g.graphml", "", true};
    NetworkOutputs nodesOnly;
    nodesOnly.nodes = "n.csv";
    const Case cases[] = {
        {all, {"e.csv", "n.csv", "g.graphml"}},
        {nodesOnly, {"n.csv"}},
        {NetworkOutputs{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> written;
        std::map<std::string, std::string> texts;
        // Records each path the writer opens; an empty path must not be opened, and the three
        // files come in edge, node, GraphML order.
        writeNetworkFiles(c.outputs, f.inputs(), [&](const std::filesystem::path& path) {
            written.push_back(path.string());
            // A pointer into `std::map` stays valid as later entries are added, so each sink keeps
            // writing into its own file's text.
            std::string* text = &texts[path.string()];
            return base::TextSink([text](std::string_view piece) { *text += piece; });
        });
        EXPECT_EQ(written, c.written);
        // Written together, each file is what it is written alone.
        if (texts.contains("e.csv")) {
            // Compared with allPairs on because `all` sets it.
            EXPECT_EQ(texts["e.csv"], networkFile(f.inputs(), NetworkFile::Edges, true));
        }
        if (texts.contains("n.csv")) {
            EXPECT_EQ(texts["n.csv"], networkFile(f.inputs(), NetworkFile::Nodes));
        }
        if (texts.contains("g.graphml")) {
            EXPECT_EQ(texts["g.graphml"], networkFile(f.inputs(), NetworkFile::Graphml));
        }
    }
}

TEST(NetworkFiles, AStopEndsTheWriting) {
    NetworkFixture f;
    // A stop check that always answers yes.
    const base::StopRequested stop = [] { return true; };
    // Each of the three writers must notice the stop and throw a `base::Error` marked Cancelled.
    for (NetworkFile file : {NetworkFile::Edges, NetworkFile::Nodes, NetworkFile::Graphml}) {
        try {
            networkFile(f.inputs(), file, false, stop);
            ADD_FAILURE() << "not stopped";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.cause(), base::Cause::Cancelled);
        }
    }
}

TEST(NetworkFiles, FilesBesideTheResultsAndTheNamesFileBesideTheInput) {
    testing_support::TempFolder folder;
    const std::filesystem::path input = folder / "fixes.csv";
    // The three output files get fixed names in the results folder, and allPairs stays off.
    NetworkOutputs outputs = networkFilesBeside(folder.path(), input);
    EXPECT_EQ(outputs.edges, folder / "Kelvo1_edges.csv");
    EXPECT_EQ(outputs.nodes, folder / "Kelvo1_nodes.csv");
    EXPECT_EQ(outputs.graphml, folder / "Kelvo1.graphml");
    EXPECT_EQ(outputs.names, std::filesystem::path());
    EXPECT_FALSE(outputs.allPairs);

    // A names file is picked up only once a file named after the input's stem plus "_ids.csv"
    // exists beside the input.
    testing_support::writeFile(folder / "fixes_ids.csv", "ID,name\n");
    EXPECT_EQ(networkFilesBeside(folder.path(), input).names, folder / "fixes_ids.csv");
    // An input given as "-" has no folder beside it, so no names file is chosen.
    EXPECT_EQ(networkFilesBeside(folder.path(), "-").names, std::filesystem::path());
    // A folder with the matching name is not taken as a names file.
    std::filesystem::create_directory(folder / "other_ids.csv");  // a folder is no names file
    EXPECT_EQ(networkFilesBeside(folder.path(), folder / "other.csv").names, std::filesystem::path());
}

}  // namespace
}  // namespace kelvo::network
