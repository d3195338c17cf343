#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "run.h"
#include "test_support.h"

namespace {

using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

struct Result {
    int status;
    std::string out;
    std::string err;
};

/// Runs kelvo-cli with `arguments` (shell words) in `folder`.
Result runCli(const TempFolder& folder, const std::string& arguments) {
    std::string command = "cd '" + folder.path().string() + "' && '" KELVO_CLI "' " + arguments +
                          " >cli.out 2>cli.err </dev/null";
    int raw = std::system(command.c_str());
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(folder / "cli.out"), readFile(folder / "cli.err")};
    std::filesystem::remove(folder / "cli.out");
    std::filesystem::remove(folder / "cli.err");
    return result;
}

const std::string kInput =
    "ID,Date,ID2,X,Y\r\n"
    "1,1,0,0,0\r\n1,1,0,1,0\r\n1,1,0,2,0\r\n1,1,0,3,0\r\n2,1,0,0,1\r\n2,1,0,1,1\r\n2,1,0,2,1\r\n3,1,0,500,500\r\n";

/// Lines of a text, with the time and date after " at " cut off.
std::vector<std::string> linesWithoutClock(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        if (auto at = line.find(" at "); at != std::string::npos) line.resize(at);
        lines.push_back(line);
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(KelvoCli, WritesIntoTheCurrentFolderByDefaultAndPrintsTheLog) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    Result r = runCli(folder, "--input in.csv --spatial 5");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* name : {"Kelvo1.csv", "PERCENT.csv", "SIMILAR.csv", "HERDS.csv", "Kelvo1.log", "UNIQUE.TMP"}) {
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    }
    auto lines = linesWithoutClock(r.out);
    const std::vector<std::string> head = {"Processing started", "3 individuals found ",
                                           "8 records read from input data set ", "Filling the array... ",
                                           "Input data set read into array... ", "Calculating associations... ",
                                           "    100.0% done", "Writing output file... "};
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(lines.back(), "Association routines completed successfully...");
    EXPECT_NE(readFile(folder / "Kelvo1.log").find("using " + (folder / "in.csv").string() + "\r\n"),
              std::string::npos);
}

TEST(KelvoCli, QuietPrintsTheAlwaysShownLines) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    Result r = runCli(folder, "--input in.csv --spatial 5 --quiet --out results/run1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesWithoutClock(r.out),
              (std::vector<std::string>{"Processing started", "Total Templates found: 1",
                                        "Only 1 herd template found...", "Grouping...", "Completed",
                                        "Association routines completed successfully..."}));
    EXPECT_TRUE(std::filesystem::exists(folder / "results/run1/HERDS.csv"));
}

TEST(KelvoCli, ThresholdTextsAsTyped) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    // A negative spatial threshold passes no pair; at a temporal threshold of 0 every
    // cell still reaches it. Both spellings of the option read the same text.
    Result spaced = runCli(folder, "--input in.csv --spatial -3 --temporal 0 --quiet --out a");
    Result joined = runCli(folder, "--input in.csv --spatial=-3 --temporal=' 0.4 ' --quiet --out b");
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    ASSERT_EQ(joined.status, 0) << joined.err;
    for (const char* name : {"Kelvo1.csv", "PERCENT.csv", "SIMILAR.csv", "HERDS.csv"}) {
        EXPECT_EQ(readFile(folder / "a" / name), readFile(folder / "b" / name)) << name;
    }
    EXPECT_EQ(readFile(folder / "a/Kelvo1.csv"),
              "Animal_IDs,1,2,3\r\n 1 , 0, 0, 0\r\n 2 , 0, 0, 0\r\n 3 , 0, 0, 0\r\n");
    EXPECT_NE(readFile(folder / "b/Kelvo1.log").find("     Temporal threshold =  0.4 \r\n"), std::string::npos);

    Result bad = runCli(folder, "--input in.csv --temporal abc");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, std::string(analysis::kFailureText) + "\nthe temporal threshold \"abc\" is not a number\n");
    Result empty = runCli(folder, "--input in.csv --spatial ''");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, std::string(analysis::kFailureText) + "\nthe spatial threshold is empty\n");
}

TEST(KelvoCli, FailuresGoToStandardErrorWithTheirCause) {
    TempFolder folder;
    writeFile(folder / "bad.csv", "ID,Date,ID2,X,Y\r\n1,1,1,0\r\n");
    Result malformed = runCli(folder, "--input bad.csv");
    EXPECT_EQ(malformed.status, 1);
    EXPECT_EQ(malformed.err, std::string(analysis::kFailureText) + "\n" + (folder / "bad.csv").string() +
                                 ", line 2 (record 1): expected 5 items, found 4\n");
    Result missing = runCli(folder, "--input none.csv");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, std::string(analysis::kFailureText) + "\ncannot open the input file \"" +
                               (folder / "none.csv").string() + "\": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "Kelvo1.log"));
}

TEST(KelvoCli, UsageErrors) {
    TempFolder folder;
    EXPECT_NE(runCli(folder, "").status, 0);
    EXPECT_NE(runCli(folder, "--input x.csv --quiet --verbose").status, 0);
    EXPECT_EQ(runCli(folder, "--help").status, 0);
}

}  // namespace

