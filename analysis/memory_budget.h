#pragma once

#include <string>

namespace kelvo::analysis {

/// The share of the memory a run may plan to use: 80 percent of physicalMemory(), or 0
/// when it cannot be told.
double memoryBudget();

/// The memory this process can have: the physical memory, or less when the process or
/// its control group is limited; 0 when it cannot be told.
double physicalMemory();

/// Bytes as "12.3 GB".
std::string gigabytes(double bytes);

}  // namespace kelvo::analysis
