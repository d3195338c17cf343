// The plots of a run are drawn from its tables in memory; they must be what reading the
// run's files back gives, to the bit, so that a run's plots and the window's agree.

#include "plots/run_results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "analysis/run.h"
#include "network/run_network_files.h"
#include "plots/heatmap_model.h"
#include "plots/network_model.h"
#include "plots/svg_writer.h"
#include "tests/support/test_support.h"

namespace kelvo::plots {
namespace {

using testing_support::RecordingHost;
using testing_support::TempFolder;
using testing_support::writeFile;

/// Takes the results of the run from its tables, as the plots part of a run does.
class FromMemory final : public analysis::RunObserver {
public:
    // Asks the network files to keep their tables so that dyads and names are still in memory when
    // writeFiles runs; releaseTables is called only after runResults has used them.
    explicit FromMemory(std::shared_ptr<network::NetworkFiles> network) : mNetwork(std::move(network)) {
        mNetwork->keepTables();
    }
    // Plans no files of its own.
    void planTargets(base::FileDoor&) override {}
    // Returns no scan observer, since only the final tables are needed.
    analysis::ScanObserver* beforeScan(const analysis::RecordTable&, const base::StopRequested&) override {
        return nullptr;
    }
    void writeFiles(const analysis::RunTables& tables, const analysis::OpenExtraFile&, const analysis::StagedFiles&,
                    const base::StopRequested&) override {
        // Builds the results from the run's tables plus the network's dyads, names and output
        // paths, which is how the plots of a run get their data without reading files.
        data = runResults(tables, {mNetwork->dyads(), mNetwork->names(), mNetwork->outputs()});
        mNetwork->releaseTables();
    }
    std::optional<ResultData> data;

private:
    std::shared_ptr<network::NetworkFiles> mNetwork;
};

// Copies the floats' bit patterns so the comparison is exact to the bit: 0 and -0 differ, and
// equal NaNs compare equal, which plain float comparison would not give.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits(values.size());
    // The guard skips memcpy on an empty vector, whose data() pointer may be null.
    if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
    return bits;
}

// Compares edge by edge with a trace naming the index; sri and hwi are compared with ==, not
// within a tolerance.
void expectSameNetwork(const NetworkData& memory, const NetworkData& files) {
    ASSERT_EQ(memory.edges.size(), files.edges.size());
    for (std::size_t e = 0; e < files.edges.size(); ++e) {
        const EdgeRow& m = memory.edges[e];
        const EdgeRow& f = files.edges[e];
        SCOPED_TRACE("edge " + std::to_string(e));
        EXPECT_EQ(std::tie(m.a, m.b, m.fixPairs, m.datesTogether, m.datesBoth, m.datesOnlyA, m.datesOnlyB),
                  std::tie(f.a, f.b, f.fixPairs, f.datesTogether, f.datesBoth, f.datesOnlyA, f.datesOnlyB));
        EXPECT_EQ(m.sri, f.sri);
        EXPECT_EQ(m.hwi, f.hwi);
    }
    EXPECT_EQ(memory.edgeIndex, files.edgeIndex);
    EXPECT_EQ(memory.fixes, files.fixes);
    EXPECT_EQ(memory.dates, files.dates);
    EXPECT_EQ(memory.hasNodes, files.hasNodes);
}

// Every table of the two results must match, percents by their bits and herd lines field by field.
void expectSameResults(const ResultData& memory, const ResultData& files) {
    EXPECT_EQ(memory.ids, files.ids);
    EXPECT_EQ(memory.positions, files.positions);
    EXPECT_EQ(memory.names, files.names);
    EXPECT_EQ(memory.counts, files.counts);
    EXPECT_EQ(bitsOf(memory.percents), bitsOf(files.percents));
    EXPECT_EQ(memory.templates, files.templates);
    EXPECT_EQ(memory.herds, files.herds);
    ASSERT_EQ(memory.herdLines.size(), files.herdLines.size());
    for (std::size_t k = 0; k < files.herdLines.size(); ++k) {
        const HerdLine& m = memory.herdLines[k];
        const HerdLine& f = files.herdLines[k];
        EXPECT_EQ(std::tie(m.member, m.templatePosition, m.individual, m.percent),
                  std::tie(f.member, f.templatePosition, f.individual, f.percent))
            << "herd line " << k;
    }
    // ASSERT stops the check before a network that is present on one side only is dereferenced.
    ASSERT_EQ(memory.network.has_value(), files.network.has_value());
    if (files.network) expectSameNetwork(*memory.network, *files.network);
}

// Both results must draw byte-identical heatmaps for each order and measure, and an identical
// network.
void expectSamePictures(const ResultData& memory, const ResultData& files) {
    for (OrderKind order : {OrderKind::ByHerd, OrderKind::ByClustering}) {
        for (Measure measure : {Measure::Percent, Measure::Sri}) {
            EXPECT_EQ(heatmapSvg(buildHeatmapModel(memory, order, measure)),
                      heatmapSvg(buildHeatmapModel(files, order, measure)));
        }
    }
    EXPECT_EQ(networkSvg(buildNetworkModel(memory)), networkSvg(buildNetworkModel(files)));
}

// One run to compare: the input, the spatial threshold text, which network files to write, whether
// the edge file lists every pair, and the text of an optional names file.
struct RunCase {
    std::string what;
    std::filesystem::path input;
    std::string spatial;
    bool edges = false;
    bool nodes = false;
    bool allPairs = false;
    std::string names;  ///< the names file's text, none when empty
};

// Runs the analysis into folder/out with the network files and the memory observer attached, then
// reads the folder back with the run's own edge and node paths and compares both results and
// pictures.
void checkRun(const RunCase& c) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    network::NetworkOutputs outputs;
    if (c.edges) outputs.edges = folder / "edges.csv";
    if (c.nodes) outputs.nodes = folder / "nodes.csv";
    outputs.allPairs = c.allPairs;
    // A names file is written and handed to the network outputs only when the case gives its text.
    if (!c.names.empty()) {
        outputs.names = folder / "ids.csv";
        writeFile(outputs.names, c.names);
    }
    analysis::RunSettings settings;
    settings.inputPath = c.input;
    settings.workingFolder = folder / "out";
    std::filesystem::create_directory(settings.workingFolder);
    settings.spatialText = c.spatial;
    const auto network = std::make_shared<network::NetworkFiles>(outputs);
    const auto memory = std::make_shared<FromMemory>(network);
    settings.observers = {network, memory};
    RecordingHost host;
    const analysis::RunOutcome outcome = analysis::RunAnalysis(settings, host);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    ASSERT_TRUE(memory->data);
    // Passing the run's own edge and node paths keeps the reader from picking up network files the
    // run did not write.
    const ResultData files = readResultFolder({settings.workingFolder, outputs.edges, outputs.nodes, false});
    expectSameResults(*memory->data, files);
    expectSamePictures(*memory->data, files);
}

