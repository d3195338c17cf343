#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/run.h"
#include "network/run_network_files.h"

namespace CLI {
class App;
}

namespace kelvo::cli {

/// Adds "--plot KIND=FILE" (heatmap or network; any number of times) to `app`; the texts
/// given land in `plots`.
void addPlotOption(CLI::App& app, std::vector<std::string>& plots);

/// Names the plots asked for to `door`.
void planPlots(base::FileDoor& door, const std::vector<std::string>& plots);

/// The plots asked for, as a part of the run that follows `network`: drawn from the run's
/// tables and what `network` counted in the pair scan, and put in place with the run's
/// files. A relative FILE is taken from the current folder. The animals are labelled with
/// the names `network` read, else with those of `namesBeside` (when not empty).
std::shared_ptr<analysis::RunObserver> plotFiles(const std::vector<std::string>& plots,
                                                 const std::shared_ptr<network::NetworkFiles>& network,
                                                 const std::filesystem::path& namesBeside = {});

}  // namespace kelvo::cli
