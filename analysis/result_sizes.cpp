#include "analysis/result_sizes.h"

#include <algorithm>

namespace kelvo::analysis {

namespace {

std::uint64_t digits(std::int64_t value) {
    std::uint64_t n = value < 0 ? 2 : 1;
    std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
    while (magnitude >= 10) {
        magnitude /= 10;
        ++n;
    }
    return n;
}

/// Everything of a matrix file but its cells' texts: the header, the row labels, the
/// commas before the cells and the line ends.
std::uint64_t matrixFrame(const std::vector<Individual>& individuals) {
    const std::uint64_t u = individuals.size();
    std::uint64_t size = 10 + 2;  // "Animal_IDs" and CR LF
    for (const Individual& individual : individuals) {
        const std::uint64_t id = digits(individual.id);
        size += 1 + id;                                    // ",<ID>" in the header
        size += (individual.id < 0 ? 0 : 1) + id + 1 + 2;  // " <ID> " and CR LF
    }
    return size + u * u;  // a comma before every cell
}

}  // namespace

std::uint64_t countFileSize(const std::vector<Individual>& individuals, const CountMatrix& counts,
                            const std::function<void()>& eachRow) {
    std::uint64_t size = matrixFrame(individuals);
    const std::size_t u = individuals.size();
    for (std::size_t c = 1; c <= u; ++c) {
        if (eachRow) eachRow();
        const std::int32_t* row = counts.row(c);
        for (std::size_t r = 1; r <= u; ++r) size += 1 + digits(row[r]);
    }
    return size;
}

std::uint64_t percentFileBound(const std::vector<Individual>& individuals, const CountMatrix& counts,
                               const std::vector<std::uint8_t>& qualifies, const std::function<void()>& eachRow) {
    std::uint64_t size = matrixFrame(individuals);
    const std::size_t u = individuals.size();
    for (std::size_t c = 1; c <= u; ++c) {
        if (eachRow) eachRow();
        if (!qualifies[c]) {
            size += u;  // "0"
            continue;
        }
        const std::int64_t own = counts(c, c);
        const std::int32_t* column = counts.row(c);
        for (std::size_t r = 1; r <= u; ++r) {
            const std::int64_t count = column[r];
            // The whole part's digits, a point and one decimal at most.
            size += count == 0 ? 1 : digits(100 * count / own) + 2;
        }
    }
    return size;
}

std::uint64_t similarityFileSize(const std::vector<Individual>& individuals) {
    const std::uint64_t u = individuals.size();
    return matrixFrame(individuals) + 2 * u * u;  // " 0" or " 1"
}

std::uint64_t herdFileBound(const std::vector<Individual>& individuals, const std::vector<std::int32_t>& templates) {
    constexpr std::uint64_t kHeader = 86;   // the header line with its CR LF
    constexpr std::uint64_t kPercent = 17;  // fifteen significant digits, "0." before them at most
    std::uint64_t ids = 0;
    std::uint64_t shortest = 11;
    for (const Individual& individual : individuals) {
        ids += digits(individual.id);
        shortest = std::min(shortest, digits(individual.id));
    }
    const std::uint64_t u = individuals.size();
    if (templates.empty()) return kHeader + ids + u * (3 + shortest + 1 + 1 + 1 + 2);
    std::uint64_t size = kHeader;
    for (std::int32_t t : templates) {
        const std::uint64_t templateId = digits(individuals[static_cast<std::size_t>(t) - 1].id);
        size += ids + u * (4 + templateId + 1 + 1 + kPercent + 2);
    }
    return size;
}

}  // namespace kelvo::analysis
