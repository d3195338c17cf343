#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "analysis/similarity_matrix.h"

namespace kelvo::network {

/// The texts one block of work makes, one per output.
using BlockTexts = std::vector<std::string>;

/// Makes the texts of blocks 0..count-1 on `workers` threads and hands them to `write`,
/// block after block in order, on the calling thread. `make(block, texts, stop)` appends
/// to the block's texts (one per output, cleared before each block) and may ask `stop`;
/// `write(block, texts)` sends them on. Only a few blocks are made ahead of the one
/// written, so memory stays bounded. The calling thread alone asks `stopRequested` (about
/// every 50 ms) and alone calls `write`; `meanwhile`, when given, runs on the calling thread
/// once the workers have started, before the first block is written. A fault of `make`,
/// `write` or `meanwhile`, or a stop, ends the workers and is thrown on the calling thread
/// once they have all ended.
void makeBlocksInOrder(std::size_t count, std::size_t outputs, unsigned workers,
                       const std::function<void(std::size_t, BlockTexts&, const base::StopRequested&)>& make,
                       const std::function<void(std::size_t, const BlockTexts&)>& write,
                       const base::StopRequested& stopRequested, const std::function<void()>& meanwhile = {});

}  // namespace kelvo::network
