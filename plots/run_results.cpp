/*
 * Rebuilds in memory, straight from a run's tables, the result data that reading the run's files
 * back would give. runResults fills the IDs and their positions first, then fillMatrices and
 * fillHerds, and then fillEdges only when an edge file is written. Each of these checks the stop
 * callback once per outer step. The tables number individuals from 1 and ResultData numbers them
 * from 0, so every position is shifted down by one. Percentages pass through the files' own text
 * formatters and are parsed back, so each value matches the written one to the bit.
 */
#include "plots/run_results.h"

#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>

#include "analysis/herd_grouping.h"
#include "analysis/number_text.h"
#include "analysis/percent_matrix.h"
#include "base/error.h"

namespace kelvo::plots {

namespace {

void askStop(const base::StopRequested& stopRequested) {
    // An empty callback never stops the work; a callback that answers true ends it through
    // base::failStopped.
    if (stopRequested && stopRequested()) base::failStopped();
}

/// A number as its file holds it and the reader reads it back.
template <typename Number>
Number readBack(const std::string& text) {
    // std::from_chars leaves the value untouched when the text does not parse, so such a text
    // reads back as zero.
    Number value{};
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

/// The cells of "PERCENT.csv" as read back: the percentage cut to one decimal.
class PercentCells {
public:
    float cell(float exact) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &exact, sizeof bits);
        // Each distinct bit pattern is formatted and parsed only once; later cells with the same
        // exact value reuse the stored result. Keying by bits rather than by float keeps the
        // lookup exact.
        const auto [at, added] = mRead.try_emplace(bits, 0.0f);
        if (added) at->second = readBack<float>(analysis::formatPercentCell(exact));
        return at->second;
    }

private:
    std::unordered_map<std::uint32_t, float> mRead;  // by the bits of the exact value
};

void fillMatrices(const analysis::RunTables& tables, ResultData& data, const base::StopRequested& stopRequested) {
    const std::size_t n = data.size();
    data.counts.assign(n * n, 0);
    data.percents.assign(n * n, 0.0f);
    PercentCells percents;
    // Column a and line b of the files hold the cell (a, b), positions from 1.
    for (std::size_t a = 1; a <= n; ++a) {
        askStop(stopRequested);
        const std::int32_t own = tables.counts(a, a);
        for (std::size_t b = 1; b <= n; ++b) {
            const std::int32_t count = tables.counts(a, b);
            // The matrices are laid out by line: line b, column a. For n = 3, the cell (a = 2, b =
            // 3) lands at (3 - 1) * 3 + (2 - 1) = 7.
            const std::size_t cell = (b - 1) * n + (a - 1);
            data.counts[cell] = count;
            // A percentage is computed only for a qualifying individual a and a nonzero count,
            // taken against a's own diagonal count; every other cell keeps the 0 it was assigned.
            if (tables.qualifies[a] && count != 0) {
                data.percents[cell] = percents.cell(analysis::percentCell(count, own));
            }
        }
    }
}

/// The templates and their herds as "HERDS.csv" lists them.
void fillHerds(const analysis::RunTables& tables, ResultData& data, const base::StopRequested& stopRequested) {
    for (std::int32_t t : tables.templates) {
        askStop(stopRequested);
        const auto slot = static_cast<std::size_t>(t);
        const std::int32_t frequency = tables.frequency[slot];
        data.templates.push_back(slot - 1);
        data.herds.emplace_back();
        for (std::size_t m = 1; m <= data.size(); ++m) {
            const std::int32_t shared = tables.similarity.shared(slot, m);
            if (!analysis::belongsToHerd(shared, frequency, tables.temporalThreshold)) continue;
            HerdLine line;
            line.member = true;
            line.templatePosition = slot - 1;
            line.individual = m - 1;
            // The herd percentage is also taken through its file text and back, so that it equals
            // what the herd file would be read as.
            line.percent = readBack<double>(analysis::formatHerdPercent(analysis::herdPercentage(shared, frequency)));
            data.herds.back().push_back(m - 1);
            data.herdLines.push_back(line);
        }
    }
}

/// The rows of the edge file.
void fillEdges(const analysis::RunTables& tables, const RunNetwork& network, NetworkData& out,
               const base::StopRequested& stopRequested) {
    const std::size_t n = tables.individuals.size();
    for (std::size_t a = 1; a <= n; ++a) {
        askStop(stopRequested);
        for (std::size_t b = a + 1; b <= n; ++b) {
            // A pair that never shares a date becomes an edge only when all pairs are asked for.
            if (network.dyads.datesTogether(a, b) == 0 && !network.outputs.allPairs) continue;
            const network::DyadIndices dyad = network::dyadIndices(network.dyads, a, b);
            EdgeRow edge;
            edge.a = a - 1;
            edge.b = b - 1;
            edge.fixPairs = tables.counts(a, b);
            edge.datesTogether = dyad.x;
            edge.datesBoth = dyad.x + dyad.yAB;
            edge.datesOnlyA = dyad.yA;
            edge.datesOnlyB = dyad.yB;
            edge.sri = dyad.sri;
            edge.hwi = dyad.hwi;
            // The index is taken before push_back, so it is the position the new edge is about to
            // occupy.
            out.edgeIndex.emplace(pairKey(edge.a, edge.b), out.edges.size());
            out.edges.push_back(edge);
        }
    }
}

}  // namespace

ResultData runResults(const analysis::RunTables& tables, const RunNetwork& network,
                      const base::StopRequested& stopRequested) {
    ResultData data;
    const std::size_t n = tables.individuals.size();
    for (std::size_t i = 0; i < n; ++i) {
        data.ids.push_back(tables.individuals[i].id);
        data.positions.emplace(data.ids.back(), i);
    }
    fillMatrices(tables, data, stopRequested);
    fillHerds(tables, data, stopRequested);
    const bool nodes = !network.outputs.nodes.empty();
    data.names = network::individualNames(tables.individuals, network.names);
    if (network.outputs.edges.empty()) return data;
    NetworkData& out = data.network.emplace();
    fillEdges(tables, network, out, stopRequested);
    if (nodes) {
        // The dyad tables keep an unused slot 0 for their 1-based positions; copying from begin()
        // + 1 makes them 0-based like the rest of ResultData.
        out.fixes.assign(network.dyads.fixes.begin() + 1, network.dyads.fixes.end());
        out.dates.assign(network.dyads.dates.begin() + 1, network.dyads.dates.end());
        out.hasNodes = true;
    }
    return data;
}

}  // namespace kelvo::plots
