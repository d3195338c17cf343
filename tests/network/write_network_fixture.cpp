// Writes the network files of the hand-built study into a folder, under the names the
// window gives them, for the checks that load them with R and Python libraries.

#include <filesystem>
#include <fstream>
#include <iostream>

#include "network_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kelvo_network_fixture FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const testing_support::NetworkFixture fixture;
    const analysis::NetworkOutputs outputs = analysis::networkFilesBeside(folder, {});
    analysis::writeNetworkFiles(outputs, fixture.inputs(),
                                [](const std::filesystem::path& path, const analysis::NetworkFileText& text) {
                                    std::ofstream out(path, std::ios::binary | std::ios::trunc);
                                    text([&](std::string_view piece) { out << piece; });
                                    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
                                });
    std::cout << "network files written into " << folder.string() << '\n';
    return 0;
}
