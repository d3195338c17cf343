#pragma once

#include <string>
#include <vector>

#include "network_files.h"
#include "run.h"

namespace CLI {
class App;
}

namespace analysis {
class FileDoor;
}

namespace cli {

/// Adds "--plot KIND=FILE" (heatmap or network; any number of times) to `app`; the texts
/// given land in `plots`.
void addPlotOption(CLI::App& app, std::vector<std::string>& plots);

/// Names the plots asked for to `door`.
void planPlots(analysis::FileDoor& door, const std::vector<std::string>& plots);

/// Writes the plots asked for from the results of the completed run `settings` describes
/// (its folder, and the edge and node files of `networkFiles` when it wrote them) through
/// `door`, which planPlots named them to, all or none. A relative FILE is taken from the
/// current folder. Returns the exit status: 0, or 1 or 130 after printing the cause.
int writePlots(const std::vector<std::string>& plots, const analysis::RunSettings& settings,
               const analysis::NetworkOutputs& networkFiles, analysis::FileDoor& door);

}  // namespace cli
