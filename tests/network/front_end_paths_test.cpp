// The batch run (the command and the window) and the R and Python packages run one
// pipeline of stages: on the same study and options they write the same bytes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/input_reader.h"
#include "analysis/run.h"
#include "analysis/run_record.h"
#include "network/contact_files.h"
#include "network/herd_list.h"
#include "network/network_files.h"
#include "network/result_columns.h"
#include "network/run_network_files.h"
#include "network/study_analysis.h"
#include "tests/support/test_support.h"

namespace kelvo::network {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempFolder;

// One study and the options given to both paths; name becomes the suffix of the test's name.
struct PathCase {
    const char* name;
    std::string input;  ///< the study's text
    // The spatial and time-window texts go unchanged to the batch settings and the study options,
    // so both paths parse the same strings.
    const char* spatial;
    const char* timeWindow;
    bool contacts;
};

/// The files of the batch run with every network, herd list and contact file it can write.
void runBatch(const PathCase& c, const fs::path& input, const fs::path& folder) {
    NetworkOutputs network;
    network.edges = folder / kEdgeFileName;
    network.nodes = folder / kNodeFileName;
    network.graphml = folder / kGraphmlFileName;
    analysis::RunSettings settings;
    settings.inputPath = input;
    settings.spatialText = c.spatial;
    // The temporal text is fixed at "50" on both paths, so only the spatial text, the window and
    // the contact files vary between cases.
    settings.temporalText = "50";
    settings.timeWindowText = c.timeWindow;
    settings.workingFolder = folder;
    // Each observer writes its files into the batch folder while the run goes on; the herd list
    // gets an empty second path.
    settings.observers.push_back(std::make_shared<NetworkFiles>(network));
    settings.observers.push_back(std::make_shared<HerdListFile>(folder / kHerdListFileName, fs::path()));
    // Contact files are written only when the case asks, matching options.contacts on the package
    // path.
    if (c.contacts) settings.observers.push_back(std::make_shared<ContactFiles>(contactFilesBeside(folder)));
    testing_support::RecordingHost host;
    const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
}

class FrontEndPathsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(FrontEndPathsTest, PackagesWriteTheBytesOfTheBatchRun) {
    const PathCase& c = GetParam();
    TempFolder dir;
    const fs::path input = dir.path() / "study.csv";
    testing_support::writeFile(input, c.input);
    const fs::path batch = dir.path() / "batch";
    const fs::path packages = dir.path() / "packages";
    fs::create_directories(batch);
    runBatch(c, input, batch);

    // The package path reads the study file itself and analyses the table in memory instead of
    // running the batch pipeline.
    analysis::InputRead read = analysis::readInputFile(input, ".", {});
    ASSERT_FALSE(read.firstPassError || read.secondPassError);
    StudyOptions options;
    options.spatialText = c.spatial;
    options.temporalText = "50";
    options.timeWindowText = c.timeWindow;
    options.contacts = c.contacts;
    const std::shared_ptr<StudyTables> tables =
        analyseStudyTables(std::make_shared<const analysis::RecordTable>(std::move(read.table)), options);
    writeStudyTables(*tables, packages, false);

    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(packages)) written.push_back(entry.path().filename().string());
    // A lower bound on the file count, so an empty or partial package folder cannot pass by having
    // nothing to compare.
    EXPECT_GE(written.size(), c.contacts ? 10U : 8U);
    for (const std::string& name : written) {
        // Each package file must have a batch file of the same name with the same bytes; extra
        // batch files are not checked.
        ASSERT_TRUE(fs::exists(batch / name)) << name << " is not among the batch run's files";
        EXPECT_EQ(readFile(packages / name), readFile(batch / name)) << name;
    }
}

// The lambda names each instance after the case, e.g.
// Studies/FrontEndPathsTest.PackagesWriteTheBytesOfTheBatchRun/sample.
INSTANTIATE_TEST_SUITE_P(
    Studies, FrontEndPathsTest,
    ::testing::Values(PathCase{"sample", readFile(KELVO_SAMPLE), "200", "", false},
                      PathCase{"timed_with_window", testing_support::timedStudyInput(), "10", "20m", false},
                      PathCase{"contacts_and_fusions", testing_support::timedStudyInput(), "10", "20m", true}),
    [](const auto& study) { return std::string(study.param.name); });

}  // namespace
}  // namespace kelvo::network
