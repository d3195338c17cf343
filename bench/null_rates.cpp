// kelvo-null-rates: how often each null of the permutation test calls pairs and studies
// associated by chance, and how often it finds pairs that are, on simulated studies
// whose truth is known. Prints a Markdown table.

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "network/null_accumulators.h"
#include "network/permutation.h"

using namespace kelvo;

namespace {

using analysis::RecordTable;
using network::NullModel;

/// What a simulated study holds besides chance.
enum class Scenario {
    SharedArea,       ///< independent walks over one shared square
    HomeRanges,       ///< each animal keeps to a home range of its own; neighbours overlap
    FixRates,         ///< a shared square; half the animals fixed 12 times a date, half twice
    PlantedPairs,     ///< a shared square; animals 1-2 and 3-4 travel together on 2 dates of 3
    SharedTimetable,  ///< a shared range that moves through the season, nobody preferring anyone
    PlantedMoving,    ///< the moving range, with the pairs of PlantedPairs
    // Under a time window of kWindowMs, a shared square, animals fixed every 6 hours:
    EqualSchedules,      ///< all at the same times
    SchedulesHourApart,  ///< half of them an hour after the others
    StaggeredSchedules   ///< 0, 10, 20, 30 or 40 minutes past the hour, by animal
};

struct ScenarioInfo {
    Scenario scenario;
    const char* name;
};

constexpr ScenarioInfo kScenarios[] = {
    {Scenario::SharedArea, "shared area"},
    {Scenario::HomeRanges, "separate home ranges"},
    {Scenario::FixRates, "fix rates 12 and 2"},
    {Scenario::PlantedPairs, "planted pairs"},
    {Scenario::SharedTimetable, "shared moving range"},
    {Scenario::PlantedMoving, "planted pairs, moving range"},
    {Scenario::EqualSchedules, "20-min window, equal schedules"},
    {Scenario::SchedulesHourApart, "20-min window, collars an hour apart"},
    {Scenario::StaggeredSchedules, "20-min window, collars 0/10/20/30/40 min past the hour"},
};

constexpr std::int64_t kWindowMs = 20 * 60'000;

bool windowed(Scenario scenario) {
    return scenario == Scenario::EqualSchedules || scenario == Scenario::SchedulesHourApart ||
           scenario == Scenario::StaggeredSchedules;
}

/// When in its date animal `id` takes fix k of a windowed scenario, in ms from midnight.
std::int64_t fixTimeMs(Scenario scenario, int id, int k) {
    constexpr std::int64_t kMinute = 60'000;
    std::int64_t offset = 0;
    if (scenario == Scenario::SchedulesHourApart && id % 2 == 0) offset = 60 * kMinute;
    if (scenario == Scenario::StaggeredSchedules) offset = (id % 5) * 10 * kMinute;
    return k * 6 * 60 * kMinute + offset;
}

/// A null as the table shows it: its model, and for the trajectory null the days of the
/// blocks of dates a track moves within (0: none).
struct NullRow {
    NullModel model;
    std::uint32_t blockDays;
};

constexpr std::uint32_t kBlockDays = 7;

std::vector<NullRow> nullRows() {
    std::vector<NullRow> rows;
    for (const network::NullModelChoice& null : network::nullModelChoices()) {
        rows.push_back({null.model, 0});
        if (null.model == NullModel::Trajectory) rows.push_back({null.model, kBlockDays});
    }
    return rows;
}

network::StudyStatistic studyStatistic(NullModel model) {
    for (const network::NullModelChoice& null : network::nullModelChoices()) {
        if (null.model == model) return null.studyStatistic;
    }
    return network::StudyStatistic::CvSri;
}

bool hasPlanted(Scenario scenario) { return scenario == Scenario::PlantedPairs || scenario == Scenario::PlantedMoving; }

constexpr int kAnimals = 16;
constexpr int kDates = 60;
constexpr double kArea = 2500;
constexpr std::int32_t kThreshold = 150;

bool planted(Scenario scenario, int a, int b) {
    return hasPlanted(scenario) && ((a == 1 && b == 2) || (a == 3 && b == 4));
}

RecordTable simulate(Scenario scenario, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::normal_distribution<double> step(0, 100), spread(0, 300);
    RecordTable table;
    table.timed = windowed(scenario);
    for (int id = 1; id <= kAnimals; ++id) table.individuals.push_back({id, 0});
    std::vector<std::pair<double, double>> home(kAnimals + 1);
    for (auto& [x, y] : home) x = uniform(random) * kArea, y = uniform(random) * kArea;
    for (int d = 1; d <= kDates; ++d) {
        std::vector<std::pair<double, double>> start(kAnimals + 1);
        for (int id = 1; id <= kAnimals; ++id) {
            auto& [x, y] = start[static_cast<std::size_t>(id)];
            if (scenario == Scenario::HomeRanges) {
                x = home[static_cast<std::size_t>(id)].first + spread(random);
                y = home[static_cast<std::size_t>(id)].second + spread(random);
            } else if (scenario == Scenario::SharedTimetable || scenario == Scenario::PlantedMoving) {
                // The range everybody uses drifts across the area over the season.
                const double centre = kArea * (0.2 + 0.6 * d / kDates);
                x = centre + spread(random);
                y = kArea / 2 + spread(random);
            } else {
                x = uniform(random) * kArea;
                y = uniform(random) * kArea;
            }
            const bool follows = hasPlanted(scenario) && (id == 2 || id == 4) && d % 3 != 0;
            if (follows) start[static_cast<std::size_t>(id)] = start[static_cast<std::size_t>(id - 1)];
        }
        for (int id = 1; id <= kAnimals; ++id) {
            const int fixes = scenario == Scenario::FixRates ? (id <= kAnimals / 2 ? 12 : 2) : 4;
            auto [x, y] = start[static_cast<std::size_t>(id)];
            for (int k = 0; k < fixes; ++k) {
                x += step(random);
                y += step(random);
                table.position.push_back(id);
                table.date.push_back(20200000 + d);
                table.x.push_back(static_cast<std::int32_t>(std::lround(x)));
                table.y.push_back(static_cast<std::int32_t>(std::lround(y)));
                // Dates are days from 2020-01-01; each fix at its schedule's time.
                constexpr std::int64_t kDayMs = 86'400'000, kFirstDayMs = 1'577'836'800'000;
                if (table.timed) table.time.push_back(kFirstDayMs + (d - 1) * kDayMs + fixTimeMs(scenario, id, k));
            }
        }
    }
    return table;
}

struct Rates {
    std::size_t chancePairs = 0, chanceGreater = 0, chanceLess = 0;
    std::size_t plantedPairs = 0, plantedFound = 0;
    std::size_t studies = 0, studyGreater = 0, studyLess = 0;
};

std::string percent(std::size_t part, std::size_t whole) {
    if (whole == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Chance and power of each null of the permutation test on simulated studies"};
    int studies = 20;
    std::uint64_t iterations = 199;
    app.add_option("--studies", studies, "simulated studies per scenario")->capture_default_str();
    app.add_option("--iterations", iterations, "permutations per test")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    std::cout << "| scenario | null | chance pairs p_greater < 0.05 | chance pairs p_less < 0.05 | planted pairs "
                 "found | studies p_greater < 0.05 | studies p_less < 0.05 | study statistic |\n"
                 "|---|---|---|---|---|---|---|---|\n";
    for (const ScenarioInfo& scenario : kScenarios) {
        for (const NullRow& row : nullRows()) {
            Rates rates;
            for (int s = 0; s < studies; ++s) {
                const RecordTable table = simulate(scenario.scenario, 1000 + static_cast<std::uint64_t>(s));
                network::PermutationSettings settings;
                if (windowed(scenario.scenario)) settings.rule = analysis::PairingRule{kWindowMs};
                if (!network::windowedNullFault(row.model, settings.rule).empty()) break;  // refused: the row says so
                settings.model = row.model;
                settings.blockDays = row.blockDays;
                settings.iterations = iterations;
                settings.seed = 7;
                const network::NullAccumulators acc = network::permuteAssociations(table, kThreshold, settings);
                const double n = static_cast<double>(acc.iterations());
                std::size_t p = 0;
                for (int a = 1; a <= kAnimals; ++a) {
                    for (int b = a + 1; b <= kAnimals; ++b, ++p) {
                        const double greater = (1 + static_cast<double>(acc.pairs[p].atLeast)) / (1 + n);
                        const double less = (1 + static_cast<double>(acc.pairs[p].atMost)) / (1 + n);
                        if (planted(scenario.scenario, a, b)) {
                            ++rates.plantedPairs;
                            rates.plantedFound += greater < 0.05;
                        } else if (!hasPlanted(scenario.scenario) || a > 4) {
                            ++rates.chancePairs;
                            rates.chanceGreater += greater < 0.05;
                            rates.chanceLess += less < 0.05;
                        }
                    }
                }
                const network::StudyTest test = network::studyTest(acc);
                ++rates.studies;
                rates.studyGreater += test.summary.pGreater < 0.05;
                rates.studyLess += test.summary.pLess < 0.05;
            }
            const std::string_view name = network::nullModelName(row.model);
            if (rates.studies == 0) {
                std::cout << "| " << scenario.name << " | `" << name << "` | refused under a window | | | | | |\n";
                continue;
            }
            std::cout << "| " << scenario.name << " | `" << name << "`"
                      << (row.blockDays > 0 ? ", " + std::to_string(row.blockDays) + "-day blocks" : "") << " | "
                      << percent(rates.chanceGreater, rates.chancePairs) << " | "
                      << percent(rates.chanceLess, rates.chancePairs) << " | "
                      << percent(rates.plantedFound, rates.plantedPairs) << " | "
                      << percent(rates.studyGreater, rates.studies) << " | " << percent(rates.studyLess, rates.studies)
                      << " | "
                      << (studyStatistic(row.model) == network::StudyStatistic::MeanSri ? "mean SRI" : "CV of SRI")
                      << " |\n";
        }
    }
}
