/*
 * End-to-end tests that start the kelvo-cli executable in a fresh temporary folder, feed it small
 * CSV studies and command lines, and check its exit status, standard output, standard error and
 * the files it leaves behind. Most tests go through runCli, which passes shell words to the
 * command runner with the folder as working directory. Tests that need pipes, FIFOs, signals,
 * memory limits or a second user go through runScript, which hands a bash script to std::system
 * and reads its output back from files. Results are usually compared against a plain baseline run
 * of the same input, and linesWithoutClock strips clock times so printed lines compare exactly.
 * Failures are expected as the shared failure text on one line and the cause on the next.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "analysis/run.h"
#include "base/result_files.h"
#include "network/contact_files.h"
#include "tests/support/command_runner.h"
#include "tests/support/test_support.h"

using namespace kelvo;

namespace {

using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

using Result = testing_support::CommandResult;

/// Runs kelvo-cli with `arguments` (shell words) in `folder`.
Result runCli(const TempFolder& folder, const std::string& arguments) {
    // Relative paths in the arguments resolve against the folder, since it is the run's working
    // directory.
    return testing_support::runCommand(folder.path(), KELVO_CLI, arguments);
}

/// The result files' names, and with them the run log's.
std::vector<std::string> resultNames(bool withLog = false) {
    std::vector<std::string> names;
    for (const auto& file : base::kResultFiles) names.emplace_back(file.name);
    // With withLog the run log's name comes last, after every result file, so two snapshots taken
    // with it line up element by element.
    if (withLog) names.emplace_back(base::kRunLogFile);
    return names;
}

// A study of three individuals on one date with CRLF line ends. Individual 1 has four fixes along
// Y=0 and individual 2 has three along Y=1, each one unit from the other. Individual 3 sits alone
// at 500,500, far beyond the spatial threshold of 5 used throughout. That makes eight records, the
// count the first test expects to be reported.
const std::string kInput =
    "ID,Date,ID2,X,Y\r\n"
    "1,1,0,0,0\r\n1,1,0,1,0\r\n1,1,0,2,0\r\n1,1,0,3,0\r\n2,1,0,0,1\r\n2,1,0,1,1\r\n2,1,0,2,1\r\n3,1,0,500,500\r\n";

/// Lines of a text, with the time and date after " at " cut off.
std::vector<std::string> linesWithoutClock(const std::string& text) {
    // Splits on LF only, so a CR before it stays in the line. A text ending in LF yields no empty
    // last line, because pos then equals the size and the loop stops.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        // Cuts at the first " at ", e.g. "Processing started at 10:02" keeps "Processing started".
        // Lines without it stay whole, trailing spaces included.
        if (auto at = line.find(" at "); at != std::string::npos) line.resize(at);
        lines.push_back(line);
        // When no LF remains, end is npos and substr above already took the rest, so pos jumps to
        // the end.
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// With no --out, the result files, the log and UNIQUE.TMP land in the working directory, and
// without --quiet the progress lines are printed in this order.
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
    const std::vector<std::string> head = {"Processing started",
                                           "3 individuals found ",
                                           "8 records read from input data set ",
                                           "Filling the array... ",
                                           "Input data set read into array... ",
                                           "Calculating associations... ",
                                           "    100.0% done",
                                           "Writing output file... "};
    // Only the head and the closing line are pinned down; any lines between them are left free.
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(lines.back(), "Association routines completed successfully...");
    // The log names the input by its full path, followed by a CRLF line end.
    EXPECT_NE(readFile(folder / "Kelvo1.log").find("using " + (folder / "in.csv").string() + "\r\n"),
              std::string::npos);
}

TEST(KelvoCli, PositionsThatLookLikeLongitudeAndLatitudeAreNamedAfterTheRun) {
    // The study of the other tests, with its far animal moved within -180..180 by -90..90.
    std::string degrees = kInput;
    // Replaces the seven characters "500,500", so every X lies within -180..180 and every Y within
    // -90..90; only then does the notice appear.
    degrees.replace(degrees.find("500,500"), 7, "150,-80");
    const struct {
        const char* what;
        std::string input;
        bool noticed;
    } cases[] = {
        {"degrees", degrees, true},
        {"an X beyond 180", kInput, false},
        {"a Y beyond -90", degrees + "3,1,0,150,-91\r\n", false},
    };
    // One record out of range suppresses the notice: kInput keeps X at 500, and the third case
    // appends a record at Y -91.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        writeFile(folder / "in.csv", c.input);
        const Result r = runCli(folder, "--input in.csv --quiet --spatial 5");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.ends_with("Association routines completed successfully...\n")) << r.out;
        // The notice goes to standard error, and the run still completes with status 0.
        EXPECT_EQ(r.err, c.noticed ? std::string(analysis::kDegreesNotice) + "\n" : "");
    }
}

TEST(KelvoCli, NamesItselfItsVersionAndTheOptionMeant) {
    TempFolder folder;
    const Result version = runCli(folder, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("kelvo-cli ")) << version.out;
    const Result help = runCli(folder, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: kelvo-cli [OPTIONS]"), std::string::npos) << help.out;
    // A mistyped option gets a hint naming the nearest option, also after a subcommand such as
    // import. An option with no near match, like --colour, gets none. In every case the status is
    // 1 and the last line points to --help.
    const struct {
        const char* arguments;
        const char* hint;
    } cases[] = {
        {"--input in.csv --spatail 5", "--spatail: did you mean --spatial?\n"},
        {"--input in.csv --permute within-date --null n.csv --iteration 5",
         "--iteration: did you mean --iterations?\n"},
        {"import --form x.csv", "--form: did you mean --from?\n"},
        {"--input in.csv --colour red", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result r = runCli(folder, c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with(std::string(c.hint) + "Run with --help for more information.\n")) << r.err;
        // With an empty hint, the whole error text must hold no suggestion at all.
        if (*c.hint == 0) {
            EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
        }
    }
}

TEST(KelvoCli, QuietPrintsTheAlwaysShownLines) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    // --quiet still prints these lines, and --out results/run1 makes both folder levels, as
    // HERDS.csv inside shows.
    Result r = runCli(folder, "--input in.csv --spatial 5 --quiet --out results/run1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        linesWithoutClock(r.out),
        (std::vector<std::string>{"Processing started", "Total Templates found: 1", "Only 1 herd template found...",
                                  "Grouping...", "Completed", "Association routines completed successfully..."}));
    EXPECT_TRUE(std::filesystem::exists(folder / "results/run1/HERDS.csv"));
}

TEST(KelvoCli, ThresholdTextsAsTyped) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    // A negative spatial threshold passes no pair; at a temporal threshold of 0 every
    // cell still reaches it. Both spellings of the option read the same text.
    Result spaced = runCli(folder, "--input in.csv --spatial -3 --temporal 0 --quiet --out a");
    // The shell quotes keep the spaces, so the temporal value reaches the program as " 0.4 " and
    // is recorded in the log exactly as typed.
    Result joined = runCli(folder, "--input in.csv --spatial=-3 --temporal=' 0.4 ' --quiet --out b");
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    ASSERT_EQ(joined.status, 0) << joined.err;
    // Every result file must be byte for byte the same between the spaced and the joined
    // spellings.
    for (const std::string& name : resultNames()) {
        EXPECT_EQ(readFile(folder / "a" / name), readFile(folder / "b" / name)) << name;
    }
    EXPECT_EQ(readFile(folder / "a/Kelvo1.csv"),
              "Animal_IDs,1,2,3\r\n 1 , 0, 0, 0\r\n 2 , 0, 0, 0\r\n 3 , 0, 0, 0\r\n");
    EXPECT_NE(readFile(folder / "b/Kelvo1.log").find("     Temporal threshold =  0.4 \r\n"), std::string::npos);

    // A threshold that is not a number, or is empty, fails with the failure text and a cause
    // naming which threshold it was.
    Result bad = runCli(folder, "--input in.csv --temporal abc");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, std::string(analysis::kFailureText) + "\nthe temporal threshold \"abc\" is not a number\n");
    Result empty = runCli(folder, "--input in.csv --spatial ''");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, std::string(analysis::kFailureText) + "\nthe spatial threshold is empty\n");
}

TEST(KelvoCli, FailuresGoToStandardErrorWithTheirCause) {
    TempFolder folder;
    // A data record with four items under a five-column header.
    writeFile(folder / "bad.csv", "ID,Date,ID2,X,Y\r\n1,1,1,0\r\n");
    Result malformed = runCli(folder, "--input bad.csv");
    EXPECT_EQ(malformed.status, 1);
    // The cause names the full input path, the file line (2, counting the header) and the record
    // number (1).
    EXPECT_EQ(malformed.err, std::string(analysis::kFailureText) + "\n" + (folder / "bad.csv").string() +
                                 ", line 2 (record 1): expected 5 items, found 4\n");
    Result missing = runCli(folder, "--input none.csv");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, std::string(analysis::kFailureText) + "\ncannot open the input file \"" +
                               (folder / "none.csv").string() + "\": No such file or directory\n");
    // Neither failure leaves a log behind in the folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "Kelvo1.log"));
}

TEST(KelvoCli, UsageErrors) {
    TempFolder folder;
    // No arguments at all is a usage error, as are --quiet with --verbose and an unknown option.
    // x.csv does not exist, so only the status is checked here, not which cause is given.
    EXPECT_EQ(runCli(folder, "").status, 1);
    EXPECT_EQ(runCli(folder, "--input x.csv --quiet --verbose").status, 1);
    EXPECT_EQ(runCli(folder, "--input x.csv --unknown").status, 1);
    EXPECT_EQ(runCli(folder, "--help").status, 0);
}

}  // namespace

namespace {

/// Hostile and broken inputs: each ends in a completed run or in the failure text with
/// its cause, and the result set of an earlier run in the same folder stays as it was.
TEST(KelvoCli, HostileInputsFailCleanlyAndKeepEarlierResults) {
    // When completes is set the run must end with status 0; otherwise its cause must begin with
    // causeStart.
    struct Case {
        const char* name;
        std::string input;  // written to in.csv; "<missing>" and "<folder>" are special
        bool completes;
        std::string causeStart;  // the cause's first characters ("%s" is the input path)
    };
    // 5000 pseudo-random bytes from a fixed seed, identical on every run. Only the start of the
    // cause, naming a line, is expected for them.
    std::string garbage;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 5000; ++i) {
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>((seed >> 16) & 0xff);
    }
    const std::string h = "ID,Date,ID2,X,Y\r\n";
    // Turns each CRLF of kInput into end. The search resumes after the inserted text, so the
    // replacement itself is never searched again.
    auto withLineEnds = [](const std::string& end) {
        std::string text = kInput;
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + end.size())) {
            text.replace(at, 2, end);
        }
        return text;
    };
    // The explicit length keeps the embedded NUL bytes, where a plain C string would stop. "\0002"
    // is a three-digit octal NUL, so the 2 after it stays a character.
    const std::string utf16(
        "\xff\xfe"
        "I\0D\0,\0D\0a\0t\0e\0,\0I\0D\0002\0,\0X\0,\0Y\0\r\0\n\0",
        32);
    // %s stands for the input's full path. For the 10 MB line only the first digits of the quoted
    // field are fixed, since the message must stay short.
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
        {"UTF-32", std::string("\xff\xfe\0\0I\0\0\0D\0\0\0", 12), false,
         "%s: the file is UTF-32 text; save it as plain 8-bit text (ASCII or UTF-8)"},
        {"LF line ends", withLineEnds("\n"), true, ""},
        {"CR line ends", withLineEnds("\r"), true, ""},
        {"missing input", "<missing>", false, "cannot open the input file \"%s\": No such file or directory"},
        {"a folder as input", "<folder>", false, "the input \"%s\" is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        writeFile(folder / "in.csv", kInput);
        // A completed run first fills the folder with a full result set and log, which the run
        // under test must leave untouched.
        ASSERT_EQ(runCli(folder, "--input in.csv --spatial 5 --quiet").status, 0);
        std::vector<std::string> before;
        for (const std::string& name : resultNames(true)) {
            before.push_back(readFile(folder / name));
        }
        // in.csv is then removed and replaced by the case's content, by a folder of that name, or
        // by nothing at all.
        std::filesystem::remove(folder / "in.csv");
        if (c.input == "<folder>") {
            std::filesystem::create_directory(folder / "in.csv");
        } else if (c.input != "<missing>") {
            writeFile(folder / "in.csv", c.input);
        }
        Result r = runCli(folder, "--input in.csv --spatial 5 --quiet");
        // For cases that complete, only the status is checked.
        if (c.completes) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        std::string cause = c.causeStart;
        // Replaces the first %s with the full path of in.csv.
        if (auto at = cause.find("%s"); at != std::string::npos) cause.replace(at, 2, (folder / "in.csv").string());
        const std::string failure = std::string(analysis::kFailureText) + "\n";
        ASSERT_TRUE(r.err.starts_with(failure)) << r.err;
        EXPECT_TRUE(r.err.substr(failure.size()).starts_with(cause)) << r.err;
        // Exactly two newlines, one ending the failure text and one ending the cause, so no part
        // of the input spreads over further lines.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        // The 600-byte cap keeps a huge field, such as the 10 MB of nines, from being echoed
        // whole.
        EXPECT_LT(r.err.size(), 600u);
        std::vector<std::string> after;
        for (const std::string& name : resultNames(true)) {
            after.push_back(readFile(folder / name));
        }
        // Every result file and the log must still hold what the earlier run wrote.
        EXPECT_EQ(after, before);
    }
}

TEST(KelvoCli, OutputFolderFaults) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    writeFile(folder / "plain", "a file");
    // plain is a regular file, so no folder can be created below it; the cause carries the
    // system's "Not a directory" text.
    Result underFile = runCli(folder, "--input in.csv --out plain/results");
    EXPECT_EQ(underFile.status, 1);
    EXPECT_EQ(underFile.err, std::string(analysis::kFailureText) +
                                 "\ncannot create the output folder \"plain/results\": Not a directory\n");
}

}  // namespace

namespace {

/// Runs a bash script in `folder` with $KELVO naming kelvo-cli; standard output and error
/// go to files, read back as the result.
Result runScript(const TempFolder& folder, const std::string& script) {
    // The script sits inside single quotes, so it must hold none itself. KELVO_CLI is a string
    // literal joined into the command. Standard input comes from /dev/null, so nothing waits on a
    // terminal.
    const std::string command = "cd '" + folder.path().string() + "' && KELVO='" KELVO_CLI "' bash -c '" + script +
                                "' >script.out 2>script.err </dev/null";
    int raw = std::system(command.c_str());
    // The status is -1 when the shell did not exit normally, e.g. when it was ended by a signal;
    // otherwise it is the exit code.
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(folder / "script.out"),
                  readFile(folder / "script.err")};
    // The capture files are removed so they never show up in later folder listings or comparisons.
    std::filesystem::remove(folder / "script.out");
    std::filesystem::remove(folder / "script.err");
    return result;
}

const std::string kFailure = std::string(analysis::kFailureText) + "\n";

TEST(KelvoCliSafety, AnInputNamedLikeAResultFileIsRefusedAndKept) {
    // Names match result files regardless of letter case: herds.csv matches HERDS.csv and
    // kelvo1.log matches Kelvo1.log.
    for (const char* name : {"herds.csv", "PERCENT.csv", "unique.tmp", "dup.TMP", "kelvo1.log"}) {
        SCOPED_TRACE(name);
        TempFolder folder;
        writeFile(folder / name, kInput);
        Result r = runCli(folder, std::string("--input ") + name + " --spatial 5 --quiet");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with(kFailure + "the input \"" + (folder / name).string() + "\" is the file \""))
            << r.err;
        // The input is left unchanged and nothing is created beside it, so the folder holds the
        // input alone.
        EXPECT_EQ(readFile(folder / name), kInput);
        EXPECT_EQ(testing_support::listFolder(folder.path()), std::vector<std::string>{name});
    }
}

TEST(KelvoCliSafety, AnEmptyValueAfterTheEqualsSignIsTheEmptyText) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    // An equals sign with nothing after it gives the empty text, whether it ends the command line
    // or --out follows.
    for (const char* arguments :
         {"--input in.csv --spatial= --out d", "--input in.csv --spatial=", "--input in.csv --temporal= --out d"}) {
        SCOPED_TRACE(arguments);
        Result r = runCli(folder, arguments);
        EXPECT_EQ(r.status, 1);
        // The expected cause names whichever threshold appears in the arguments.
        const char* which = std::string(arguments).find("spatial") != std::string::npos ? "spatial" : "temporal";
        EXPECT_EQ(r.err, kFailure + "the " + which + " threshold is empty\n");
    }
}

TEST(KelvoCliSafety, PipedInputIsReadOnce) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    // Baseline results from an ordinary file, which each piped run must reproduce exactly.
    ASSERT_EQ(runCli(folder, "--input in.csv --spatial 5 --quiet --out file").status, 0);
    // Three ways to feed the input: standard input named by -, a process substitution, and a named
    // FIFO fed by a background cat. Each of them can be read only once.
    const char* scripts[] = {
        "cat in.csv | \"$KELVO\" --input - --spatial 5 --quiet --out piped",
        "\"$KELVO\" --input <(cat in.csv) --spatial 5 --quiet --out piped",
        "mkfifo fifo && { cat in.csv > fifo & } && \"$KELVO\" --input fifo --spatial 5 --quiet --out piped",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        // Each script writes into a fresh piped folder. The old FIFO is removed so mkfifo in the
        // third script does not fail on it.
        std::filesystem::remove_all(folder / "piped");
        std::filesystem::remove(folder / "fifo");
        Result r = runScript(folder, script);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& name : resultNames()) {
            EXPECT_EQ(readFile(folder / "piped" / name), readFile(folder / "file" / name)) << name;
        }
        // Only with - does the log name standard input instead of a path.
        if (std::string(script).find("--input -") != std::string::npos) {
            EXPECT_NE(readFile(folder / "piped/Kelvo1.log").find(" using standard input\r\n"), std::string::npos);
        }
    }
}

TEST(KelvoCliSafety, DevicesAndSilentPipesFailWithTheirCause) {
    TempFolder folder;
    struct Case {
        std::string script;
        std::string cause;
    };
    // Character devices are refused by kind, including standard input when it is /dev/null. A FIFO
    // that no program opens for writing makes the run give up after 10 seconds.
    const Case cases[] = {
        {"\"$KELVO\" --input /dev/zero --out o", "the input \"/dev/zero\" is a device, not a file\n"},
        {"\"$KELVO\" --input /dev/full --out o", "the input \"/dev/full\" is a device, not a file\n"},
        {"\"$KELVO\" --input - --out o </dev/null", "the input \"standard input\" is a device, not a file\n"},
        {"mkfifo silent && \"$KELVO\" --input silent --out o", "nothing arrived from the input \"" +
                                                                   (folder / "silent").string() +
                                                                   "\" in 10 seconds; is a program writing into it?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Result r = runScript(folder, c.script);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with(kFailure)) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.cause)) << r.err;
        // For the device cases, no DUP.tmp may exist in the out folder, so the refusal has to come
        // before that file is made.
        if (c.script.find("silent") == std::string::npos) {
            EXPECT_FALSE(std::filesystem::exists(folder / "o/DUP.tmp"));
        }
    }
}

TEST(KelvoCliSafety, AStopWhileASilentNamesPipeIsWaitedForEndsTheRunAtOnce) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    // names is a FIFO that no one writes, so the run waits on it. $! is the background run's PID:
    // it gets SIGINT after half a second, and wait returns its status.
    const Result r = runScript(folder,
                               "mkfifo names && { \"$KELVO\" --input in.csv --spatial 5 --quiet --out o --edges e.csv "
                               "--names names & } && sleep 0.5 && kill -INT $! && wait $!");
    // 130 is 128 plus SIGINT's number 2. The stop is reported as its own cause, and the edges file
    // is never created.
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, kFailure + "the run was stopped\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "e.csv"));
}

TEST(KelvoCliSafety, ARunRefusedOrFailedBeforeItWritesLeavesNoFolderItMade) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    std::filesystem::create_directory(folder / "there");
    struct Case {
        std::string arguments;
        std::string made;  ///< the folder it would have made
    };
    // Each case is refused or fails: a threshold that is no number, the --plot value given here, a
    // missing input, and an edges path that would be the result file Kelvo1.csv inside the out
    // folder.
    const Case cases[] = {
        {"--input in.csv --spatial x --out new/deeper", "new"},
        {"--input in.csv --out made --plot heatmap=in.csv", "made"},
        {"--input missing.csv --out gone", "gone"},
        {"--input in.csv --out there/inside --edges there/inside/Kelvo1.csv", "there/inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result r = runCli(folder, c.arguments);
        EXPECT_EQ(r.status, 1);
        // The first folder the run would create is checked, so for new/deeper neither level may
        // exist.
        EXPECT_FALSE(std::filesystem::exists(folder / c.made));
    }
    // A folder that existed before the run stays, even when a folder inside it was to be made.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "there"));
}

TEST(KelvoCliSafety, ControlCharactersInPathsAreShownEscaped) {
    TempFolder folder;
    // printf inside the script builds a path holding a CR, an LF and an ESC sequence.
    Result r = runScript(folder, "\"$KELVO\" --input \"$(printf \"a\\r\\nb\\033[2J\")\" --out o");
    EXPECT_EQ(r.status, 1);
    // Neither a raw CR nor an ESC may reach the error text. LF cannot be checked this way, since
    // the message itself ends with one.
    EXPECT_EQ(r.err.find_first_of("\r\x1b"), std::string::npos) << r.err;
    // Each control byte appears as \x with two lowercase hex digits, while printable characters
    // such as [2J stay as they are.
    EXPECT_NE(r.err.find("a\\x0d\\x0ab\\x1b[2J\": No such file or directory\n"), std::string::npos) << r.err;
}

TEST(KelvoCliSafety, TwoRunsIntoOneFolderNeverMixTheirResults) {
    // Two runs with different thresholds at once: one may be refused, and the folder ends
    // with the whole set of a run that says it completed, its record last in the log.
    TempFolder folder;
    // 200000 records: IDs i%300 give 300 individuals, i/2000 gives dates 0 to 99, and the
    // coordinates are scattered by products taken modulo 20000.
    std::string input = "ID,Date,ID2,X,Y\n";
    for (std::int64_t i = 0; i < 200000; ++i) {
        input += std::to_string(i % 300) + "," + std::to_string(i / 2000) + ",0," + std::to_string(i * 7919 % 20000) +
                 "," + std::to_string(i * 104729 % 20000) + "\n";
    }
    writeFile(folder / "in.csv", input);
    // Reference result sets for each threshold, made one at a time into alone50 and alone2000.
    for (const char* spatial : {"50", "2000"}) {
        Result alone =
            runCli(folder, std::string("--input in.csv --quiet --out alone") + spatial + " --spatial " + spatial);
        ASSERT_EQ(alone.status, 0) << alone.err;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Run a goes to the background and b to the foreground. b's status is taken at once, wait
        // $! gives a's, and both are echoed as "a b".
        Result r = runScript(folder,
                             "\"$KELVO\" --input in.csv --quiet --out both --spatial 50 >a.out 2>a.err & "
                             "\"$KELVO\" --input in.csv --quiet --out both --spatial 2000 >b.out 2>b.err; "
                             "b=$?; wait $!; a=$?; echo $a $b");
        const std::string busy = "another run is using the folder";
        // Each status is a single digit, read from positions 0 and 2 of the echoed line.
        int a = r.out[0] - '0';
        int b = r.out[2] - '0';
        for (auto [status, err] :
             {std::pair{a, readFile(folder / "a.err")}, std::pair{b, readFile(folder / "b.err")}}) {
            // Each run either completes or is refused as busy; no other failure is accepted.
            EXPECT_TRUE(status == 0 || (status == 1 && err.find(busy) != std::string::npos)) << err;
        }
        ASSERT_TRUE(a == 0 || b == 0) << r.out << r.err;
        const std::string log = readFile(folder / "both/Kelvo1.log");
        ASSERT_NE(log.rfind("Association routines completed at "), std::string::npos) << r.out << r.err;
        // The last completion record in the log decides the winner: it is the 2000 run if the
        // record names that threshold, and the 50 run otherwise.
        const std::string last = log.substr(log.rfind("Association routines completed at "));
        const std::string winner = last.find("Spatial threshold = 2000\r\n") != std::string::npos ? "2000" : "50";
        for (const std::string& name : resultNames()) {
            // Every result file must equal the winner's reference, so files from the two runs
            // never mix.
            EXPECT_EQ(readFile(folder / "both" / name), readFile(folder / ("alone" + winner) / name)) << name;
        }
    }
}

TEST(KelvoCliSafety, LinksPlantedByAnotherUserAreNeverWrittenThrough) {
    // A shared folder (mode 1777) in which another user has planted links under the
    // names the run writes, pointing at a file only the run's user may write.
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) {
        GTEST_SKIP() << "needs root and setpriv to act as a second user";
    }
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    writeFile(folder / "secret", "only root may write this");
    // secret is readable and writable only by its owner, root.
    std::filesystem::permissions(folder / "secret",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_directory(folder / "shared");
    // shared gets mode 1777: anyone may create entries, and the sticky bit lets only an entry's
    // owner remove or rename it.
    std::filesystem::permissions(folder / "shared", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    // Others need execute permission on the temporary folder to reach shared and secret as the
    // second user.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    // Acting as uid 65534, the script plants a symbolic link to secret under each name the run
    // writes. Any failed ln ends the script with status 1.
    Result planted = runScript(folder,
                               "for n in Kelvo1.csv PERCENT.csv SIMILAR.csv HERDS.csv UNIQUE.TMP DUP.tmp; do "
                               "setpriv --reuid=65534 --regid=65534 --clear-groups ln -s \"$PWD/secret\" shared/$n "
                               "|| exit 1; done");
    ASSERT_EQ(planted.status, 0) << planted.err;
    Result r = runCli(folder, "--input in.csv --spatial 5 --quiet --out shared");
    EXPECT_EQ(r.status, 0) << r.err;
    // secret must be unchanged and HERDS.csv must now be a regular file. symlink_status does not
    // follow links, so a link left in place fails this check.
    EXPECT_EQ(readFile(folder / "secret"), "only root may write this");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / "shared/HERDS.csv")));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(KelvoCliSafety, MemoryLimitsAreHonouredWithTheirCause) {
    // Under an address-space limit (which the sanitizers cannot run under) the run says what does not fit: the tables
    // of many individuals, or a line longer than the memory holds.
    TempFolder folder;
    std::string manyIndividuals = "ID,Date,ID2,X,Y\n";
    // 20000 individuals with one record each, all on one date at the same point.
    for (int i = 0; i < 20000; ++i) manyIndividuals += std::to_string(i) + ",1,0,0,0\n";
    writeFile(folder / "many.csv", manyIndividuals);
    // A single 200 MiB field with no line end.
    writeFile(folder / "long.csv", "ID,Date,ID2,X,Y\n1,1,1,0," + std::string(200 << 20, '9'));
    // ulimit -v counts kibibytes, so the limit here is about 1 GB, below the 1.7 GB the message
    // reports for the tables.
    Result many = runScript(folder, "ulimit -v 1000000; \"$KELVO\" --input many.csv --quiet --out o");
    EXPECT_EQ(many.status, 1);
    EXPECT_TRUE(
        many.err.starts_with(kFailure + "the input holds 20000 individuals; their association tables need 1.7 GB"))
        << many.err;
    // Under a limit of 300000 KiB the 200 MiB line is reported as not fitting. Only the start and
    // end of the message are fixed, leaving the number between them open.
    Result longLine = runScript(folder, "ulimit -v 300000; \"$KELVO\" --input long.csv --quiet --out o");
    EXPECT_EQ(longLine.status, 1);
    EXPECT_TRUE(
        longLine.err.starts_with(kFailure + (folder / "long.csv").string() + ", line 2: the line is longer than"))
        << longLine.err;
    EXPECT_TRUE(longLine.err.ends_with("bytes and does not fit into memory\n")) << longLine.err;
}
#endif

}  // namespace

namespace {

// Header of the edges file: pair IDs and names, counts of fix pairs and dates, sri and hwi, and
// the two percentages. Its lines end in LF, not CRLF.
const std::string kEdgeHeader =
    "ID1,ID2,name1,name2,fix_pairs,dates_together,dates_both,dates_only1,dates_only2,sri,hwi,percent_1_with_2,"
    "percent_2_with_1\n";

TEST(KelvoCliNetwork, FilesAreNamedFromTheCurrentFolderAndTheResultsStayTheSame) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    // A names file with a quoted name that holds a comma, an extra tag column, and an ID 9 that
    // the study lacks.
    writeFile(folder / "in_ids.csv", "ID,name,tag\n1,\"Ama, the elder\",T1\n2,Bo,T2\n9,Nobody,T9\n");
    // net exists beforehand, because the edges path net/e.csv is resolved from the working
    // directory, not from --out.
    std::filesystem::create_directory(folder / "net");
    Result plain = runCli(folder, "--input in.csv --spatial 5 --out plain");
    ASSERT_EQ(plain.status, 0) << plain.err;
    Result r = runCli(folder,
                      "--input in.csv --spatial 5 --out res --edges net/e.csv --nodes n.csv --graphml=g.graphml "
                      "--names in_ids.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    // Once clock times are cut, the printed lines equal those of the plain run.
    EXPECT_EQ(linesWithoutClock(r.out), linesWithoutClock(plain.out));
    // 1 and 2 are together on the one date: 12 fix pairs, 75 % of 1's own 16; 2's own 9
    // is too small to qualify. 3 is never near. Names from the names file, 3 has none.
    EXPECT_EQ(readFile(folder / "net/e.csv"), kEdgeHeader + "1,2,\"Ama, the elder\",Bo,12,1,1,0,0,1,1,75,0\n");
    // Individuals 2 and 3 have an empty herds field, and 3 has degree and strength 0.
    EXPECT_EQ(readFile(folder / "n.csv"),
              "ID,name,fixes,dates,association_frequency,template,herds,degree,strength\n"
              "1,\"Ama, the elder\",4,1,2,1,1,1,1\n2,Bo,3,1,0,0,,1,1\n3,3,1,1,0,0,,0,0\n");
    const std::string graphml = readFile(folder / "g.graphml");
    EXPECT_TRUE(graphml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << graphml;
    EXPECT_NE(graphml.find("<edge source=\"1\" target=\"2\">"), std::string::npos);
    for (const std::string& name : resultNames()) {
        EXPECT_EQ(readFile(folder / "res" / name), readFile(folder / "plain" / name)) << name;
    }
    // res holds exactly the same files as plain, so no network file is written into the --out
    // folder.
    EXPECT_EQ(testing_support::listFolder(folder / "res"), testing_support::listFolder(folder / "plain"));
}

TEST(KelvoCliNetwork, AllPairsListsThePairsNeverTogetherToo) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    // Every pair is listed, including those never near, which get zero counts. Without --names the
    // name columns repeat the IDs.
    Result r = runCli(folder, "--input in.csv --spatial 5 --quiet --edges e.csv --all-pairs");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(folder / "e.csv"), kEdgeHeader +
                                              "1,2,1,2,12,1,1,0,0,1,1,75,0\n"
                                              "1,3,1,3,0,0,1,0,0,0,0,0,0\n"
                                              "2,3,2,3,0,0,1,0,0,0,0,0,0\n");
    // Only the requested edges file is written; no nodes or GraphML file appears under a default
    // name.
    EXPECT_FALSE(std::filesystem::exists(folder / "Kelvo1_nodes.csv"));
    EXPECT_FALSE(std::filesystem::exists(folder / "Kelvo1.graphml"));
}

/// Each herd once: the sample's 24 templates give 4 herds, and each herd's members are
/// the "Yes" lines of each of its templates in HERDS.csv.
TEST(KelvoCliNetwork, TheHerdListHoldsEachDistinctHerdOnceWithItsTemplates) {
    TempFolder folder;
    writeFile(folder / "ids.csv", "tag,ID,name\nx,1,Ama\ny,2,\"Bo, the younger\"\n");
    Result r = runCli(folder, "--input " + std::string(KELVO_SAMPLE) +
                                  " --out res --quiet --herd-list herd-list.csv "
                                  "--names ids.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::set<std::string>> yesOf;  // template -> members
    std::istringstream herdFile(readFile(folder / "res" / "HERDS.csv"));
    std::string line;
    // Skips the header line of HERDS.csv.
    std::getline(herdFile, line);
    while (std::getline(herdFile, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> items;
        std::istringstream fields(line);
        for (std::string item; std::getline(fields, item, ',');) items.push_back(item);
        // Rows with exactly four items and Yes first map their template (second item) to a member
        // ID (third item).
        if (items.size() == 4 && items[0] == "Yes") yesOf[items[1]].insert(items[2]);
    }
    // Splits at each separator, and a trailing separator adds no empty item. Quotes are not
    // honoured, so a quoted name holding a comma splits into extra items; only the first four
    // items are read by index.
    const auto split = [](const std::string& text, char at) {
        std::vector<std::string> items;
        std::istringstream in(text);
        for (std::string item; std::getline(in, item, at);) items.push_back(item);
        return items;
    };
    const std::vector<std::string> lines = split(readFile(folder / "herd-list.csv"), '\n');
    // The header plus four herds; the final LF adds no fifth item.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "herd,size,templates,members,names");
    std::set<std::string> templatesListed;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        SCOPED_TRACE(lines[k]);
        const std::vector<std::string> items = split(lines[k], ',');
        ASSERT_GE(items.size(), 5u);
        // Herds are numbered from 1 in the order of their lines.
        EXPECT_EQ(items[0], std::to_string(k));
        const std::vector<std::string> members = split(items[3], ';');
        // size must equal the number of members listed.
        EXPECT_EQ(items[1], std::to_string(members.size()));
        for (const std::string& t : split(items[2], ';')) {
            // A template may belong to only one herd.
            EXPECT_TRUE(templatesListed.insert(t).second) << "template " << t << " listed twice";
            EXPECT_EQ(yesOf[t], std::set<std::string>(members.begin(), members.end())) << "template " << t;
        }
    }
    // Every template that has a Yes line must appear in some herd.
    EXPECT_EQ(templatesListed.size(), yesOf.size());
    // Members are IDs joined by ;. In the names field, names replace IDs where the names file has
    // them, and the rest stay as IDs.
    EXPECT_NE(lines[1].find(",1;3;5;7;9;11;13;14;15;17;21;23,Ama;3;5;"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",Ama;3;6;"), std::string::npos) << lines[2];
    // The names field is quoted because Bo's name holds a comma.
    EXPECT_NE(lines[3].find(",\"Bo, the younger;4;8;"), std::string::npos) << lines[3];
}

TEST(KelvoCliNetwork, WithoutTheOptionsNoNetworkFileIsWritten) {
    TempFolder folder;
    writeFile(folder / "in.csv", kInput);
    writeFile(folder / "in_ids.csv", "ID,name\n1,Ama\n");
    Result r = runCli(folder, "--input in.csv --spatial 5 --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    // The exact folder contents: the result files, the log and the JSON file. No network file is
    // written, even though in_ids.csv sits beside the input.
    EXPECT_EQ(testing_support::listFolder(folder.path()),
              (std::vector<std::string>{"HERDS.csv", "Kelvo1.csv", "Kelvo1.log", "Kelvo1_run.json", "PERCENT.csv",
                                        "SIMILAR.csv", "UNIQUE.TMP", "in.csv", "in_ids.csv"}));
}

TEST(KelvoCliNetwork, MistakenOptionsAndFaultyNamesFilesEndTheRunWithoutResults) {
    const std::string more = "Run with --help for more information.\n";
    struct Case {
        std::string options;
        std::string err;
    };
    // Usage mistakes end with the --help line and carry no failure text. Problems found while
    // running, in the names file or in the input, start with the failure text instead.
    const Case cases[] = {
        {"--all-pairs", "--all-pairs requires --edges\n" + more},
        {"--all-pairs --nodes n.csv", "--all-pairs requires --edges\n" + more},
        {"--names ids.csv", "--names needs --edges, --nodes, --graphml, --herd-list, --permute or --plot\n" + more},
        {"--edges ''", "--edges: an empty path\n" + more},
        {"--nodes=", "--nodes: an empty path\n" + more},
        {"--graphml e.graphml --names ''", "--names: an empty path\n" + more},
        {"--edges e.csv --names ids.csv",
         kFailure + "names file %s/ids.csv, line 3, field ID: \"x\" is not a number\n"},
        {"--nodes n.csv --names none.csv",
         kFailure + "cannot read the names file \"%s/none.csv\": No such file or directory\n"},
        {"--contacts c.csv", "--contacts and --fusions need --time-window\n" + more},
        {"--time-window 20m --fusion-gap 5m", "--fusion-gap requires --fusions\n" + more},
        {"--time-window 20m --fusions f.csv --fusion-gap soon",
         "--fusion-gap \"soon\" is not a duration such as 90s, 20m or 2h\n" + more},
        {"--time-window 20m --fusions f.csv --fusion-gap 0s", "--fusion-gap \"0s\" is not more than zero\n" + more},
        {"--time-window 20m --fusions f.csv --fusion-min-contacts 0",
         "--fusion-min-contacts \"0\" is not a whole number of 1 or more\n" + more},
        {"--time-window 20m --contacts c.csv",
         kFailure + "%s/in.csv has no Time column: a time window compares the instants of the fixes, so the study "
                    "needs a sixth column named Time\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TempFolder folder;
        writeFile(folder / "in.csv", kInput);
        writeFile(folder / "ids.csv", "ID,name\n1,Ama\nx,Bo\n");
        Result r = runCli(folder, "--input in.csv --quiet " + c.options);
        EXPECT_EQ(r.status, 1);
        std::string err = c.err;
        // %s becomes the path of the temporary folder.
        if (auto at = err.find("%s"); at != std::string::npos) err.replace(at, 2, folder.path().string());
        EXPECT_EQ(r.err, err);
        // No case may leave a log, a result file or any requested output.
        for (const char* name : {"Kelvo1.log", "Kelvo1.csv", "e.csv", "n.csv", "e.graphml", "c.csv", "f.csv"}) {
            EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
        }
    }
}

TEST(KelvoCliNetwork, TheFusionGapTakenAndAFusionFileWithoutEventsAreToldOnStandardError) {
    // 1 and 2 together at twelve fixes ten minutes apart.
    std::string input = "ID,Date,ID2,X,Y,Time\n";
    for (int fix = 0; fix < 12; ++fix) {
        // Times run from 00:00 to 01:50: fix/6 gives the hour digit and fix%6 the tens of minutes,
        // e.g. fix 7 is 01:10.
        const std::string at = "2020-01-01T0" + std::to_string(fix / 6) + ":" + std::to_string(fix % 6) + "0:00Z\n";
        // Both individuals share the same point at each time, so all twelve moments are contacts.
        input += "1,1,0,1000,1000," + at + "2,1,0,1000,1000," + at;
    }
    struct Case {
        std::string options;
        std::string err;
        std::string fusions;
    };
    const std::string header(network::kFusionHeader);
    // One fusion from 00:00 to 01:50, which is 6600 seconds, with 12 contacts.
    const std::string stay = "1,2,2020-01-01T00:00:00Z,2020-01-01T01:50:00Z,6600,12,0,0\n";
    // Without --fusion-gap the gap is derived and told on standard error; setting it silences
    // that. Asking for 13 contacts leaves only the header, with a notice on standard error.
    const Case cases[] = {
        {"",
         "Fusion gap 30m: three times the median interval of 10m between an individual's successive fixes of a "
         "date\n",
         header + stay},
        {"--fusion-gap 10m", "", header + stay},
        {"--fusion-gap 10m --fusion-min-contacts 13",
         "The fusion file lists no event: the longest has 12 moments together, fewer than the 13 asked for\n", header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TempFolder folder;
        writeFile(folder / "in.csv", input);
        Result r = runCli(folder, "--input in.csv --quiet --spatial 1 --time-window 5m --fusions f.csv " + c.options);
        // Every case completes, including the one whose fusion file lists no event.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile(folder / "f.csv"), c.fusions);
    }
}

}  // namespace