TEST(RunResults, AreWhatTheRunsFilesReadBackGive) {
    const std::filesystem::path sample = KELVO_SAMPLE;
    // Names with a quoted comma and doubled quotes, leading and trailing blanks, XML-special
    // characters, and bytes above ASCII, to test that the writer's quoting and the reader's
    // unquoting meet exactly.
    const std::string names = "ID,name\n1,\"Ama, \"\"the elder\"\"\"\n2,\" Bo \"\n3,Cy & <Di>\n5,\xC3\x9Cmit\n";
    const RunCase cases[] = {
        {"no network files", sample, "200", false, false, false, {}},
        {"edges and nodes with names", sample, "200", true, true, false, names},
        {"every pair in the edge file", sample, "200", true, false, true, {}},
        {"names from the node file alone", sample, "200", false, true, false, names},
        {"a threshold that joins few pairs", sample, "10", true, true, false, {}},
    };
    for (const RunCase& c : cases) checkRun(c);
    // Individuals seen on different dates, so that the two indices differ: 1 every day,
    // 2 on even days, 3 on the first eight, 4 on the last six, with four fixes a day.
    std::string study = "ID,Date,ID2,X,Y\r\n";
    // Twelve days of four IDs; for example id 3 on day 2 at hour 1 gives the row
    // "3,20200102,1,22,0", with X = 3*7+1.
    for (int day = 1; day <= 12; ++day) {
        for (int id = 1; id <= 4; ++id) {
            // Skips id 2 on odd days, id 3 after day 8 and id 4 up to day 6.
            if ((id == 2 && day % 2 == 1) || (id == 3 && day > 8) || (id == 4 && day <= 6)) continue;
            for (int hour = 0; hour < 4; ++hour) {
                study += std::to_string(id) + ",202001" + (day < 10 ? "0" : "") + std::to_string(day) + "," +
                         std::to_string(hour) + "," + std::to_string(id * 7 + hour) + ",0\r\n";
            }
        }
    }
    TempFolder folder;
    writeFile(folder / "study.csv", study);
    checkRun({"dates apart", folder / "study.csv", "10", true, true, true, {}});
}

TEST(RunResults, AreWhatTheFilesOfRealStudiesGive) {
    const std::filesystem::path data = KELVO_SHARED_DATA;
    // Skips the whole test when the shared data folder beside the project lacks caribou.csv.
    if (!std::filesystem::exists(data / "caribou.csv")) GTEST_SKIP() << "no shared data beside the project";
    for (const char* study : {"caribou", "buffalo", "elk2010"}) {
        checkRun({study, data / (std::string(study) + ".csv"), "500", true, true, false, {}});
    }
    // A smaller threshold with every pair in the edge file.
    checkRun({"caribou at 50", data / "caribou.csv", "50", true, true, true, {}});
}

}  // namespace
}  // namespace kelvo::plots
