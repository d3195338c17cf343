#pragma once

#include <cstdint>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/similarity_matrix.h"
#include "base/text_sink.h"

namespace kelvo::analysis {

/// The herd file has a header and one line per template and individual, templates in
/// list order outside, individuals 1..U inside: "Yes" or "No", the template's ID, the
/// individual's ID, and the share of the template's associates that the individual
/// also has, in percent. "Yes" when 100 * shared >= threshold * frequency(template).
/// Every template must have a frequency above 0. `stopRequested` is asked once per
/// template and every 4096 lines.
void writeHerdFile(const base::TextSink& sink, const std::vector<Individual>& individuals,
                   const SimilarityMatrix& similarity, const std::vector<std::int32_t>& frequency,
                   const std::vector<std::int32_t>& templates, std::int32_t temporalThreshold,
                   const base::StopRequested& stopRequested = {});

/// Whether an individual sharing `shared` of the ones of a template's pattern belongs to
/// the template's herd (a "Yes" line): 100 * shared >= threshold * frequency(template),
/// decided exactly.
inline bool belongsToHerd(std::int32_t shared, std::int32_t templateFrequency, std::int32_t temporalThreshold) {
    return 100 * static_cast<std::int64_t>(shared) >=
           static_cast<std::int64_t>(temporalThreshold) * static_cast<std::int64_t>(templateFrequency);
}

/// The positions of the templates whose herds individual `individual` belongs to, in
/// template order.
std::vector<std::int32_t> herdsOf(std::size_t individual, const SimilarityMatrix& similarity,
                                  const std::vector<std::int32_t>& frequency,
                                  const std::vector<std::int32_t>& templates, std::int32_t temporalThreshold);

/// One herd as the templates give it: its members (positions, in list order) and the
/// templates (positions, in template order) whose herds hold exactly these members.
struct DistinctHerd {
    std::vector<std::int32_t> members;
    std::vector<std::int32_t> templates;
};

/// The distinct herds of the templates, in the order of their first template: the same
/// herd found from several templates is listed once.
std::vector<DistinctHerd> distinctHerds(std::size_t individuals, const SimilarityMatrix& similarity,
                                        const std::vector<std::int32_t>& frequency,
                                        const std::vector<std::int32_t>& templates, std::int32_t temporalThreshold,
                                        const base::StopRequested& stopRequested = {});

/// The percentage of one herd line, divided first and multiplied by 100 after.
double herdPercentage(std::int32_t shared, std::int32_t templateFrequency);

}  // namespace kelvo::analysis
