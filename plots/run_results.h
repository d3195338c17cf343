#pragma once

#include "analysis/run_observer.h"
#include "base/stop.h"
#include "network/dyad_counts.h"
#include "network/network_files.h"
#include "plots/result_folder.h"

namespace kelvo::plots {

/// What the network part of a run adds to the run's tables: the dyad counts of its pair
/// scan, the names it read, and which of its files it writes.
struct RunNetwork {
    const network::DyadCounts& dyads;
    const network::NameTable& names;
    const network::NetworkOutputs& outputs;
};

/// The results of a finished run as readResultFolder() gives them from the run's files
/// before they are put in place: the same values to the bit, the network data when the
/// run writes an edge file, and the names of `network.names` (the IDs for those it does
/// not name; a folder gives them only from its node file); no run log facts.
/// `stopRequested` is asked once per individual.
ResultData runResults(const analysis::RunTables& tables, const RunNetwork& network,
                      const base::StopRequested& stopRequested = {});

}  // namespace kelvo::plots
