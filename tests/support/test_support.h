#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/matrix.h"
#include "analysis/run.h"

namespace kelvo::testing_support {

namespace fs = std::filesystem;

/// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return mPath; }
    fs::path operator/(std::string_view name) const { return mPath / std::string(name); }

private:
    fs::path mPath;
};

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, std::string_view text);
/// The names in a folder, sorted.
std::vector<std::string> listFolder(const fs::path& folder);

/// A run host with fixed time and date texts that keeps what the run shows.
class RecordingHost : public analysis::RunHost {
public:
    bool verboseMode = true;
    std::vector<std::string> lines;
    std::vector<std::string> progress;

    bool verbose() override { return verboseMode; }
    void messageAppended(std::string_view line) override { lines.emplace_back(line); }
    void progressShown(std::string_view line) override { progress.emplace_back(line); }
    std::string timeText() override { return "12:00:00"; }
    std::string dateText() override { return "2026-12-12"; }
};

/// The message log as the lines it holds, without the empty first line.
std::vector<std::string> logLines(const std::string& messageLog);

/// Lines of "ID,Date,ID-2,X,Y" records under a header, each ended with CR LF.
struct Fix {
    std::int32_t id;
    std::int32_t date;
    std::int32_t id2;
    std::int32_t x;
    std::int32_t y;
};
std::string inputText(const std::vector<Fix>& fixes);

/// Fixes at spots far apart on one date; at a spatial threshold of 10 the counts of the
/// individuals 12, 5 and 31 are 60, 14, 5 / 14, 21, 2 / 5, 2, 11 (50 records).
std::string exampleInput();

/// The message lines of a Verbose run of exampleInput() at a spatial threshold of 10 and a
/// temporal threshold of 50, between the "Processing started" and "Completed" lines.
std::vector<std::string> exampleVerboseLines();

/// A study with a Time column, one date, four fixes a minute apart for each of three
/// individuals: 1 at (1000, 1000) from 06:00, 2 at (1002, 1000) from 06:05, 3 at
/// (1000, 1000) from 18:00 (UTC, 2016-11-01). At a spatial threshold of 10 all three are
/// together; with a time window of 20 minutes only 1 and 2 are, in 16 fix pairs.
std::string timedStudyInput();

/// The pair counts computed the plain way: every ordered record pair of the table.
analysis::CountMatrix naiveCounts(const analysis::RecordTable& table, std::int32_t spatialThreshold);

}  // namespace kelvo::testing_support
