// Benchmarks of the run's stages on simulated studies.

#include <benchmark/benchmark.h>

#include <sstream>

#include "analysis/association_matrix.h"
#include "analysis/herd_grouping.h"
#include "analysis/input_reader.h"
#include "analysis/matrix_files.h"
#include "analysis/percent_matrix.h"
#include "analysis/similarity_matrix.h"
#include "analysis/template_search.h"
#include "bench/study_simulator.h"
#include "network/dyad_scan.h"

using namespace kelvo;

namespace {

/// A study of about `fixes` fixes: 500 animals in 25 herds, 1,000 fixes per date.
std::string studyText(std::int64_t fixes, int fixesPerDate = 1000) {
    // Dates are fixes / fixesPerDate, and at least 1. So 10^6 fixes at 1,000 a date give 1,000
    // dates, at 10,000 a date 100 dates, and fewer fixes than one date's worth still give one
    // date.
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
    // The text is built once, so only parsing is timed.
    const std::string text = studyText(state.range(0));
    for (auto _ : state) {
        analysis::InputRead read = analysis::readInputText(text, "study", ".");
        benchmark::DoNotOptimize(read.table.x.data());
    }
    // Items count the fixes asked for and bytes the size of the input text, per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadInput)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ScanAssociations(benchmark::State& state) {
    // The second argument sets fixes per date: the same total over fewer, fuller dates tests how
    // the scan copes with crowded dates.
    const analysis::InputRead read =
        analysis::readInputText(studyText(state.range(0), static_cast<int>(state.range(1))), "study", ".");
    for (auto _ : state) {
        // Spatial threshold of 500, as used in the simulated studies.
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

/// The same scan also counting, per pair, the dates both are present and the dates together.
void BM_ScanWithDyads(benchmark::State& state) {
    const analysis::InputRead read =
        analysis::readInputText(studyText(state.range(0), static_cast<int>(state.range(1))), "study", ".");
    for (auto _ : state) {
        network::DyadCounts dyads;
        analysis::CountMatrix counts = network::scanWithDyads(read.table, 500, 0, {}, {}, dyads);
        benchmark::DoNotOptimize(counts.row(1));
        benchmark::DoNotOptimize(dyads.datesTogether.row(1));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanWithDyads)->Args({1000000, 1000})->Unit(benchmark::kMillisecond)->UseRealTime();

/// `fixes` fixes of 500 individuals, all of one date, at random whole-number places of a
/// 5 x 5 square; at a spatial threshold of 4 most pairs, but not all, are together.
analysis::RecordTable crowdedDate(std::int64_t fixes) {
    // Individuals numbered 1 to 500, each with 0 as its second value.
    analysis::RecordTable table;
    for (int k = 1; k <= 500; ++k) table.individuals.push_back({k, 0});
    std::uint64_t seed = 1;
    for (std::int64_t r = 0; r < fixes; ++r) {
        // A 64-bit linear congruential step that wraps modulo 2^64; the fixed seed makes every run
        // build the same table.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Fixes cycle through the 500 individuals in turn, so 20,000 fixes give 40 each.
        table.position.push_back(static_cast<std::int32_t>(r % 500 + 1));
        table.date.push_back(20100714);
        // X comes from bits 33 and up and Y from bits 45 and up, each taken mod 6, giving 36
        // possible places from 0 to 5.
        table.x.push_back(static_cast<std::int32_t>((seed >> 33) % 6));
        table.y.push_back(static_cast<std::int32_t>((seed >> 45) % 6));
    }
    return table;
}

void BM_ScanCrowdedDate(benchmark::State& state) {
    // The table is built once; only the scan is timed.
    const analysis::RecordTable table = crowdedDate(state.range(0));
    for (auto _ : state) {
        analysis::CountMatrix counts = analysis::scanAssociations(table, 4);
        benchmark::DoNotOptimize(counts.row(1));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanCrowdedDate)->Arg(20000)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResultFiles(benchmark::State& state) {
    // 200,000 fixes at 1,000 a date give 200 dates. Reading and scanning happen outside the loop.
    const analysis::InputRead read = analysis::readInputText(studyText(200000), "study", ".");
    const analysis::CountMatrix counts = analysis::scanAssociations(read.table, 500);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset on each iteration, so that `bytes` holds the size of one pass.
        bytes = 0;
        // The sink only counts characters, so writing the result files is timed without any disk
        // access.
        base::TextSink sink = [&](std::string_view text) { bytes += text.size(); };
        // The qualifying individuals are found once and passed to both the percent file and the
        // similarity matrix.
        auto qualifies = analysis::qualifyingIndividuals(counts);
        analysis::writeCountFile(sink, read.table.individuals, counts);
        analysis::writePercentFile(sink, read.table.individuals, counts, qualifies);
        analysis::SimilarityMatrix similarity = analysis::similarityMatrix(counts, qualifies, 50);
        analysis::writeSimilarityFile(sink, read.table.individuals, similarity);
        auto frequency = analysis::associationFrequencies(similarity);
        auto templates = analysis::findTemplates(frequency);
        analysis::writeHerdFile(sink, read.table.individuals, similarity, frequency, templates, 50);
    }
    // The bytes of one pass times the iterations.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ResultFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
