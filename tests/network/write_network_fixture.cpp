// Writes the network files of the hand-built study into a folder, under the names the
// window gives them, for the checks that load them with R and Python libraries.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "tests/support/network_fixture.h"

using namespace kelvo;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kelvo_network_fixture FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const testing_support::NetworkFixture fixture;
    const network::NetworkOutputs outputs = network::networkFilesBeside(folder, {});
    std::vector<std::unique_ptr<std::ofstream>> files;
    network::writeNetworkFiles(outputs, fixture.inputs(), [&](const std::filesystem::path& path) {
        files.push_back(std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc));
        std::ofstream* out = files.back().get();
        return base::TextSink([out, path](std::string_view piece) {
            if (!(*out << piece)) throw std::runtime_error("cannot write " + path.string());
        });
    });
    for (const auto& out : files) {
        if (!out->flush()) throw std::runtime_error("cannot write the network files");
    }
    std::cout << "network files written into " << folder.string() << '\n';
    return 0;
}
