#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/matrix.h"
#include "analysis/similarity_matrix.h"
#include "base/text_sink.h"

namespace kelvo::analysis {

/// "Animal_IDs" followed by ",<ID>" for every individual in list order.
std::string matrixHeader(const std::vector<Individual>& individuals);

/// The label that starts an individual's line: " 12 " for 12, "-4 " for -4.
std::string rowLabel(std::int32_t id);

/// The three matrix files share one layout: the header, then one line per individual
/// r = 1..U, its label followed by ",<cell>" for c = 1..U holding X(c, r). Lines end
/// with CR LF.
void writeCountFile(const base::TextSink& sink, const std::vector<Individual>& individuals, const CountMatrix& counts);
void writePercentFile(const base::TextSink& sink, const std::vector<Individual>& individuals, const CountMatrix& counts,
                      const std::vector<std::uint8_t>& qualifies);
void writeSimilarityFile(const base::TextSink& sink, const std::vector<Individual>& individuals,
                         const SimilarityMatrix& similarity);

}  // namespace kelvo::analysis
