#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/matrix.h"

namespace kelvo::analysis {

/// The sizes in bytes of the result files, worked out from what the run knows before it
/// writes them, so that a run too large for the disk fails before it fills it. The
/// count and similarity files are sized exactly; the percent and herd files from above,
/// by at most a few bytes a cell or line.
/// `eachRow` is called before each row of the counts, so that a caller can stop the work.
std::uint64_t countFileSize(const std::vector<Individual>& individuals, const CountMatrix& counts,
                            const std::function<void()>& eachRow = {});
std::uint64_t percentFileBound(const std::vector<Individual>& individuals, const CountMatrix& counts,
                               const std::vector<std::uint8_t>& qualifies, const std::function<void()>& eachRow = {});
std::uint64_t similarityFileSize(const std::vector<Individual>& individuals);
/// With `templates` the positions of the templates; with none, the smallest herd file
/// (one template of the shortest ID) a run can write.
std::uint64_t herdFileBound(const std::vector<Individual>& individuals, const std::vector<std::int32_t>& templates);

}  // namespace kelvo::analysis
