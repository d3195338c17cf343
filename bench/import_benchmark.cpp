// The telemetry import on simulated Movebank exports: reading and checking the rows, and the
// whole study made in memory (dates, projection, the texts of the files).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/movebank_export.h"
#include "telemetry/export_reader.h"
#include "telemetry/study_import.h"

using namespace kelvo;

namespace {

// Only the row count differs from the default shape, so the fixed default seed makes every run
// with the same count produce the same text.
std::string exportText(std::int64_t rows) {
    std::ostringstream out;
    simulation::ExportShape shape;
    shape.rows = rows;
    simulation::writeMovebankExport(out, shape);
    return out.str();
}

// The text is built once before the loop, so only readExport over the in-memory text is timed.
void BM_ReadExport(benchmark::State& state) {
    const std::string text = exportText(state.range(0));
    telemetry::ReadOptions options;
    options.source = "bench.csv";
    for (auto _ : state) {
        telemetry::ExportData data = telemetry::readExport(text, options);
        benchmark::DoNotOptimize(data.fixes.data());
    }
    // Items are export rows and bytes are the text's length per iteration, so the report gives
    // rows and bytes per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadExport)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_BuildStudy(benchmark::State& state) {
    namespace fs = std::filesystem;
    telemetry::ImportSettings settings;
    // The process id in the name keeps concurrent runs from sharing one file; buildStudy reads
    // from settings.from, so the export must be on disk.
    settings.from = fs::temp_directory_path() / ("kelvo-import-bench-" + std::to_string(::getpid()) + ".csv");
    // The temporary stream is flushed and closed at the end of this statement, before any
    // iteration reads the file.
    std::ofstream(settings.from, std::ios::binary) << exportText(state.range(0));
    settings.timeZone = "America/Edmonton";
    for (auto _ : state) {
        telemetry::StudyTexts texts = telemetry::buildStudy(settings);
        benchmark::DoNotOptimize(texts.files.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Removed only after the loop, since each iteration reads the file and builds the whole study
    // again.
    fs::remove(settings.from);
}
BENCHMARK(BM_BuildStudy)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
