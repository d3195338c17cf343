/*
 * Adds the repeatable --plot option and, when a run asks for plots, draws them as SVG files placed
 * with the run's other outputs. parsePlot reads each KIND=FILE text twice: once in the option's
 * check at parse time, and again in the later steps, which assume it succeeds. PlotFiles is a run
 * observer. planTargets reserves the plot paths and protects the names file, beforeScan reads that
 * names file, and writeFiles builds the pictures from the run's tables and the network part's
 * counts, then writes them in the order given.
 */
#include "cli/plot_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>

#include "base/file_door.h"
#include "cli/command_paths.h"
#include "cli/stop_signal.h"
#include "plots/heatmap_model.h"
#include "plots/network_model.h"
#include "plots/result_folder.h"
#include "plots/run_results.h"
#include "plots/svg_writer.h"

namespace kelvo::cli {

namespace {

enum class PlotKind { Heatmap, Network };

struct PlotRequest {
    PlotKind kind;
    std::filesystem::path path;
};

// Splits at the first '=': "network=out/graph.svg" gives Network with out/graph.svg, and
// "heatmap=a=b" gives the file "a=b". A text with no sign, an empty file part, or a kind other
// than heatmap or network gives none.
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
                   "as part of the run, also draw its results as an SVG picture: heatmap=FILE (the percent matrix, or "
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

namespace {

/// The plots asked for, drawn from the run's tables and what its network part counted,
/// and put in place with its files.
class PlotFiles final : public analysis::RunObserver {
public:
    PlotFiles(std::vector<std::string> plots, std::shared_ptr<network::NetworkFiles> network,
              std::filesystem::path namesBeside)
        : mPlots(std::move(plots)), mNetwork(std::move(network)), mNamesBeside(std::move(namesBeside)) {
        // Asks the network part to keep its tables until writeFiles has used them; releaseTables
        // follows there.
        mNetwork->keepTables();
    }

    void planTargets(base::FileDoor& door) override {
        door.protectInput(mNamesBeside, "names file");
        planPlots(door, mPlots);
    }
    analysis::ScanObserver* beforeScan(const analysis::RecordTable&,
                                       const base::StopRequested& stopRequested) override {
        // Without a names file beside the input, an empty table stands in and no file is read.
        mBesideNames =
            mNamesBeside.empty() ? network::NameTable() : network::readNamesFile(mNamesBeside, stopRequested);
        return nullptr;
    }

    void writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile& openFile,
                    const analysis::StagedFiles&, const base::StopRequested& stopRequested) override {
        // The names come from the network part when it has any, and otherwise from the file beside
        // the input.
        const auto data = std::make_shared<const plots::ResultData>(plots::runResults(
            tables,
            {mNetwork->dyads(), mNetwork->names().empty() ? mBesideNames : mNetwork->names(), mNetwork->outputs()},
            stopRequested));
        // The tables are released only after ResultData has been built from them.
        mNetwork->releaseTables();
        // Laying out a large network takes seconds and cannot stop half way: it goes on a
        // thread of its own while the run waits, hearing a stop.
        const auto pictures = std::make_shared<std::vector<std::string>>();
        const auto plots = mPlots;
        // The work captures only shared pointers and its own copy of the plot list, never this, so
        // it touches none of the observer's members.
        finishOrStop(
            [data, plots, pictures] {
                std::optional<plots::HeatmapModel> heatmap;
                std::optional<plots::NetworkModel> network;
                for (const std::string& text : plots) {
                    if (parsePlot(text)->kind == PlotKind::Heatmap) {
                        // Each model is built at most once, however many plots of its kind are
                        // asked for; two heatmaps share one model.
                        if (!heatmap) heatmap = plots::buildHeatmapModel(*data);
                        pictures->push_back(plots::heatmapSvg(*heatmap));
                    } else {
                        if (!network) network = plots::buildNetworkModel(*data);
                        pictures->push_back(plots::networkSvg(*network));
                    }
                }
            },
            stopRequested);
        // pictures holds one picture per text, in mPlots order, so index k pairs each text with
        // its picture and path.
        for (std::size_t k = 0; k < mPlots.size(); ++k) {
            const base::TextSink sink = openFile(fromCurrentFolder(parsePlot(mPlots[k])->path));
            sink((*pictures)[k]);
        }
    }

private:
    std::vector<std::string> mPlots;
    std::shared_ptr<network::NetworkFiles> mNetwork;
    std::filesystem::path mNamesBeside;  // the names file beside the input, without --names
    network::NameTable mBesideNames;
};

}  // namespace

// Paths are resolved from the current folder exactly as writeFiles resolves them, so the door
// plans the same paths that are later opened.
void planPlots(base::FileDoor& door, const std::vector<std::string>& plots) {
    for (const std::string& text : plots) door.plan(fromCurrentFolder(parsePlot(text)->path), "plot");
}

std::shared_ptr<analysis::RunObserver> plotFiles(const std::vector<std::string>& plots,
                                                 const std::shared_ptr<network::NetworkFiles>& network,
                                                 const std::filesystem::path& namesBeside) {
    return std::make_shared<PlotFiles>(plots, network, namesBeside);
}

}  // namespace kelvo::cli
