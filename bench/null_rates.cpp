// kelvo-null-rates: how often each null of the permutation test calls pairs and studies
// associated by chance, and how often it finds pairs that are, on simulated studies
// whose truth is known. Prints a Markdown table.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "network/null_accumulators.h"
#include "network/permutation.h"
#include "telemetry/local_clock.h"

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
    StaggeredSchedules,  ///< 0, 10, 20, 30 or 40 minutes past the hour, by animal
    /// Under the window, collars that fix every 20 minutes by the local clock of kLocalZone
    /// over dates that span its change to daylight saving, and animals that keep a shared
    /// round of the day by that clock (each near one place at each time of day).
    LocalClockRound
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
    {Scenario::LocalClockRound, "20-min window, fixes by local clock across a daylight-saving change"},
};

/// The zone of the local clock scenario, and its first date: 2020-02-07, so that the
/// change of 2020-03-08 falls on date 31 of 60.
constexpr const char* kLocalZone = "America/Edmonton";
constexpr std::int64_t kLocalFirstDayMs = 1'581'033'600'000;

constexpr std::int64_t kWindowMs = 20 * 60'000;

bool windowed(Scenario scenario) {
    return scenario == Scenario::EqualSchedules || scenario == Scenario::SchedulesHourApart ||
           scenario == Scenario::StaggeredSchedules || scenario == Scenario::LocalClockRound;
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
/// blocks of dates a track moves within (0: none) and the time zone whose local days it
/// moves tracks by (empty: days of 24 hours).
struct NullRow {
    NullModel model;
    std::uint32_t blockDays;
    std::string timeZone;
};

constexpr std::uint32_t kBlockDays = 7;

std::vector<NullRow> nullRows(Scenario scenario) {
    std::vector<NullRow> rows;
    for (const network::NullModelChoice& null : network::nullModelChoices()) {
        rows.push_back({null.model, 0, ""});
        if (null.model != NullModel::Trajectory) continue;
        rows.push_back({null.model, kBlockDays, ""});
        if (scenario == Scenario::LocalClockRound) {
            rows.push_back({null.model, 0, kLocalZone});
            rows.push_back({null.model, kBlockDays, kLocalZone});
        }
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

/// The local clock scenario: each animal starts each date at a place of its own about the
/// shared round (spread 1,500 units) and walks from there (steps of about 30 units); the
/// round is a circle of radius 20,000 units the animals go once around a day, so an hour
/// off the clock is some 5,000 units off the others. A fix the change skips (02:00 to
/// 02:40 on 2020-03-08) is not taken.
RecordTable simulateLocalClock(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> start(0, 1500), step(0, 30);
    constexpr std::int64_t kDayMs = 86'400'000, kFixMs = 20 * 60'000;
    constexpr double kRadius = 20000, kPi = 3.14159265358979323846;
    const telemetry::ClockChanges clock =
        telemetry::LocalClock::zone(kLocalZone)
            .changesBetween(base::Instant{std::chrono::milliseconds{kLocalFirstDayMs}},
                            base::Instant{std::chrono::milliseconds{kLocalFirstDayMs + kDates * kDayMs}});
    RecordTable table;
    table.timed = true;
    for (int id = 1; id <= kAnimals; ++id) table.individuals.push_back({id, 0});
    for (int d = 1; d <= kDates; ++d) {
        const std::int64_t midnight = kLocalFirstDayMs + (d - 1) * kDayMs;  // local, as if UTC
        const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(
            std::chrono::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds{midnight}})};
        const std::int32_t code = static_cast<std::int32_t>(static_cast<int>(day.year()) * 10000 +
                                                            static_cast<int>(static_cast<unsigned>(day.month())) * 100 +
                                                            static_cast<int>(static_cast<unsigned>(day.day())));
        for (int id = 1; id <= kAnimals; ++id) {
            double dx = start(random), dy = start(random);
            for (std::int64_t local = midnight; local < midnight + kDayMs; local += kFixMs) {
                dx += step(random);
                dy += step(random);
                const std::int64_t utc = clock.utcMs(local);
                if (clock.localMs(utc) != local) continue;  // skipped by the clock
                const double angle = 2 * kPi * static_cast<double>(local - midnight) / kDayMs;
                table.position.push_back(id);
                table.date.push_back(code);
                table.x.push_back(static_cast<std::int32_t>(std::lround(kRadius * (1 + std::cos(angle)) + dx)));
                table.y.push_back(static_cast<std::int32_t>(std::lround(kRadius * (1 + std::sin(angle)) + dy)));
                table.time.push_back(utc);
            }
        }
    }
    return table;
}

RecordTable simulate(Scenario scenario, std::uint64_t seed) {
    if (scenario == Scenario::LocalClockRound) return simulateLocalClock(seed);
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

/// The class of a chance pair where the scenario makes classes that a null may treat
/// apart: by the fix rates of the two animals. Empty: no classes.
std::string pairClass(Scenario scenario, int a, int b) {
    if (scenario != Scenario::FixRates) return {};
    const bool oftenA = a <= kAnimals / 2, oftenB = b <= kAnimals / 2;
    if (oftenA && oftenB) return "both fixed 12 times a date";
    if (!oftenA && !oftenB) return "both fixed twice a date";
    return "one fixed 12 times, one twice";
}

struct ClassRates {
    std::size_t pairs = 0, greater = 0, less = 0;
};

struct Rates {
    std::size_t chancePairs = 0, chanceGreater = 0, chanceLess = 0;
    std::size_t plantedPairs = 0, plantedFound = 0;
    std::size_t studies = 0, studyGreater = 0, studyLess = 0;
    std::map<std::string, ClassRates> classes;
};

std::string percent(std::size_t part, std::size_t whole) {
    if (whole == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

/// The null of a row as the tables name it.
std::string rowName(const NullRow& row) {
    std::string name = "`" + std::string(network::nullModelName(row.model)) + "`";
    if (row.blockDays > 0) name += ", " + std::to_string(row.blockDays) + "-day blocks";
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Chance and power of each null of the permutation test on simulated studies"};
    int studies = 20;
    std::uint64_t iterations = 199;
    app.add_option("--studies", studies, "simulated studies per scenario")->capture_default_str();
    app.add_option("--iterations", iterations, "permutations per test")->capture_default_str();
    std::string only;
    app.add_option("--scenario", only, "only the scenarios whose name holds this text");
    CLI11_PARSE(app, argc, argv);

    std::cout << "| scenario | null | chance pairs p_greater < 0.05 | chance pairs p_less < 0.05 | planted pairs "
                 "found | studies p_greater < 0.05 | studies p_less < 0.05 | study statistic |\n"
                 "|---|---|---|---|---|---|---|---|\n";
    std::string classLines;  // the chance pairs of each class, as a second table
    for (const ScenarioInfo& scenario : kScenarios) {
        if (std::string_view(scenario.name).find(only) == std::string_view::npos) continue;
        for (const NullRow& row : nullRows(scenario.scenario)) {
            Rates rates;
            for (int s = 0; s < studies; ++s) {
                const RecordTable table = simulate(scenario.scenario, 1000 + static_cast<std::uint64_t>(s));
                network::PermutationSettings settings;
                if (windowed(scenario.scenario)) settings.rule = analysis::PairingRule{kWindowMs};
                if (!network::windowedNullFault(row.model, settings.rule).empty()) break;  // refused: the row says so
                settings.model = row.model;
                settings.blockDays = row.blockDays;
                settings.timeZone = row.timeZone;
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
                            if (const std::string c = pairClass(scenario.scenario, a, b); !c.empty()) {
                                ClassRates& r = rates.classes[c];
                                ++r.pairs;
                                r.greater += greater < 0.05;
                                r.less += less < 0.05;
                            }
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
                      << (row.blockDays > 0 ? ", " + std::to_string(row.blockDays) + "-day blocks" : "")
                      << (row.timeZone.empty() ? "" : ", `--time-zone " + row.timeZone + "`") << " | "
                      << percent(rates.chanceGreater, rates.chancePairs) << " | "
                      << percent(rates.chanceLess, rates.chancePairs) << " | "
                      << percent(rates.plantedFound, rates.plantedPairs) << " | "
                      << percent(rates.studyGreater, rates.studies) << " | " << percent(rates.studyLess, rates.studies)
                      << " | "
                      << (studyStatistic(row.model) == network::StudyStatistic::MeanSri ? "mean SRI" : "CV of SRI")
                      << " |\n";
            for (const auto& [className, r] : rates.classes) {
                classLines += "| " + std::string(scenario.name) + " | " + rowName(row) + " | " + className + " | " +
                              percent(r.greater, r.pairs) + " | " + percent(r.less, r.pairs) + " |\n";
            }
        }
    }
    if (!classLines.empty()) {
        std::cout << "\n| scenario | null | chance pairs | p_greater < 0.05 | p_less < 0.05 |\n|---|---|---|---|---|\n"
                  << classLines;
    }
}
