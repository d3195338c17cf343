#pragma once

#include <functional>
#include <vector>

#include "similarity_matrix.h"
#include "text_sink.h"

namespace analysis {

/// A text made on a thread of its own: `make` writes it through the sink it is given,
/// piece by piece, asking the stop check it is given now and then; `sink` receives the
/// pieces on the calling thread.
struct ParallelText {
    using Maker = std::function<void(const TextSink&, const StopRequested&)>;
    TextSink sink;
    Maker make;
};

/// Makes the texts at once, each on a thread of its own, and hands their pieces to their
/// sinks, each text's in order, on the calling thread, which alone asks `stopRequested`
/// (about every 50 ms) and alone calls the sinks. At most a few pieces of each text wait in
/// memory. A fault of a text or of a sink, or a stop, ends them all and is thrown on the
/// calling thread once every thread has ended.
void makeTextsInParallel(const std::vector<ParallelText>& texts, const StopRequested& stopRequested);

}  // namespace analysis
