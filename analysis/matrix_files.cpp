#include "analysis/matrix_files.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <thread>

#include "analysis/number_text.h"
#include "analysis/percent_matrix.h"

namespace kelvo::analysis {

namespace {

void appendInt(std::string& out, std::int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

/// Lines are made 64 at a time: line r's cells are X(c, r) for every column c, so a batch
/// first gathers, for each c, the cells X(c, r0 .. r0 + 63), which lie side by side.
constexpr std::size_t kBatchLines = 64;

/// The cells of lines [r0, r0 + n), gathered column by column: cell(c, r0 + k) is at
/// k * (U + 1) + c.
template <typename T>
void gatherLines(const Matrix<T>& matrix, std::size_t r0, std::size_t n, std::vector<T>& block) {
    const std::size_t side = matrix.individuals() + 1;
    block.resize(n * side);
    for (std::size_t c = 1; c < side; ++c) {
        const T* from = matrix.row(c) + r0;
        for (std::size_t k = 0; k < n; ++k) block[k * side + c] = from[k];
    }
}

/// Writes the common layout. `lines(out, worker, r0, n)` appends the text of lines
/// r0 .. r0 + n - 1, n at most 64 and r0 - 1 a multiple of 64, using the scratch space of
/// `worker`; the batches are made on all cores (at most 4), a few at a time, and handed to
/// the sink in order.
template <typename Lines>
void writeMatrix(const base::TextSink& sink, const std::vector<Individual>& individuals, Lines lines) {
    const std::size_t count = individuals.size();
    std::string header = matrixHeader(individuals);
    header += "\r\n";
    sink(header);
    const std::size_t batches = (count + kBatchLines - 1) / kBatchLines;
    const auto workers = static_cast<std::size_t>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4));
    std::vector<std::string> texts(workers);
    std::vector<std::exception_ptr> faults(workers);
    auto make = [&](std::size_t worker, std::size_t batch) {
        try {
            texts[worker].clear();
            const std::size_t r0 = 1 + batch * kBatchLines;
            lines(texts[worker], worker, r0, std::min(kBatchLines, count + 1 - r0));
        } catch (...) {
            faults[worker] = std::current_exception();
        }
    };
    for (std::size_t first = 0; first < batches; first += workers) {
        const std::size_t now = std::min(workers, batches - first);
        std::vector<std::thread> pool;
        for (std::size_t w = 1; w < now; ++w) pool.emplace_back(make, w, first + w);
        make(0, first);
        for (auto& thread : pool) thread.join();
        for (std::size_t w = 0; w < now; ++w) {
            if (faults[w]) std::rethrow_exception(faults[w]);
            sink(texts[w]);
        }
    }
}

/// The line label of each individual, made once.
std::vector<std::string> lineLabels(const std::vector<Individual>& individuals) {
    std::vector<std::string> labels;
    labels.reserve(individuals.size());
    for (const Individual& individual : individuals) labels.push_back(rowLabel(individual.id));
    return labels;
}

/// Percentage texts by the bits of their value, in a small table that forgets: within a
/// column the same counts come back often, and the text is dear to make.
class PercentTexts {
public:
    PercentTexts() : mSlots(kSlots) {}
    const std::string& text(float value) {
        std::uint32_t bits;
        static_assert(sizeof bits == sizeof value);
        std::memcpy(&bits, &value, sizeof bits);
        Slot& slot = mSlots[(bits * 0x9E3779B1u) >> (32 - kSlotBits)];
        if (!slot.used || slot.bits != bits) {
            slot.text = formatPercentCell(value);
            slot.bits = bits;
            slot.used = true;
        }
        return slot.text;
    }

private:
    static constexpr int kSlotBits = 12;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    struct Slot {
        std::uint32_t bits = 0;
        bool used = false;
        std::string text;
    };
    std::vector<Slot> mSlots;
};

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

void writeCountFile(const base::TextSink& sink, const std::vector<Individual>& individuals, const CountMatrix& counts) {
    const std::size_t side = individuals.size() + 1;
    const std::vector<std::string> labels = lineLabels(individuals);
    std::vector<std::vector<std::int32_t>> blocks(4);
    writeMatrix(sink, individuals, [&](std::string& out, std::size_t worker, std::size_t r0, std::size_t n) {
        std::vector<std::int32_t>& block = blocks[worker];
        gatherLines(counts, r0, n, block);
        char buf[16];
        for (std::size_t k = 0; k < n; ++k) {
            out += labels[r0 + k - 1];
            const std::int32_t* cells = block.data() + k * side;
            for (std::size_t c = 1; c < side; ++c) {
                buf[0] = ',';
                buf[1] = ' ';
                auto [end, ec] = std::to_chars(buf + 2, buf + sizeof buf, cells[c]);
                out.append(buf, end);
            }
            out += "\r\n";
        }
    });
}

void writePercentFile(const base::TextSink& sink, const std::vector<Individual>& individuals, const CountMatrix& counts,
                      const std::vector<std::uint8_t>& qualifies) {
    const std::size_t side = individuals.size() + 1;
    const std::vector<std::string> labels = lineLabels(individuals);
    std::vector<std::vector<std::int32_t>> blocks(4);
    std::vector<PercentTexts> texts(4);
    std::vector<std::int32_t> own(side, 0);
    for (std::size_t c = 1; c < side; ++c) own[c] = counts(c, c);
    writeMatrix(sink, individuals, [&](std::string& out, std::size_t worker, std::size_t r0, std::size_t n) {
        std::vector<std::int32_t>& block = blocks[worker];
        PercentTexts& percent = texts[worker];
        gatherLines(counts, r0, n, block);
        for (std::size_t k = 0; k < n; ++k) {
            out += labels[r0 + k - 1];
            const std::int32_t* cells = block.data() + k * side;
            for (std::size_t c = 1; c < side; ++c) {
                out += ',';
                const std::int32_t count = cells[c];
                if (!qualifies[c] || count == 0) {
                    out += '0';  // a percentage of 0 reads "0"
                } else {
                    out += percent.text(percentCell(count, own[c]));
                }
            }
            out += "\r\n";
        }
    });
}

void writeSimilarityFile(const base::TextSink& sink, const std::vector<Individual>& individuals,
                         const SimilarityMatrix& similarity) {
    const std::size_t side = individuals.size() + 1;
    const std::vector<std::string> labels = lineLabels(individuals);
    std::vector<std::vector<std::uint64_t>> columns(4);
    writeMatrix(sink, individuals, [&](std::string& out, std::size_t worker, std::size_t r0, std::size_t n) {
        // Lines r0 .. r0 + n - 1 are bits 1 to 63 of word (r0 - 1) / 64 of each pattern and
        // bit 0 of the next word: r0 - 1 is a multiple of 64.
        std::vector<std::uint64_t>& column = columns[worker];
        column.resize(side);
        const std::size_t word = r0 / 64;
        const unsigned shift = static_cast<unsigned>(r0 % 64);
        for (std::size_t c = 1; c < side; ++c) {
            std::uint64_t bits = similarity.word(c, word) >> shift;
            if (shift != 0 && word + 1 < similarity.words()) bits |= similarity.word(c, word + 1) << (64 - shift);
            column[c] = bits;
        }
        for (std::size_t k = 0; k < n; ++k) {
            out += labels[r0 + k - 1];
            for (std::size_t c = 1; c < side; ++c) out += (column[c] >> k) & 1u ? ", 1" : ", 0";
            out += "\r\n";
        }
    });
}

}  // namespace kelvo::analysis
