#pragma once

#include <cstdint>
#include <ostream>

namespace kelvo::simulation {

/// A simulated Movebank event export: collared animals wandering near Banff, one GPS fix
/// every `minutesBetweenFixes` each, every value quoted as Movebank writes them, with a
/// few rows of other sensors and a few marked invisible, as real exports have.
struct ExportShape {
    std::int64_t rows = 1000000;
    int individuals = 200;
    int minutesBetweenFixes = 30;
    std::uint64_t seed = 1;
};

/// Writes the export, rows in order of time, the animals' fixes interleaved. Returns the
/// number of rows written.
std::int64_t writeMovebankExport(std::ostream& out, const ExportShape& shape);

}  // namespace kelvo::simulation
