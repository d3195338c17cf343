// kelvo-simulate: writes a simulated telemetry study in the input format of kelvo-cli.

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "bench/study_simulator.h"

using namespace kelvo;

// Every option writes straight into the StudyShape, so its defaults are the ones
// capture_default_str shows in the help.
int main(int argc, char** argv) {
    CLI::App app{"Writes a simulated study of collared animals moving in herds, in the input format of kelvo-cli."};
    simulation::StudyShape shape;
    std::string output;
    app.add_option("--individuals", shape.individuals, "collared animals")->capture_default_str();
    app.add_option("--herds", shape.herds, "herds at the start")->capture_default_str();
    app.add_option("--dates", shape.dates, "dates (days) of the study")->capture_default_str();
    app.add_option("--fixes-per-date", shape.fixesPerDate, "fixes on each date, shared among the animals")
        ->capture_default_str();
    app.add_option("--spread", shape.spread, "how far an animal strays from its herd's centre, in metres")
        ->capture_default_str();
    app.add_option("--area", shape.area, "side of the square study area, in metres")->capture_default_str();
    app.add_option("--switch", shape.switchChance, "chance per animal and date of changing herd")
        ->capture_default_str();
    app.add_option("--meet", shape.meetChance, "chance per herd and date of joining another herd for a while")
        ->capture_default_str();
    app.add_option("--seed", shape.seed, "seed of the random numbers")->capture_default_str();
    app.add_option("--first-date", shape.firstDate, "first date as yyyymmdd")->capture_default_str();
    app.add_flag("--timed", shape.timed,
                 "add a sixth column, Time: each animal's fixes of a date spread evenly over the day in UTC");
    app.add_option("--output", output, "file to write; standard output when absent");
    // On --help or bad arguments, CLI11_PARSE returns from main with the parser's exit status.
    CLI11_PARSE(app, argc, argv);

    // Without --output the study goes to standard output; the status is 1 when that stream has
    // failed.
    if (output.empty()) {
        simulation::writeStudy(std::cout, shape);
        return std::cout ? 0 : 1;
    }
    // Binary mode writes the study's CR LF line ends as they are, with no newline translation.
    std::ofstream file(output, std::ios::binary);
    if (!file) {
        std::cerr << "cannot create " << output << '\n';
        return 1;
    }
    simulation::writeStudy(file, shape);
    // Closing flushes what is still buffered, so the check after it also catches a failed final
    // write.
    file.close();
    if (!file) {
        std::cerr << "cannot write " << output << '\n';
        return 1;
    }
    return 0;
}
