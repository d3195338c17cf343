// Benchmarks of the run's stages on simulated studies.

#include <benchmark/benchmark.h>

#include <sstream>

#include "association_matrix.h"
#include "herd_grouping.h"
#include "input_reader.h"
#include "matrix_files.h"
#include "percent_matrix.h"
#include "similarity_matrix.h"
#include "study_simulator.h"
#include "template_search.h"

namespace {

/// A study of about `fixes` fixes: 500 animals in 25 herds, 1,000 fixes per date.
std::string studyText(std::int64_t fixes, int fixesPerDate = 1000) {
    simulation::StudyShape shape;
    shape.individuals = 500;
    shape.herds = 25;
    shape.fixesPerDate = fixesPerDate;
    shape.dates = static_cast<int>(std::max<std::int64_t>(1, fixes / fixesPerDate));
    shape.spread = 300;
    shape.area = 30000;
    std::ostringstream out;
    simulation::writeStudy(out, shape);
    return out.str();
}

void BM_ReadInput(benchmark::State& state) {
    const std::string text = studyText(state.range(0));
    for (auto _ : state) {
        analysis::InputRead read = analysis::readInputText(text, "study", ".");
        benchmark::DoNotOptimize(read.table.x.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadInput)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ScanAssociations(benchmark::State& state) {
    const analysis::InputRead read = analysis::readInputText(studyText(state.range(0), static_cast<int>(state.range(1))), "study", ".");
    for (auto _ : state) {
        analysis::CountMatrix counts = analysis::scanAssociations(read.table, 500);
        benchmark::DoNotOptimize(counts.row(1));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanAssociations)
    ->Args({100000, 1000})
    ->Args({1000000, 1000})
    ->Args({1000000, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ResultFiles(benchmark::State& state) {
    const analysis::InputRead read = analysis::readInputText(studyText(200000), "study", ".");
    const analysis::CountMatrix counts = analysis::scanAssociations(read.table, 500);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        analysis::TextSink sink = [&](std::string_view text) { bytes += text.size(); };
        auto qualifies = analysis::qualifyingIndividuals(counts);
        analysis::writeCountFile(sink, read.table.individuals, counts);
        analysis::writePercentFile(sink, read.table.individuals, counts, qualifies);
        analysis::SimilarityMatrix similarity = analysis::similarityMatrix(counts, qualifies, 50);
        analysis::writeSimilarityFile(sink, read.table.individuals, similarity);
        auto frequency = analysis::associationFrequencies(similarity);
        auto templates = analysis::findTemplates(frequency);
        analysis::writeHerdFile(sink, read.table.individuals, similarity, frequency, templates, 50);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ResultFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
