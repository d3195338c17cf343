#include "plot_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>

#include "heatmap_model.h"
#include "network_model.h"
#include "picture_file.h"
#include "result_folder.h"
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

int writePlots(const std::vector<std::string>& plots, const analysis::RunSettings& settings,
               const analysis::NetworkOutputs& networkFiles) {
    if (plots.empty()) return 0;
    try {
        plot::ResultPaths paths{settings.workingFolder, networkFiles.edges, networkFiles.nodes, false};
        const plot::ResultData data = plot::readResultFolder(paths);
        std::optional<plot::HeatmapModel> heatmap;
        std::optional<plot::NetworkModel> network;
        for (const std::string& text : plots) {
            const PlotRequest request = *parsePlot(text);
            std::string svg;
            if (request.kind == PlotKind::Heatmap) {
                if (!heatmap) heatmap = plot::buildHeatmapModel(data);
                svg = plot::heatmapSvg(*heatmap);
            } else {
                if (!network) network = plot::buildNetworkModel(data);
                svg = plot::networkSvg(*network);
            }
            std::error_code ec;
            const std::filesystem::path absolute = std::filesystem::absolute(request.path, ec);
            plot::writeFileWhole(ec ? request.path : absolute, svg);
        }
    } catch (const std::exception& e) {
        std::cerr << "The plots were not written: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace cli
