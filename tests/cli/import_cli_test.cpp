/*
 * Runs the built kelvo-cli program end to end on small telemetry exports and checks its import
 * subcommand: the study files it writes, what it prints to standard output and standard error, and
 * its exit status. Each test makes a TempFolder, writes an export into it with writeFile, runs the
 * program there through runCli or a shell command, and compares the results with readFile. Some
 * tests run several commands in one folder, so later runs depend on the files that earlier runs
 * left behind.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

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
    return testing_support::runCommand(folder.path(), KELVO_CLI, arguments);
}

// Three records of two individuals. The first name has a non-ASCII letter and a comma inside
// quotes, so it tests quoted-field reading. The first two records straddle local midnight at
// UTC−7, at 06:59:59 and 07:00:00 UTC.
const std::string kExport =
    "\"timestamp\",\"location-long\",\"location-lat\",\"individual-local-identifier\",\"tag-local-identifier\"\n"
    "\"2021-03-13 06:59:59.000\",\"-113.4871\",\"53.5123\",\"Ølga, the elder\",\"4411\"\n"
    "\"2021-03-13 07:00:00.000\",\"-113.4869\",\"53.5124\",\"Ølga, the elder\",\"4411\"\n"
    "\"2021-03-13 07:00:00.000\",\"-113.5102\",\"53.5301\",\"Bob\",\"A7\"\n";

TEST(KelvoCliImport, WritesTheStudyAndSaysWhatItWrote) {
    TempFolder folder;
    writeFile(folder / "export.csv", kExport);
    // Without --out, the study files are named after the export. export.csv gives
    // export_study.csv, export_study_ids.csv and export_study_import.txt, as the expected output
    // lists.
    Result r = runCli(folder, "import --from export.csv --time-zone America/Edmonton");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar when standard error is not a terminal
    // Zone 12N follows from the longitude: floor((−113.49 + 180) / 6) + 1 = floor(11.08) + 1 = 12.
    EXPECT_EQ(r.out,
              "Imported 3 fixes of 2 individuals, UTM zone 12N, time zone America/Edmonton\n"
              "Wrote \"export_study.csv\"\nWrote \"export_study_ids.csv\"\nWrote \"export_study_import.txt\"\n");
    // Dates are local days. 06:59:59 UTC at UTC−7 is 23:59:59 of the previous day, so the first
    // row's Date is one day before its timestamp. 07:00:00 UTC is local midnight, so it keeps the
    // timestamp's day. The Time column stays in UTC. IDs follow the order in which individuals
    // first appear. Bob's tag A7 is not a number, and the expected ID2 for him is 2, his ID. Lines
    // end in CRLF.
    EXPECT_EQ(readFile(folder / "export_study.csv"),
              "ID,Date,ID2,X,Y,Time\r\n1,20210312,4411,335087.30,5932140.60,2021-03-13T06:59:59Z\r\n"
              "1,20210313,4411,335100.95,5932151.26,2021-03-13T07:00:00Z\r\n"
              "2,20210313,2,333625.68,5934174.05,2021-03-13T07:00:00Z\r\n");
    // --no-time writes the five columns of a study without times.
    r = runCli(folder, "import --from export.csv --time-zone America/Edmonton --out five.csv --no-time --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(folder / "five.csv"),
              "ID,Date,ID2,X,Y\r\n1,20210312,4411,335087.30,5932140.60\r\n1,20210313,4411,335100.95,5932151.26\r\n"
              "2,20210313,2,333625.68,5934174.05\r\n");
}

TEST(KelvoCliImport, ReadsTheExportFromAPipeOnStandardInput) {
    TempFolder folder;
    writeFile(folder / "export.csv", kExport);
    // Uses std::system so that cat can pipe the export into --from -. Standard error goes to
    // cli.err inside the folder, so a failed assertion can print it.
    std::string command = "cd '" + folder.path().string() +
                          "' && cat export.csv | '" KELVO_CLI
                          "' import --from - --out study.csv --time-zone America/Edmonton --no-time --quiet 2>cli.err";
    // std::system returns a wait status, not an exit code. WIFEXITED and WEXITSTATUS extract the
    // code, and a run ended by a signal fails the check.
    int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readFile(folder / "cli.err");
    EXPECT_EQ(readFile(folder / "study.csv"),
              "ID,Date,ID2,X,Y\r\n1,20210312,4411,335087.30,5932140.60\r\n1,20210313,4411,335100.95,5932151.26\r\n"
              "2,20210313,2,333625.68,5934174.05\r\n");
    // Faults name standard input, not a path the user never gave.
    command = "cd '" + folder.path().string() +
              "' && printf 'timestamp,location-long\\n' | '" KELVO_CLI
              "' import --from - --out study.csv --quiet 2>cli.err";
    raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
    EXPECT_EQ(readFile(folder / "cli.err"),
              "Import failed: standard input has no column \"individual-local-identifier\"; the header has "
              "\"timestamp\", \"location-long\"\n");
    // Otherwise the study name is built from the export's file name, as in the first test. For -
    // the program demands --out and exits with 1.
    Result refused = runCli(folder, "import --from -");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "--from - (standard input) needs --out for the study file\nRun with --help for more information.\n");
}

TEST(KelvoCliImport, TheStudyFeedsTheRunWithItsNames) {
    // Two animals a few metres apart every ten minutes of one morning.
    std::string text = "timestamp,location-long,location-lat,individual-local-identifier\n";
    // Minutes 10 to 50 give five times, and both animals stand at the same point at each, ten
    // records in all. std::to_string gives two digits for each of these minutes, so every time
    // reads 15:MM:00.
    for (int minute = 10; minute < 60; minute += 10) {
        for (const char* name : {"\"Ølga, the elder\"", "Bob"}) {
            text += "2021-03-13 15:" + std::to_string(minute) + ":00,-113.4871,53.5123," + name + "\n";
        }
    }
    TempFolder folder;
    writeFile(folder / "export.csv", text);
    // --out study.csv makes the names file study_ids.csv, which the next run reads through
    // --names.
    ASSERT_EQ(runCli(folder, "import --from export.csv --out study.csv --quiet").status, 0);
    Result r =
        runCli(folder, "--input study.csv --spatial 5000 --quiet --out run --nodes nodes.csv --names study_ids.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string nodes = readFile(folder / "nodes.csv");
    // The node file must carry the imported names. Ølga's contains a comma, so it is quoted again.
    // Bob's is written plain.
    EXPECT_NE(nodes.find("\n1,\"Ølga, the elder\","), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("\n2,Bob,"), std::string::npos) << nodes;
}

TEST(KelvoCliImport, OptionsAndFaults) {
    // err is compared whole, so an empty string asserts that nothing at all reached standard
    // error.
    struct Case {
        const char* arguments;
        int status;
        const char* err;  // the whole of standard error
    };
    // The cases run in order in one folder and depend on each other. The first import writes
    // export_study.csv. The second is refused because that file exists. The third replaces it with
    // --force. The fourth writes other.csv under zone 11N, whose central meridian is −117. The
    // records at −113.4869 lie 3.51 degrees from it, more than the 3 that the warning names.
    const Case cases[] = {
        {"import --from export.csv --quiet", 0, ""},
        {"import --from export.csv --quiet", 1, "Import failed: \"export_study.csv\" exists; --force replaces it\n"},
        {"import --from export.csv --quiet --force", 0, ""},
        {"import --from export.csv --quiet --out other.csv --utm-zone 11N", 0,
         "Warning: fixes lie up to 3.51 degrees of longitude from the central meridian of UTM zone 11N (-117), more "
         "than 3; distances there are off by up to 0.027%\n"},
        {"import --from none.csv", 1, "Import failed: cannot open \"none.csv\": No such file or directory\n"},
        {"import", 1, "--from is required\nRun with --help for more information.\n"},
        {"import --from export.csv --time-zone UTC --utc-offset 1", 1,
         "--time-zone excludes --utc-offset\nRun with --help for more information.\n"},
        {"import --from export.csv --lon-column x", 1,
         "--lon-column requires --lat-column\nRun with --help for more information.\n"},
        {"import --from export.csv --format kml", 1,
         "--format: kml not in {movebank,columns}\nRun with --help for more information.\n"},
        {"import --from export.csv --bin 2h", 1,
         "Import failed: cannot read the bin \"2h\": day, hour or a number of minutes from 1 to 1440 followed by m "
         "(30m) is expected\n"},
        {"--spatial 5 import --from export.csv", 1,
         "import takes none of the run's options, such as --spatial\nRun with --help for more information.\n"},
        {"--spatial 5", 1,
         "--input is required: a study file of ID, Date, ID-2, X, Y (a telemetry export becomes one with kelvo-cli "
         "import --from EXPORT --out STUDY.csv)\nRun with --help for more information.\n"},
        {"import --from /dev/zero --out zero.csv", 1,
         "Import failed: cannot read \"/dev/zero\": it is a device, not a file\n"},
        {"import --from . --out dot.csv", 1, "Import failed: cannot read \".\": it is a folder\n"},
    };
    TempFolder folder;
    writeFile(folder / "export.csv", kExport);
    // Usage faults end with the --help line, while faults met during the import begin with "Import
    // failed:". Both exit with 1. SCOPED_TRACE tags a failed expectation with its arguments.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = runCli(folder, c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(KelvoCliImport, TheUtcOffsetIsReadStrictlyBeforeTheExport) {
    struct Case {
        const char* offset;
        const char* cause;  // what follows the offset's text in the message; empty: taken
    };
    // Offsets may be signed, fractional, or hours:minutes. The range is inclusive at both ends:
    // −12:00 and +14 are taken, while −12.5 and 14:30 are just past it.
    const Case cases[] = {
        {"-7", ""},
        {"+5:45", ""},
        {"-12:00", ""},
        {"+14", ""},
        {"5.5", ""},
        {"nan", "not a number of hours"},
        {"--5", "not a number of hours"},
        {"1:-5", "not a number of hours"},
        {"+-14.5", "not a number of hours"},
        {"+-100", "not a number of hours"},
        {"-12.5", "more than 12 hours behind UTC (offsets run from -12:00 to +14:00)"},
        {"14:30", "more than 14 hours (offsets run from -12:00 to +14:00)"},
    };
    TempFolder folder;
    writeFile(folder / "export.csv", kExport);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // The export is missing for a refused offset: the offset is told first.
        Result r =
            runCli(folder, std::string("import --quiet --force --out o.csv --from ") +
                               (*c.cause == 0 ? "export.csv" : "missing.csv") + " --utc-offset='" + c.offset + "'");
        // *c.cause == 0 tests for the empty cause, which marks an accepted offset.
        if (*c.cause == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("--utc-offset: cannot read the UTC offset \"") + c.offset +
                             "\" (hours such as -7, +5.5 or 5:45): " + c.cause +
                             "\nRun with --help for more information.\n");
    }
}

TEST(KelvoCliImport, HelpListsEveryOption) {
    TempFolder folder;
    // Every listed option must appear somewhere in the import help. The main help must name both
    // the import subcommand and the run's --input.
    Result r = runCli(folder, "import --help");
    ASSERT_EQ(r.status, 0);
    for (const char* option : {"--from", "--format", "--out", "--id-column", "--time-column", "--lon-column",
                               "--lat-column", "--x-column", "--y-column", "--bin", "--time-zone", "--utc-offset",
                               "--utm-zone", "--skip-bad-rows", "--force", "--quiet"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    Result main = runCli(folder, "--help");
    EXPECT_NE(main.out.find("import"), std::string::npos) << main.out;
    EXPECT_NE(main.out.find("--input"), std::string::npos);
}

}  // namespace
