// Benchmarks of the results view and of the plot library on simulated studies: the view of
// 500 and of 5,000 individuals from the result folder to its first paint, the layout of 500
// nodes, and the two SVG pictures. Each study is run once, before the timing, into a
// temporary folder with the network files.
//   QT_QPA_PLATFORM=offscreen build/bench/kelvo_results_view_benchmark

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "analysis/run.h"
#include "bench/study_simulator.h"
#include "network/network_files.h"
#include "network/run_network_files.h"
#include "plots/heatmap_model.h"
#include "plots/network_model.h"
#include "plots/result_folder.h"
#include "plots/svg_writer.h"
#include "ui/results_view.h"

using namespace kelvo;

namespace {

// A run host that prints nothing and gives fixed clock and date texts, so the studies run before
// timing print no messages.
class SilentHost : public analysis::RunHost {
public:
    bool verbose() override { return false; }
    void messageAppended(std::string_view) override {}
    void progressShown(std::string_view) override {}
    std::string timeText() override { return "12:00:00"; }
    std::string dateText() override { return "01/01/10"; }
};

/// The result folder of a simulated study of `individuals` animals in herds of 20: 100
/// dates of 2,000 fixes per 100 animals (500: 10^5 fixes; 5,000: 10^6 fixes).
const std::filesystem::path& studyFolder(int individuals) {
    // One temporary folder per study size, kept for the whole program; every benchmark asking for
    // that size shares the same simulated and analysed study.
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& folder = folders[individuals];
    // The first call for a size builds the folder; later calls go straight to its path.
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        const std::filesystem::path path = folder->path().toStdString();
        simulation::StudyShape shape;
        shape.individuals = individuals;
        // Herds of 20 animals: 500 gives 25 herds and 5,000 gives 250. Fewer than 20 animals give
        // 0, which writeStudy raises to 1.
        shape.herds = individuals / 20;
        shape.dates = 100;
        // Two fixes per animal per date: 500 animals give 1,000 fixes a date, and over 100 dates
        // 10^5 fixes.
        shape.fixesPerDate = individuals * 2;
        shape.spread = 300;
        // The side grows with the square root of the count, so animals per square metre stay the
        // same: about 67,082 m for 500 and 212,132 m for 5,000.
        shape.area = 3000.0 * std::sqrt(static_cast<double>(individuals));
        {
            // The inner scope closes the file, writing all of it out before RunAnalysis reads it.
            std::ofstream out(path / "study.csv", std::ios::binary);
            simulation::writeStudy(out, shape);
        }
        analysis::RunSettings settings;
        settings.inputPath = path / "study.csv";
        settings.spatialText = "500";
        settings.workingFolder = path;
        // The network files observer is attached to the run and writes into a folder derived from
        // the working folder and the input path.
        settings.observers = {
            std::make_shared<network::NetworkFiles>(network::networkFilesBeside(path, settings.inputPath))};
        SilentHost host;
        const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
        // qFatal ends the whole program, since no benchmark of this size can run without its
        // folder.
        if (!outcome.completed) qFatal("the study did not run: %s", outcome.detail.c_str());
    }
    // The path is kept in a static map so that the returned reference stays valid after the call;
    // a local would dangle.
    static std::map<int, std::filesystem::path> paths;
    return paths[individuals] = folder->path().toStdString();
}

void BM_OpenResultsView(benchmark::State& state) {
    const std::filesystem::path folder = studyFolder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QString error;
        // fromFolder gives null and fills `error` when the folder cannot be read.
        std::unique_ptr<ui::ResultsView> view(ui::ResultsView::fromFolder(folder, nullptr, &error));
        if (!view) state.SkipWithError(error.toStdString().c_str());
        view->show();
        // Waiting for exposure makes the timing cover the view's first paint, not just building
        // it.
        if (!QTest::qWaitForWindowExposed(view.get())) state.SkipWithError("the view was never shown");
        // Handles the events still queued after exposure, such as paints, inside the timed part.
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view.get());
    }
}
BENCHMARK(BM_OpenResultsView)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The network tab, made and painted when the user first turns to it.
void BM_ShowNetworkTab(benchmark::State& state) {
    const std::filesystem::path folder = studyFolder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Opening and showing the view are left out of the timing; only turning to tab 1 and the
        // events it brings are timed.
        state.PauseTiming();
        QString error;
        std::unique_ptr<ui::ResultsView> view(ui::ResultsView::fromFolder(folder, nullptr, &error));
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) state.SkipWithError("the view was never shown");
        state.ResumeTiming();
        view->tabs()->setCurrentIndex(1);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view->network());
    }
}
BENCHMARK(BM_ShowNetworkTab)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times only reading the result files, without any widget.
void BM_ReadResultFolder(benchmark::State& state) {
    const std::filesystem::path folder = studyFolder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        plots::ResultData data = plots::readResultFolder(folder);
        benchmark::DoNotOptimize(data.counts.data());
    }
}
BENCHMARK(BM_ReadResultFolder)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_LayoutOfNetwork(benchmark::State& state) {
    // The data is read once outside the loop, so only the layout is timed.
    const plots::ResultData data = plots::readResultFolder(studyFolder(static_cast<int>(state.range(0))));
    std::int64_t edges = 0;
    for (auto _ : state) {
        plots::NetworkModel model = plots::buildNetworkModel(data);
        edges = static_cast<std::int64_t>(model.edges.size());
        benchmark::DoNotOptimize(model.nodes.data());
    }
    // The edge count of the last iteration is reported, so the time can be read against the
    // graph's size.
    state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_LayoutOfNetwork)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ClusteringOrder(benchmark::State& state) {
    const plots::ResultData data = plots::readResultFolder(studyFolder(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        plots::HeatmapModel model = plots::buildHeatmapModel(data, plots::OrderKind::ByClustering);
        benchmark::DoNotOptimize(model.values.data());
    }
}
BENCHMARK(BM_ClusteringOrder)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SvgPictures(benchmark::State& state) {
    const plots::ResultData data = plots::readResultFolder(studyFolder(static_cast<int>(state.range(0))));
    // Both models are built once; only producing the two SVG texts is timed.
    const plots::HeatmapModel heatmap = plots::buildHeatmapModel(data);
    const plots::NetworkModel network = plots::buildNetworkModel(data);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::string text = plots::heatmapSvg(heatmap) + plots::networkSvg(network);
        bytes = static_cast<std::int64_t>(text.size());
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
// Run only for 500 individuals.
BENCHMARK(BM_SvgPictures)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // QApplication must exist before any widget is made; it is built first and takes its own
    // options from the command line, then benchmark::Initialize takes its flags.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
