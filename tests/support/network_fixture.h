#pragma once

#include <cstdint>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/matrix.h"
#include "analysis/similarity_matrix.h"
#include "network/dyad_counts.h"
#include "network/network_files.h"

namespace kelvo::testing_support {

/// A small study built by hand for the network files: the individuals 12, 5 and 31 and
/// four dates.
///
///            date 1       date 2    date 3   date 4
///   12       present      present   present  -
///   5        with 12      present   -        with 31
///   31       -            -         -        with 5
///
/// Pair 12-5: x 1 (date 1), yAB 1 (date 2), yA 1 (date 3), yB 1 (date 4).
/// Pair 12-31: never both present: yA 3, yB 1.
/// Pair 5-31: x 1 (date 4), yA 2, yB 0.
///
/// Fix pair counts 12: 60, 14, 0 / 5: 14, 21, 2 / 31: 0, 2, 4; 31 does not qualify. At a
/// temporal threshold of 20 the patterns are 12: {12, 5}, 5: {12, 5}, 31: none; the
/// templates are 5, then 12, and 12 and 5 belong to both herds.
///
/// Names: 12 "Ama, the "elder"", 5 "Bo & <Cy>", 31 none.
struct NetworkFixture {
    NetworkFixture();
    NetworkFixture(const NetworkFixture&) = delete;
    NetworkFixture& operator=(const NetworkFixture&) = delete;

    network::NetworkInputs inputs() const {
        return {individuals, counts, qualifies, dyads, similarity, frequency, templates, threshold, names};
    }

    std::vector<analysis::Individual> individuals;
    analysis::CountMatrix counts;
    std::vector<std::uint8_t> qualifies;
    network::DyadCounts dyads;
    analysis::SimilarityMatrix similarity;
    std::vector<std::int32_t> frequency;
    std::vector<std::int32_t> templates;
    std::int32_t threshold = 20;
    network::NameTable names;
};

}  // namespace kelvo::testing_support
