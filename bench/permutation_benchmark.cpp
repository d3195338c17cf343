// Benchmarks of the permutation tests on a simulated study of 10^6 fixes: 500 animals in
// 25 herds over a 30 km square, 1,000 dates of 1,000 fixes, a spatial threshold of 500 m.

#include <benchmark/benchmark.h>

#include <sstream>

#include "analysis/input_reader.h"
#include "bench/study_simulator.h"
#include "network/permutation.h"

using namespace kelvo;

namespace {

const analysis::RecordTable& study() {
    static const analysis::RecordTable table = [] {
        simulation::StudyShape shape;
        shape.individuals = 500;
        shape.herds = 25;
        shape.fixesPerDate = 1000;
        shape.dates = 1000;
        shape.spread = 300;
        shape.area = 30000;
        std::ostringstream out;
        simulation::writeStudy(out, shape);
        return analysis::readInputText(out.str(), "study", ".").table;
    }();
    return table;
}

/// Arguments: the null (0 within-date, 1 trajectory), the permutations, the threads.
void BM_Permute(benchmark::State& state) {
    const analysis::RecordTable& table = study();
    network::PermutationSettings settings;
    settings.model = state.range(0) == 0 ? network::NullModel::WithinDate : network::NullModel::Trajectory;
    settings.iterations = static_cast<std::uint64_t>(state.range(1));
    settings.threads = static_cast<unsigned>(state.range(2));
    for (auto _ : state) {
        network::NullAccumulators result = network::permuteAssociations(table, 500, settings);
        benchmark::DoNotOptimize(result.pairs.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_Permute)
    ->ArgNames({"trajectory", "permutations", "threads"})
    ->Args({0, 1, 2})
    ->Args({0, 1000, 2})
    ->Args({1, 1, 2})
    ->Args({1, 100, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
