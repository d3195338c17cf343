#include <gtest/gtest.h>

#include <GeographicLib/UTMUPS.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "analysis/association_matrix.h"
#include "analysis/number_text.h"
#include "analysis/run.h"
#include "base/result_files.h"
#include "base/timestamp.h"
#include "telemetry/study_import.h"
#include "tests/support/test_support.h"

using namespace kelvo;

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

/// A coordinate's text rounded to whole metres as the run rounds it, halves to even.
std::int32_t wholeMetres(const std::string& text) { return analysis::roundDecimalText(text, ".").value; }

/// The lines of a text with LF or CR LF line ends.
std::vector<std::string> crlfLinesOrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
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
    EXPECT_EQ(imported[0], "ID,Date,ID2,X,Y,Time");
    for (std::size_t i = 1; i < expected.size(); ++i) {
        auto want = fields(expected[i]);
        auto got = fields(imported[i]);
        ASSERT_EQ(got.size(), 6u) << imported[i];
        EXPECT_TRUE(base::parseTimestamp(got[5]) && got[5].ends_with("Z")) << got[5];
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(got[0], want[0]);
        EXPECT_EQ(got[1], want[1]);
        EXPECT_NEAR(std::stod(got[3]), std::stod(want[3]), 0.0100001);
        EXPECT_NEAR(std::stod(got[4]), std::stod(want[4]), 0.0100001);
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
        for (const auto& file : base::kResultFiles) {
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

    // At 50 m the date rule counts 52,643 fix pairs (every cell of the count matrix);
    // only 26,953 of them lie within 20 minutes of each other.
    const auto matrixTotal = [&](const char* window) {
        analysis::InputRead read = analysis::readInputFile(folder / "caribou_study.csv", ".");
        EXPECT_FALSE(read.firstPassError);
        const std::int64_t windowMs = window == nullptr ? 0 : base::parseDuration(window)->count();
        const analysis::CountMatrix counts =
            analysis::scanAssociations(read.table, 50, 0, {}, {}, nullptr, analysis::PairingRule{windowMs});
        std::int64_t total = 0;
        for (std::size_t a = 1; a <= counts.individuals(); ++a) {
            for (std::size_t b = 1; b <= counts.individuals(); ++b) total += counts(a, b);
        }
        return total;
    };
    EXPECT_EQ(matrixTotal(nullptr), 52643);
    EXPECT_EQ(matrixTotal("20m"), 26953);
}

/// The African buffalo of the shared data (Kruger, UTM zone 36S, local dates at UTC+2,
/// the hour of each fix as ID-2) turned back into a Movebank event export the way the
/// caribou export was made: the positions projected back to degrees with GeographicLib
/// and the local hours taken back to UTC (minutes number the fixes of one hour). Degrees
/// are written with 12 decimals, a tenth of a micrometre, so that the positions the data
/// give to the centimetre, half metres among them, come back to the micrometre. The
/// import with the documented offset must give the same fixes and the run the results
/// published with the data: a second study, in the southern hemisphere.
TEST(BuffaloExport, GivesTheFixesOfTheConvertedStudyAndThePublishedResults) {
    const fs::path data = KELVO_SHARED_DATA;
    if (!fs::exists(data / "buffalo.csv") || !fs::exists(data / "buffalo_idmap.csv")) {
        GTEST_SKIP() << "the real telemetry is not at " << data << "; the held-out check is skipped";
    }
    std::map<std::string, std::string> names;
    for (const std::string& line : crlfLinesOrLf(readFile(data / "buffalo_idmap.csv"))) {
        const auto items = fields(line);
        if (items.size() == 2 && items[1] != "ID") names[items[1]] = items[0];
    }
    const auto converted = crlfLines(readFile(data / "buffalo.csv"));
    std::string exportText =
        "\"event-id\",\"visible\",\"timestamp\",\"location-long\",\"location-lat\",\"sensor-type\","
        "\"tag-local-identifier\",\"individual-local-identifier\"\n";
    std::map<std::string, int> fixesInHour;
    for (std::size_t i = 1; i < converted.size(); ++i) {
        const auto item = fields(converted[i]);
        ASSERT_EQ(item.size(), 5u) << converted[i];
        double latitude = 0;
        double longitude = 0;
        GeographicLib::UTMUPS::Reverse(36, false, std::stod(item[3]), std::stod(item[4]), latitude, longitude);
        const int minute = fixesInHour[item[0] + "/" + item[1] + "/" + item[2]]++;
        // Local date and hour at UTC+2 back to UTC.
        const int year = std::stoi(item[1].substr(0, 4));
        const int month = std::stoi(item[1].substr(4, 2));
        const int day = std::stoi(item[1].substr(6, 2));
        std::tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = std::stoi(item[2]) - 2;
        local.tm_min = minute;
        const std::time_t utc = ::timegm(&local);
        std::tm when{};
        ::gmtime_r(&utc, &when);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.000", &when);
        char line[256];
        std::snprintf(line, sizeof line, "\"%zu\",\"true\",\"%s\",\"%.12f\",\"%.12f\",\"gps\",\"%s\",\"%s\"\n", i,
                      stamp, longitude, latitude, item[0].c_str(), names[item[0]].c_str());
        exportText += line;
    }
    TempFolder folder;
    testing_support::writeFile(folder / "buffalo_movebank.csv", exportText);
    telemetry::ImportSettings settings;
    settings.from = folder / "buffalo_movebank.csv";
    settings.utcOffset = "2";
    auto outcome = telemetry::importStudy(settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_NE(outcome.texts.summary.find("UTM zone 36S"), std::string::npos) << outcome.texts.summary;

    const auto imported = crlfLines(readFile(folder / "buffalo_movebank_study.csv"));
    ASSERT_EQ(imported.size(), converted.size());
    for (std::size_t i = 1; i < converted.size(); ++i) {
        const auto want = fields(converted[i]);
        const auto got = fields(imported[i]);
        SCOPED_TRACE("line " + std::to_string(i + 1));
        ASSERT_EQ(got.size(), 6u);
        EXPECT_TRUE(base::parseTimestamp(got[5]) && got[5].ends_with("Z")) << got[5];
        EXPECT_EQ(got[0], want[0]);
        EXPECT_EQ(got[1], want[1]);
        EXPECT_NEAR(std::stod(got[3]), std::stod(want[3]), 0.0100001);
        EXPECT_NEAR(std::stod(got[4]), std::stod(want[4]), 0.0100001);
        // The run sees the same whole metres.
        EXPECT_EQ(wholeMetres(got[3]), wholeMetres(want[3])) << got[3] << " " << want[3];
        EXPECT_EQ(wholeMetres(got[4]), wholeMetres(want[4])) << got[4] << " " << want[4];
        if (HasFailure()) break;
    }

    testing_support::RecordingHost host;
    analysis::RunSettings run;
    run.spatialText = "500";
    run.inputPath = folder / "buffalo_movebank_study.csv";
    run.workingFolder = folder / "buffalo-500";
    fs::create_directories(run.workingFolder);
    ASSERT_TRUE(analysis::RunAnalysis(run, host).completed);
    const auto published = publishedSums(data / "results.md5");
    for (const auto& file : base::kResultFiles) {
        SCOPED_TRACE(file.name);
        const auto sum = published.find("buffalo-500/" + std::string(file.name));
        ASSERT_NE(sum, published.end());
        EXPECT_EQ(md5Of(run.workingFolder / std::string(file.name)), sum->second);
    }
}

}  // namespace
