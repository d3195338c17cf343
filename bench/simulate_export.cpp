// kelvo-simulate-export: writes a simulated Movebank event export, the input of kelvo-cli import.

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "bench/movebank_export.h"

using namespace kelvo;

// Works the same way as kelvo-simulate, but fills an ExportShape and writes a Movebank export.
int main(int argc, char** argv) {
    CLI::App app{"Writes a simulated Movebank event export of collared animals, for kelvo-cli import."};
    simulation::ExportShape shape;
    std::string output;
    app.add_option("--rows", shape.rows, "rows of the export")->capture_default_str();
    app.add_option("--individuals", shape.individuals, "collared animals")->capture_default_str();
    app.add_option("--minutes", shape.minutesBetweenFixes, "minutes between an animal's fixes")->capture_default_str();
    app.add_option("--seed", shape.seed, "seed of the random numbers")->capture_default_str();
    app.add_option("--output", output, "file to write; standard output when absent");
    CLI11_PARSE(app, argc, argv);

    if (output.empty()) {
        simulation::writeMovebankExport(std::cout, shape);
        return std::cout ? 0 : 1;
    }
    // Binary mode keeps the bytes as written, with no newline translation.
    std::ofstream file(output, std::ios::binary);
    if (!file) {
        std::cerr << "cannot create " << output << '\n';
        return 1;
    }
    simulation::writeMovebankExport(file, shape);
    file.close();
    // A failed write or flush gives status 1 with no message, unlike a file that cannot be
    // created.
    return file ? 0 : 1;
}
