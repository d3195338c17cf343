#include "similarity_matrix.h"

namespace analysis {

std::int32_t SimilarityMatrix::ones(std::size_t a) const {
    std::int32_t total = 0;
    for (std::size_t w = 0; w < mWords; ++w) total += std::popcount(row(a)[w]);
    return total;
}

std::int32_t SimilarityMatrix::shared(std::size_t a, std::size_t b) const {
    std::int32_t total = 0;
    const std::uint64_t* ra = row(a);
    const std::uint64_t* rb = row(b);
    for (std::size_t w = 0; w < mWords; ++w) total += std::popcount(ra[w] & rb[w]);
    return total;
}

SimilarityMatrix similarityMatrix(const CountMatrix& counts, const std::vector<std::uint8_t>& qualifies,
                                  std::int32_t temporalThreshold) {
    const std::size_t individuals = counts.individuals();
    const std::int64_t threshold = temporalThreshold;
    SimilarityMatrix similarity(individuals);
    for (std::size_t a = 1; a <= individuals; ++a) {
        if (qualifies[a]) {
            const std::int64_t needed = threshold * counts(a, a);
            const std::int32_t* row = counts.row(a);
            for (std::size_t b = 1; b <= individuals; ++b) {
                if (100 * static_cast<std::int64_t>(row[b]) >= needed) similarity.set(a, b);
            }
        } else if (threshold <= 0) {
            for (std::size_t b = 1; b <= individuals; ++b) similarity.set(a, b);
        }
    }
    return similarity;
}

std::vector<std::int32_t> associationFrequencies(const SimilarityMatrix& similarity) {
    std::vector<std::int32_t> frequency(similarity.individuals() + 1, 0);
    for (std::size_t a = 1; a <= similarity.individuals(); ++a) frequency[a] = similarity.ones(a);
    return frequency;
}

}  // namespace analysis
