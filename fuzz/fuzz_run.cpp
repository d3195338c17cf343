// Fuzz target: a whole run on any input file, with thresholds picked by the first byte.
// A run must end completed or with a cause, leave no temporary file, and leave either
// all four result files or none.

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/run.h"
#include "base/result_files.h"

using namespace kelvo;

namespace {

namespace fs = std::filesystem;

// Swallows every message and progress text and gives fixed time and date texts, so nothing a run
// prints depends on the clock.
class QuietHost : public analysis::RunHost {
public:
    bool verbose() override { return true; }
    void messageAppended(std::string_view) override {}
    void progressShown(std::string_view) override {}
    std::string timeText() override { return "00:00:00"; }
    std::string dateText() override { return "2026-01-01"; }
};

// One folder per process under the temporary directory, made on the first call and reused by every
// input after it is emptied.
const fs::path& folder() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / ("kelvo-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::array<const char*, 8> kSpatial = {"-1", "0", "1", "5", "200", "50.5", "1000000", "2147483647"};
    static const std::array<const char*, 8> kTemporal = {"0", "1", "10", "50", "99", "100", "101", "-5"};
    // The first byte picks the thresholds: its low three bits choose the spatial text, the next
    // three the temporal one. For 0x0D, 0x0D & 7 = 5 gives "50.5" and (0x0D >> 3) & 7 = 1 gives
    // "1"; empty input picks "-1" and "0".
    std::uint8_t pick = size > 0 ? data[0] : 0;
    const fs::path& dir = folder();
    // Clears what the previous input left, so the checks below see only this run's files.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    {
        std::ofstream input(dir / "in.csv", std::ios::binary);
        // The picking byte is left out of the file; an input of zero or one byte gives an empty
        // file.
        if (size > 1) input.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    analysis::RunSettings settings;
    settings.inputPath = dir / "in.csv";
    settings.workingFolder = dir;
    settings.spatialText = kSpatial[pick & 7];
    settings.temporalText = kTemporal[(pick >> 3) & 7];
    settings.threads = 2;
    QuietHost host;
    analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    if (!outcome.completed && outcome.detail.empty()) std::abort();
    int results = 0;
    for (const auto& file : base::kResultFiles) results += fs::exists(dir / file.name);
    // Counts which of the listed result files exist: exactly four after completion, none after a
    // failure.
    if (results != (outcome.completed ? 4 : 0)) std::abort();
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(base::kTemporaryPrefix)) std::abort();
    }
    return 0;
}
