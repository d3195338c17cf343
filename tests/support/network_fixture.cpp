/*
 * Builds the hand-made three-individual study by setting its fix pair counts and running the
 * analysis steps in order, each on the previous step's result: qualifying individuals, similarity,
 * association frequencies, templates. It then sets the per-date dyad counts shown in the header's
 * table.
 */
#include "tests/support/network_fixture.h"

#include "analysis/percent_matrix.h"
#include "analysis/template_search.h"

using namespace kelvo;

namespace kelvo::testing_support {

NetworkFixture::NetworkFixture()
    : individuals{{12, 0}, {5, 0}, {31, 0}}, counts(3), names{{12, "Ama, the \"elder\""}, {5, "Bo & <Cy>"}} {
    const std::int32_t pairs[3][3] = {{60, 14, 0}, {14, 21, 2}, {0, 2, 4}};
    // The count matrix is indexed from 1, so row a - 1 of the table fills individual a.
    for (std::size_t a = 1; a <= 3; ++a) {
        for (std::size_t b = 1; b <= 3; ++b) counts(a, b) = pairs[a - 1][b - 1];
    }
    qualifies = analysis::qualifyingIndividuals(counts);
    similarity = analysis::similarityMatrix(counts, qualifies, threshold);
    frequency = analysis::associationFrequencies(similarity);
    templates = analysis::findTemplates(frequency);

    dyads.fixes = {0, 7, 5, 2};
    dyads.dates = {0, 3, 3, 1};
    dyads.datesBoth = analysis::CountMatrix(3);
    dyads.datesTogether = analysis::CountMatrix(3);
    // Each dyad value is stored under both orders of the pair so both matrices stay symmetric.
    auto pair = [&](std::size_t a, std::size_t b, std::int32_t both, std::int32_t together) {
        dyads.datesBoth(a, b) = dyads.datesBoth(b, a) = both;
        dyads.datesTogether(a, b) = dyads.datesTogether(b, a) = together;
    };
    pair(1, 2, 2, 1);
    pair(1, 3, 0, 0);
    pair(2, 3, 1, 1);
}

}  // namespace kelvo::testing_support