namespace {

/// Hostile and broken inputs: each ends in a completed run or in the failure text with
/// its cause, and the result set of an earlier run in the same folder stays as it was.
TEST(KelvoCli, HostileInputsFailCleanlyAndKeepEarlierResults) {
    struct Case {
        const char* name;
        std::string input;       // written to in.csv; "<missing>" and "<folder>" are special
        bool completes;
        std::string causeStart;  // the cause's first characters ("%s" is the input path)
    };
    std::string garbage;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 5000; ++i) {
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>((seed >> 16) & 0xff);
    }
    std::string manyIndividuals = "ID,Date,ID2,X,Y\n";
    for (int i = 0; i < 200000; ++i) manyIndividuals += std::to_string(i) + ",1,0,0,0\n";
    const std::string h = "ID,Date,ID2,X,Y\r\n";
    auto withLineEnds = [](const std::string& end) {
        std::string text = kInput;
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + end.size())) {
            text.replace(at, 2, end);
        }
        return text;
    };
    const std::string utf16(
        "\xff\xfe"
        "I\0D\0,\0D\0a\0t\0e\0,\0I\0D\0002\0,\0X\0,\0Y\0\r\0\n\0",
        32);
    const Case cases[] = {
        {"empty file", "", false, "%s: the file is empty, it holds no header line"},
        {"header only", h, false, "%s: the file holds a header line but no data record"},
        {"binary garbage", garbage, false, "%s, line "},
        {"NUL bytes", h + std::string("1\0,1,1,0,0\r\n", 12), false,
         "%s, line 2 (record 1), field ID: \"1\\x00\" is not a number"},
        {"a 10 MB line without a line end", h + "1,1,1,0," + std::string(10 << 20, '9'), false,
         "%s, line 2 (record 1), field Y: \"999"},
        {"unbalanced quote", h + "1,\"1,1,0,0\r\n", false,
         "%s, line 2: a double quote opened in item 2 is not closed on this line"},
        {"ID past 32 bits", h + "2147483648,1,1,0,0\r\n", false,
         "%s, line 2 (record 1), field ID: \"2147483648\" is outside the 32-bit integer range"},
        {"Date past 32 bits", h + "1,4294967296,1,0,0\r\n", false,
         "%s, line 2 (record 1), field Date: \"4294967296\" is outside the 32-bit integer range"},
        {"X past 32 bits", h + "1,1,1,-3e9,0\r\n", false,
         "%s, line 2 (record 1), field X: \"-3e9\" rounds to a value outside the 32-bit integer range"},
        {"NaN", h + "1,1,1,nan,0\r\n", false, "%s, line 2 (record 1), field X: \"nan\" is not a number"},
        {"infinity", h + "1,1,1,0,Infinity\r\n", false, "%s, line 2 (record 1), field Y: \"Infinity\" is not a number"},
        {"UTF-8 byte-order mark", "\xef\xbb\xbf" + kInput, true, ""},
        {"UTF-16", utf16, false, "%s: the file is UTF-16 text; save it as plain 8-bit text (ASCII or UTF-8)"},
        {"LF line ends", withLineEnds("\n"), true, ""},
        {"CR line ends", withLineEnds("\r"), true, ""},
        {"missing input", "<missing>", false, "cannot open the input file \"%s\": No such file or directory"},
        {"a folder as input", "<folder>", false, "the input \"%s\" is a folder, not a file"},
        {"too many individuals for memory", manyIndividuals, false,
         "the input holds 200000 individuals; their association tables need "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        writeFile(folder / "in.csv", kInput);
        ASSERT_EQ(runCli(folder, "--input in.csv --spatial 5 --quiet").status, 0);
        std::vector<std::string> before;
        for (const char* name : {"Kelvo1.csv", "PERCENT.csv", "SIMILAR.csv", "HERDS.csv", "Kelvo1.log"}) {
            before.push_back(readFile(folder / name));
        }
        std::filesystem::remove(folder / "in.csv");
        if (c.input == "<folder>") {
            std::filesystem::create_directory(folder / "in.csv");
        } else if (c.input != "<missing>") {
            writeFile(folder / "in.csv", c.input);
        }
        Result r = runCli(folder, "--input in.csv --spatial 5 --quiet");
        if (c.completes) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        std::string cause = c.causeStart;
        if (auto at = cause.find("%s"); at != std::string::npos) cause.replace(at, 2, (folder / "in.csv").string());
        const std::string failure = std::string(analysis::kFailureText) + "\n";
        ASSERT_TRUE(r.err.starts_with(failure)) << r.err;
        EXPECT_TRUE(r.err.substr(failure.size()).starts_with(cause)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_LT(r.err.size(), 600u);
        std::vector<std::string> after;
        for (const char* name : {"Kelvo1.csv", "PERCENT.csv", "SIMILAR.csv", "HERDS.csv", "Kelvo1.log"}) {
            after.push_back(readFile(folder / name));
        }
        EXPECT_EQ(after, before);
    }
}

TEST(KelvoCli, OutputFolderFaults) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    writeFile(folder / "plain", "a file");
    Result underFile = runCli(folder, "--input in.csv --out plain/results");
    EXPECT_EQ(underFile.status, 1);
    EXPECT_EQ(underFile.err, std::string(analysis::kFailureText) +
                                 "\ncannot create the output folder \"plain/results\": Not a directory\n");
}

}  // namespace
