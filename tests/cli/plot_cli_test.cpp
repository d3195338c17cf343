#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "command_runner.h"
#include "test_support.h"

namespace {

using testing_support::listFolder;
using testing_support::readFile;
using testing_support::TempFolder;

using Result = testing_support::CommandResult;

Result runCli(const TempFolder& folder, const std::string& arguments) {
    return testing_support::runCommand(folder.path(), KELVO_CLI, "--quiet " + arguments);
}

TEST(KelvoCliPlots, WritesEachPlotAskedForTheSameBytesEachTime) {
    TempFolder folder;
    std::filesystem::copy_file(KELVO_SAMPLE, folder / "in.csv");
    std::filesystem::create_directory(folder / "pictures");
    const std::string plots = "--plot heatmap=pictures/h.svg --plot network=pictures/n.svg --plot=heatmap=h2.svg";
    Result first = runCli(folder, "--input in.csv --out out --edges edges.csv " + plots);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string heatmap = readFile(folder / "pictures" / "h.svg");
    const std::string network = readFile(folder / "pictures" / "n.svg");
    EXPECT_TRUE(heatmap.starts_with("<?xml")) << heatmap.substr(0, 100);
    EXPECT_NE(heatmap.find("simple ratio index"), std::string::npos);  // the edge file of this run is read
    EXPECT_NE(network.find("<circle "), std::string::npos);
    EXPECT_EQ(readFile(folder / "h2.svg"), heatmap);
    EXPECT_EQ(listFolder(folder / "pictures"), (std::vector<std::string>{"h.svg", "n.svg"}));

    Result second = runCli(folder, "--input in.csv --out out --edges edges.csv " + plots);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(readFile(folder / "pictures" / "h.svg"), heatmap);
    EXPECT_EQ(readFile(folder / "pictures" / "n.svg"), network);
}

TEST(KelvoCliPlots, ReportsAWrongKindAndAFolderItCannotWriteTo) {
    TempFolder folder;
    std::filesystem::copy_file(KELVO_SAMPLE, folder / "in.csv");
    Result wrongKind = runCli(folder, "--input in.csv --plot pie=p.svg");
    EXPECT_EQ(wrongKind.status, 1);
    EXPECT_NE(wrongKind.err.find("expected heatmap=FILE or network=FILE, got \"pie=p.svg\""), std::string::npos)
        << wrongKind.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "Kelvo1.csv"));  // a usage fault runs nothing

    // Every target is checked before the run writes anything.
    Result noFolder = runCli(folder, "--input in.csv --plot network=missing/n.svg");
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.err, "The run was not started\ncannot read the folder \"" + (folder / "missing").string() +
                                "\": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "Kelvo1.csv"));
}

}  // namespace
