#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "result_files.h"
#include "run.h"
#include "study_import.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempFolder;

std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> items;
    std::stringstream in(line);
    for (std::string item; std::getline(in, item, ',');) items.push_back(item);
    return items;
}

/// The MD5 sum of a file, as md5sum prints it.
std::string md5Of(const fs::path& path) {
    const std::string command = "md5sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char sum[33] = {};
    const std::size_t got = std::fread(sum, 1, 32, pipe);
    ::pclose(pipe);
    return std::string(sum, got);
}

/// The sums of results.md5 by "<data set>-<threshold>/<file>".
std::map<std::string, std::string> publishedSums(const fs::path& file) {
    std::map<std::string, std::string> sums;
    std::istringstream lines(readFile(file));
    for (std::string sum, name; lines >> sum >> name;) sums[name] = sum;
    return sums;
}

/// The real caribou telemetry beside the project: a Movebank-style export, and the same
/// fixes as converted by hand for the run (see the data's README).
class CaribouExport : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kData / "caribou_movebank.csv") || !fs::exists(kData / "caribou.csv")) {
            GTEST_SKIP() << "the real telemetry is not at " << kData << "; the held-out check is skipped";
        }
    }
    const fs::path kData = KELVO_SHARED_DATA;
};

TEST_F(CaribouExport, GivesTheFixesOfTheConvertedStudyAndTheSameResults) {
    TempFolder folder;
    telemetry::ImportSettings settings;
    settings.from = kData / "caribou_movebank.csv";
    settings.out = folder / "caribou_study.csv";
    settings.timeZone = "America/St_Johns";
    auto outcome = telemetry::importStudy(settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(outcome.texts.summary, "14297 fixes of 10 individuals, UTM zone 21N, time zone America/St_Johns");

    auto expected = crlfLines(readFile(kData / "caribou.csv"));
    auto imported = crlfLines(readFile(folder / "caribou_study.csv"));
    ASSERT_EQ(imported.size(), expected.size());
    EXPECT_EQ(imported[0], "ID,Date,ID2,X,Y");
    for (std::size_t i = 1; i < expected.size(); ++i) {
        auto want = fields(expected[i]);
        auto got = fields(imported[i]);
        ASSERT_EQ(got.size(), 5u) << imported[i];
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(got[0], want[0]);
        EXPECT_EQ(got[1], want[1]);
        EXPECT_NEAR(std::stod(got[3]), std::stod(want[3]), 0.01);
        EXPECT_NEAR(std::stod(got[4]), std::stod(want[4]), 0.01);
        if (HasFailure()) break;
    }

    // The names file maps the IDs to the export's names as the data's own ID map does.
    auto ids = crlfLines(readFile(folder / "caribou_study_ids.csv"));
    ASSERT_EQ(ids.size(), 11u);
    EXPECT_TRUE(ids[1].starts_with("1,A,7100,1396,")) << ids[1];
    EXPECT_TRUE(ids[10].starts_with("10,J,")) << ids[10];

    for (const char* spatial : {"50", "500"}) {
        SCOPED_TRACE(spatial);
        testing_support::RecordingHost host;
        analysis::RunSettings run;
        run.spatialText = spatial;
        run.inputPath = kData / "caribou.csv";
        run.workingFolder = folder / (std::string("converted-") + spatial);
        fs::create_directories(run.workingFolder);
        ASSERT_TRUE(analysis::RunAnalysis(run, host).completed);
        run.inputPath = folder / "caribou_study.csv";
        run.workingFolder = folder / (std::string("imported-") + spatial);
        fs::create_directories(run.workingFolder);
        ASSERT_TRUE(analysis::RunAnalysis(run, host).completed);
        const auto published = publishedSums(kData / "results.md5");
        for (const auto& file : analysis::kResultFiles) {
            SCOPED_TRACE(file.name);
            const fs::path result = folder / ("imported-" + std::string(spatial)) / std::string(file.name);
            EXPECT_EQ(readFile(result),
                      readFile(folder / ("converted-" + std::string(spatial)) / std::string(file.name)));
            // The sums published with the data were checked against another package's counts.
            const auto sum = published.find("caribou-" + std::string(spatial) + "/" + std::string(file.name));
            ASSERT_NE(sum, published.end());
            EXPECT_EQ(md5Of(result), sum->second);
        }
    }
}

}  // namespace
