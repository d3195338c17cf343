#include "analysis/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace kelvo::analysis {

namespace {

/// The memory limit of the control group the process runs in (cgroup v2), or 0.
double groupLimit() {
    std::ifstream in("/sys/fs/cgroup/memory.max");
    std::string text;
    if (!(in >> text) || text == "max") return 0;
    try {
        return std::stod(text);
    } catch (...) {
        return 0;
    }
}

}  // namespace

double physicalMemory() {
    const double pages = static_cast<double>(::sysconf(_SC_PHYS_PAGES));
    const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
    double memory = pages > 0 && pageSize > 0 ? pages * pageSize : 0;
    // A limit set on the process or its group is what the run can have.
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const auto addressSpace = static_cast<double>(limit.rlim_cur);
        memory = memory > 0 ? std::min(memory, addressSpace) : addressSpace;
    }
    if (const double group = groupLimit(); group > 0) memory = memory > 0 ? std::min(memory, group) : group;
    return memory;
}

double memoryBudget() { return 0.8 * physicalMemory(); }

std::string gigabytes(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1e9);
    return buf;
}

}  // namespace kelvo::analysis
