#pragma once

#include <string>

namespace analysis {

/// The share of this machine's memory a run may plan to use: 80 percent of the
/// physical memory, or 0 when it cannot be told.
double memoryBudget();

/// This machine's physical memory in bytes, or 0 when it cannot be told.
double physicalMemory();

/// Bytes as "12.3 GB".
std::string gigabytes(double bytes);

}  // namespace analysis
