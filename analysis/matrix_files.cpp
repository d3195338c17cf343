#include "matrix_files.h"

#include <charconv>

#include "number_text.h"
#include "percent_matrix.h"

namespace analysis {

namespace {

void appendInt(std::string& out, std::int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

/// Writes the common layout; `cell(out, c, r)` appends the text of X(c, r).
template <typename Cell>
void writeMatrix(const TextSink& sink, const std::vector<Individual>& individuals, Cell cell) {
    constexpr std::size_t kFlushAt = 1 << 20;
    std::string out = matrixHeader(individuals);
    out += "\r\n";
    for (std::size_t r = 1; r <= individuals.size(); ++r) {
        out += rowLabel(individuals[r - 1].id);
        for (std::size_t c = 1; c <= individuals.size(); ++c) {
            out += ',';
            cell(out, c, r);
        }
        out += "\r\n";
        if (out.size() >= kFlushAt) {
            sink(out);
            out.clear();
        }
    }
    sink(out);
}

}  // namespace

std::string matrixHeader(const std::vector<Individual>& individuals) {
    std::string header = "Animal_IDs";
    for (const Individual& individual : individuals) {
        header += ',';
        appendInt(header, individual.id);
    }
    return header;
}

std::string rowLabel(std::int32_t id) {
    std::string label = id < 0 ? "" : " ";
    appendInt(label, id);
    label += ' ';
    return label;
}

void writeCountFile(const TextSink& sink, const std::vector<Individual>& individuals, const CountMatrix& counts) {
    writeMatrix(sink, individuals, [&](std::string& out, std::size_t c, std::size_t r) {
        out += ' ';
        appendInt(out, counts(c, r));
    });
}

void writePercentFile(const TextSink& sink, const std::vector<Individual>& individuals, const CountMatrix& counts,
                      const std::vector<std::uint8_t>& qualifies) {
    writeMatrix(sink, individuals, [&](std::string& out, std::size_t c, std::size_t r) {
        if (qualifies[c]) {
            out += formatPercentCell(percentCell(counts(c, r), counts(c, c)));
        } else {
            out += '0';
        }
    });
}

void writeSimilarityFile(const TextSink& sink, const std::vector<Individual>& individuals,
                         const SimilarityMatrix& similarity) {
    writeMatrix(sink, individuals, [&](std::string& out, std::size_t c, std::size_t r) {
        out += similarity(c, r) ? " 1" : " 0";
    });
}

}  // namespace analysis
