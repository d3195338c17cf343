#include "plot_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>

#include "error.h"
#include "file_door.h"
#include "heatmap_model.h"
#include "network_model.h"
#include "result_folder.h"
#include "stop_signal.h"
#include "svg_writer.h"

namespace cli {

namespace {

enum class PlotKind { Heatmap, Network };

struct PlotRequest {
    PlotKind kind;
    std::filesystem::path path;
};

std::optional<PlotRequest> parsePlot(const std::string& text) {
    const std::size_t sign = text.find('=');
    if (sign == std::string::npos || sign + 1 == text.size()) return std::nullopt;
    const std::string kind = text.substr(0, sign);
    PlotRequest request{PlotKind::Heatmap, std::filesystem::path(text.substr(sign + 1))};
    if (kind == "network") {
        request.kind = PlotKind::Network;
    } else if (kind != "heatmap") {
        return std::nullopt;
    }
    return request;
}

std::filesystem::path fromHere(const std::filesystem::path& path) {
    std::error_code fault;
    std::filesystem::path absolute = std::filesystem::absolute(path, fault);
    return fault ? path : absolute;
}

}  // namespace

void addPlotOption(CLI::App& app, std::vector<std::string>& plots) {
    app.add_option("--plot", plots,
                   "after the run, also draw its results as an SVG picture: heatmap=FILE (the percent matrix, or "
                   "the simple ratio index with --edges, ordered by herd) or network=FILE (the association "
                   "network); may be given more than once")
        ->type_name("KIND=FILE")
        ->allow_extra_args(false)
        ->check(
            [](const std::string& text) {
                return parsePlot(text) ? std::string() : "expected heatmap=FILE or network=FILE, got \"" + text + "\"";
            },
            "");
}

void planPlots(analysis::FileDoor& door, const std::vector<std::string>& plots) {
    for (const std::string& text : plots) door.plan(fromHere(parsePlot(text)->path), "plot");
}

int writePlots(const std::vector<std::string>& plots, const analysis::RunSettings& settings,
               const analysis::NetworkOutputs& networkFiles, analysis::FileDoor& door) {
    if (plots.empty()) return 0;
    try {
        std::vector<std::string> pictures;
        finishOrEndOnStop(
            [&] {
                plot::ResultPaths paths{settings.workingFolder, networkFiles.edges, networkFiles.nodes, false};
                const plot::ResultData data = plot::readResultFolder(paths);
                std::optional<plot::HeatmapModel> heatmap;
                std::optional<plot::NetworkModel> network;
                for (const std::string& text : plots) {
                    if (parsePlot(text)->kind == PlotKind::Heatmap) {
                        if (!heatmap) heatmap = plot::buildHeatmapModel(data);
                        pictures.push_back(plot::heatmapSvg(*heatmap));
                    } else {
                        if (!network) network = plot::buildNetworkModel(data);
                        pictures.push_back(plot::networkSvg(*network));
                    }
                }
            },
            "The plots were stopped; none was written");
        for (std::size_t k = 0; k < plots.size(); ++k) {
            analysis::FileDoor::Part part = door.create(fromHere(parsePlot(plots[k])->path));
            analysis::OutputFile file(part.folder, std::move(part.file));
            file.write(pictures[k]);
            file.close();
            if (stopSignalled()) analysis::failStopped();
        }
        door.commit();
    } catch (const analysis::RunError& e) {
        if (e.cause() == analysis::Cause::Cancelled) {
            std::cerr << "The plots were stopped; none was written\n";
            return kStoppedStatus;
        }
        std::cerr << "The plots were not written: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "The plots were not written: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace cli
