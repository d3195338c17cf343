#pragma once

#include <string>

namespace analysis {

/// The share of this machine's memory a run may plan to use: 80 percent of the
/// physical memory, or 0 when it cannot be told.
double memoryBudget();

/// Bytes as "12.3 GB".
std::string gigabytes(double bytes);

}  // namespace analysis
