#include "memory_budget.h"

#include <unistd.h>

#include <cstdio>

namespace analysis {

double physicalMemory() {
    const double pages = static_cast<double>(::sysconf(_SC_PHYS_PAGES));
    const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
    return pages > 0 && pageSize > 0 ? pages * pageSize : 0;
}

double memoryBudget() { return 0.8 * physicalMemory(); }

std::string gigabytes(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1e9);
    return buf;
}

}  // namespace analysis
