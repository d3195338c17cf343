/*
 * Tests the command-line tool's plot options by running the built program inside a temporary
 * folder and checking its exit status, its error text and the files it leaves behind. Each test
 * copies the sample input into a fresh folder and runs the tool through runCli. It then reads the
 * results back with readFile and listFolder. The cases cover writing heatmap and network pictures
 * the same way each time, choosing the animal names shown as labels, and rejecting an unknown plot
 * kind or a missing folder. They also cover refusing any plot path that would overwrite the input,
 * a names or edge file, a file of the run or another plot.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/command_runner.h"
#include "tests/support/test_support.h"

using namespace kelvo;

namespace {

using testing_support::listFolder;
using testing_support::readFile;
using testing_support::TempFolder;

using Result = testing_support::CommandResult;

// Runs the tool with `folder` as its working folder and puts --quiet before the given arguments,
// so `err` is expected to hold only what the tool reports as a fault; the status and output come
// back as runCommand collects them.
Result runCli(const TempFolder& folder, const std::string& arguments) {
    return testing_support::runCommand(folder.path(), KELVO_CLI, "--quiet " + arguments);
}

TEST(KelvoCliPlots, WritesEachPlotAskedForTheSameBytesEachTime) {
    TempFolder folder;
    std::filesystem::copy_file(KELVO_SAMPLE, folder / "in.csv");
    std::filesystem::create_directory(folder / "pictures");
    // The last option uses the --plot=VALUE spelling, so both spellings are exercised, and asking
    // for a heatmap twice must give two files with the same bytes.
    const std::string plots = "--plot heatmap=pictures/h.svg --plot network=pictures/n.svg --plot=heatmap=h2.svg";
    Result first = runCli(folder, "--input in.csv --out out --edges edges.csv " + plots);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string heatmap = readFile(folder / "pictures" / "h.svg");
    const std::string network = readFile(folder / "pictures" / "n.svg");
    EXPECT_TRUE(heatmap.starts_with("<?xml")) << heatmap.substr(0, 100);
    EXPECT_NE(heatmap.find("simple ratio index"), std::string::npos);  // the edge file of this run is read
    EXPECT_NE(network.find("<circle "), std::string::npos);
    EXPECT_EQ(readFile(folder / "h2.svg"), heatmap);
    // The listing must be exactly these two names: no temporary or extra file may be left beside
    // the pictures, and h2.svg goes to the folder root.
    EXPECT_EQ(listFolder(folder / "pictures"), (std::vector<std::string>{"h.svg", "n.svg"}));

    // A second run over the existing pictures must replace them with identical bytes, which shows
    // the output does not depend on the run or on what was there before.
    Result second = runCli(folder, "--input in.csv --out out --edges edges.csv " + plots);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(readFile(folder / "pictures" / "h.svg"), heatmap);
    EXPECT_EQ(readFile(folder / "pictures" / "n.svg"), network);
}

/// The pictures name the animals from --names, else from the import's names file beside
/// the input, also without any network file.
TEST(KelvoCliPlots, NameTheAnimalsWhenANamesFileIsGivenOrBesideTheInput) {
    TempFolder folder;
    std::filesystem::copy_file(KELVO_SAMPLE, folder / "in.csv");
    // in_ids.csv sits beside in.csv, so it is the names file the tool finds from the input's name;
    // other.csv gives animal 1 a different name.
    testing_support::writeFile(folder / "in_ids.csv", "ID,name\n1,Ama\n2,Bo\n");
    testing_support::writeFile(folder / "other.csv", "ID,name\n1,Cy\n");
    struct Case {
        std::string options;
        std::string shown;     // a label the network picture must hold
        std::string notShown;  // one it must not
    };
    // With no --names, animal 1 is labelled Ama from in_ids.csv; with --names other.csv it is
    // labelled Cy instead. The labels are matched as >Name< so only text between SVG tags counts.
    const Case cases[] = {
        {"", ">Ama<", ">Cy<"},
        {"--names other.csv", ">Cy<", ">Ama<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Removing the picture first keeps a file left by the previous case from passing the
        // checks of this one.
        std::filesystem::remove(folder / "n.svg");
        const Result r = runCli(folder, "--input in.csv --out out --plot network=n.svg " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string picture = readFile(folder / "n.svg");
        EXPECT_NE(picture.find(c.shown), std::string::npos);
        EXPECT_EQ(picture.find(c.notShown), std::string::npos);
    }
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
    // The whole stderr text is compared: a first line saying the run did not start, then the cause
    // with the absolute folder path and the system's error text.
    EXPECT_EQ(noFolder.err, "The run was not started\ncannot read the folder \"" + (folder / "missing").string() +
                                "\": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "Kelvo1.csv"));
}

TEST(KelvoCliPlots, APlotNeverReplacesTheInputAFileOfTheRunOrAnotherOutput) {
    TempFolder folder;
    std::filesystem::copy_file(KELVO_SAMPLE, folder / "in.csv");
    testing_support::writeFile(folder / "ids.csv", "ID,name\n");
    // A first successful run creates r and its files; every case below must leave this state, and
    // the input, untouched.
    ASSERT_EQ(runCli(folder, "--input in.csv --out r").status, 0);
    const std::vector<std::string> before = listFolder(folder.path());
    const std::vector<std::string> runFiles = listFolder(folder / "r");
    const std::string log = readFile(folder / "r" / "Kelvo1.log");
    // IN.CSV is expected to count as the input, and r/herds.csv to clash with the run's HERDS.csv,
    // so target names are compared without regard to letter case.
    const struct {
        const char* options;
        const char* cause;
    } cases[] = {
        {"--plot heatmap=in.csv", "the plot \"%s/in.csv\" is the input; choose another name for it"},
        {"--plot heatmap=IN.CSV", "the plot \"%s/IN.CSV\" is the input; choose another name for it"},
        {"--plot heatmap=r/Kelvo1.log",
         "the plot \"%s/r/Kelvo1.log\" would replace \"Kelvo1.log\" of the run; choose another name"},
        {"--plot network=r/herds.csv",
         "the plot \"%s/r/herds.csv\" would replace \"HERDS.csv\" of the run; choose another name"},
        {"--edges e.csv --names ids.csv --plot heatmap=ids.csv",
         "the plot \"%s/ids.csv\" is the names file; choose another name for it"},
        {"--edges e.csv --plot network=e.csv", "the plot \"%s/e.csv\" is also the edge file; choose two names"},
        {"--plot heatmap=p.svg --plot network=p.svg", "the plot \"%s/p.svg\" is also the plot; choose two names"},
        {"--plot heatmap=r", "cannot replace \"%s/r\": it is a folder; choose another name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Result r = runCli(folder, std::string("--input in.csv --out r ") + c.options);
        std::string cause = c.cause;
        // The tool reports absolute paths, so the folder's path is put in place of %s in each
        // expected cause.
        cause.replace(cause.find("%s"), 2, folder.path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "The run was not started\n" + cause + "\n");
        EXPECT_EQ(listFolder(folder.path()), before);
        EXPECT_EQ(listFolder(folder / "r"), runFiles);
        // An unchanged log shows that the refused run started nothing in r.
        EXPECT_EQ(readFile(folder / "r" / "Kelvo1.log"), log) << "no run was made";
    }
    std::filesystem::path sample = KELVO_SAMPLE;
    // After every refused case the input still holds exactly the sample's bytes.
    EXPECT_EQ(readFile(folder / "in.csv"), readFile(sample));
}

}  // namespace
