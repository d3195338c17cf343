#pragma once

#include <cstdint>
#include <vector>

namespace kelvo::analysis {

/// The cut-off a further template's frequency must pass: 0.35 times the largest
/// frequency, rounded to the nearest integer, halves to even.
std::int32_t templateCutOff(std::int32_t largestFrequency);

/// TemplateList slots 1..TemplateCount as a list of positions: first the
/// highest-numbered individual with the largest frequency, then every other individual
/// whose frequency passes the cut-off, by descending frequency and, among equal
/// frequencies, ascending position. `frequency` has indices 0..U, U >= 1.
std::vector<std::int32_t> findTemplates(const std::vector<std::int32_t>& frequency);

}  // namespace kelvo::analysis
