/*
 * Runs kelvo-cli end to end on small synthetic studies to check its permutation test and its
 * merge-null subcommand. It covers where null files go and which names they may not take, and
 * which options and numbers are refused before any work. It also checks how blocks of one seeded
 * sequence merge, and that a stopped run leaves earlier files whole. Builders such as studyInput
 * give fixed inputs, and runCli runs the program through testing_support::runCommand. startCli and
 * the fork in the last test run it as a child process that a signal can stop. Many tests compare
 * the folder's listing to show that a refused command wrote nothing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "base/result_files.h"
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

/// Six animals over twelve dates: 1 and 2 always side by side, the others wandering.
std::string studyInput() {
    // Animals 1 and 2 sit at x = 10d + 1 and 10d + 2 with y = 5, one unit apart on every date d.
    // The others take positions from modular formulas. For example, animal 3 on date 1 is at ((111
    // + 53) % 120, (33 + 29) % 90) = (44, 62).
    std::vector<testing_support::Fix> fixes;
    for (std::int32_t d = 1; d <= 12; ++d) {
        for (std::int32_t id = 1; id <= 6; ++id) {
            const std::int32_t x = id <= 2 ? 10 * d + id : (id * 37 + d * 53) % 120;
            const std::int32_t y = id <= 2 ? 5 : (id * 11 + d * 29) % 90;
            // The date number is 20240100 + d, one per step of d, and the third field is 0 for
            // every record.
            fixes.push_back({id, 20240100 + d, 0, x, y});
        }
    }
    return testing_support::inputText(fixes);
}

TEST(KelvoCliPermute, WritesTheNullFilesAfterTheRunAndLeavesTheResultFilesAsTheyAre) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    // A plain run without the permutation test gives the reference result files for the comparison
    // below.
    ASSERT_EQ(runCli(folder, "--input in.csv --spatial 30 --quiet --out plain").status, 0);
    // A file where the null file's folder should be: the run is not started.
    writeFile(folder / "nulls", "");
    Result r = runCli(
        folder, "--input in.csv --spatial 30 --out tested --permute within-date --iterations 99 --null nulls/n.csv");
    EXPECT_EQ(r.status, 1);
    // The message names the path where the folder was to be made, followed by the system's reason.
    EXPECT_NE(r.err.find("cannot create the folder \"" + (folder / "nulls").string() + "\" of the null file: "),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "tested" / "Kelvo1.csv")) << "the run is not started";

    // A missing folder is made, as the output folder is.
    std::filesystem::remove(folder / "nulls");
    r = runCli(folder,
               "--input in.csv --spatial 30 --out tested --permute within-date --iterations 99 --null nulls/n.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    // Every result file of the run with the test must equal the plain run's, so the permutation
    // test must not change the run's results.
    for (const auto& file : base::kResultFiles) {
        EXPECT_EQ(readFile(folder / "tested" / std::string(file.name)),
                  readFile(folder / "plain" / std::string(file.name)))
            << file.name;
    }
    // The test is a part of the run: its files are put in place with the run's.
    EXPECT_NE(r.out.find("Writing herd results... \nPermutation test: within-date null, 99 permutations, seed 1, "
                         "block 0\n    permutation 99 of 99\nCompleted at "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Association routines completed successfully...\nCoefficient of variation of SRI over 15 "
                         "pairs: observed "),
              std::string::npos)
        << r.out;
    // Six animals make 6 · 5 / 2 = 15 pairs. The header plus one line per pair gives the 16
    // newlines counted below.
    const std::string pairs = readFile(folder / "nulls" / "n.csv");
    EXPECT_TRUE(pairs.starts_with("ID1,ID2,sri,null_mean,null_sd,p_greater,p_less,q_greater,q_less\n1,2,1,")) << pairs;
    EXPECT_EQ(std::count(pairs.begin(), pairs.end(), '\n'), 16);
    EXPECT_TRUE(readFile(folder / "nulls" / "n.summary.csv")
                    .starts_with("null,seed,iterations,statistic,observed,null_mean,null_sd,p_greater,p_less\n"
                                 "within-date,1,99,cv_sri,"));
    // The accumulator file starts with its own header line, which carries the number 2.
    EXPECT_TRUE(readFile(folder / "nulls" / "n.accumulators").starts_with("kelvo-null-accumulators,2\n"));
    // The pair seen together on every date is more together than chance: p = 1 / 100.
    EXPECT_NE(pairs.find("\n1,2,1,"), std::string::npos);
    // The match ",0.01,1," is p_greater followed by p_less. With 99 permutations, 0.01 is 1 / (99
    // + 1).
    EXPECT_NE(pairs.find(",0.01,1,"), std::string::npos) << pairs;
}

TEST(KelvoCliPermute, WithANamesFileTheNullFileNamesThePairs) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    // Only animals 1 and 2 get names. The second holds a comma, so the null file must quote it.
    writeFile(folder / "ids.csv", "ID,name\n1,Ama\n2,\"Bo, the younger\"\n");
    const std::string test = "--input in.csv --spatial 30 --quiet --permute within-date --iterations 9 ";
    // Both runs use the default seed and 9 iterations, so their permutations match and only the
    // name columns may differ.
    ASSERT_EQ(runCli(folder, test + "--out a --null a.csv").status, 0);
    const Result r = runCli(folder, test + "--out b --null b.csv --names ids.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string plain = readFile(folder / "a.csv");
    const std::string named = readFile(folder / "b.csv");
    EXPECT_TRUE(
        named.starts_with("ID1,ID2,name1,name2,sri,null_mean,null_sd,p_greater,p_less,q_greater,q_less\n"
                          "1,2,Ama,\"Bo, the younger\",1,"))
        << named;
    EXPECT_NE(named.find("\n1,3,Ama,3,"), std::string::npos) << "an individual without a name is named by its ID";
    // Otherwise the same numbers: the last seven items of each line.
    const auto numbers = [](const std::string& text) {
        std::vector<std::string> tails;
        for (std::size_t from = 0; from < text.size();) {
            const std::size_t end = text.find('\n', from);
            const std::string line = text.substr(from, end - from);
            std::size_t at = line.size();
            // sri through q_less are seven fields with seven commas before them, counting the one
            // ahead of sri. The seventh rfind therefore lands just before sri, and the comma
            // inside a quoted name further left is never reached.
            for (int commas = 0; commas < 7; ++commas) at = line.rfind(',', at - 1);
            tails.push_back(line.substr(at + 1));
            from = end + 1;
        }
        return tails;
    };
    EXPECT_EQ(numbers(named), numbers(plain));
    // The summary and accumulator files carry no names, so they must be identical byte for byte.
    EXPECT_EQ(readFile(folder / "b.summary.csv"), readFile(folder / "a.summary.csv"));
    EXPECT_EQ(readFile(folder / "b.accumulators"), readFile(folder / "a.accumulators"));
}

/// Starts kelvo-cli with `arguments` in `folder`, its output thrown away; returns its process.
pid_t startCli(const TempFolder& folder, std::vector<const char*> arguments) {
    // fork returns the child's process number to the parent, which returns it at once. On failure
    // fork returns −1, which the caller's ASSERT_GT catches. Only the child goes on below.
    const pid_t child = ::fork();
    if (child != 0) return child;
    // The child ends with 2 when it cannot enter the folder and 3 when execv returns. It uses
    // _exit, so the process state copied from the test is not flushed or torn down in the child.
    if (::chdir(folder.path().c_str()) != 0) ::_exit(2);
    // Both output streams go to /dev/null, so the child writes nothing into the test's own output.
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    // execv wants the program's name as the first argument and a null pointer after the last one.
    // The const_cast only fits execv's char* const* parameter.
    arguments.insert(arguments.begin(), KELVO_CLI);
    arguments.push_back(nullptr);
    ::execv(KELVO_CLI, const_cast<char* const*>(arguments.data()));
    ::_exit(3);
}

// Sends the signal and reaps the child. It returns the exit status, or −1 if the child ended
// without exiting, for example when the signal itself killed it. A status of 130 therefore means
// the program caught the signal and exited on its own.
int stopAndWait(pid_t child, int signal) {
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KelvoCliPermute, AStoppedTestLeavesTheEarlierRunWhole) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    ASSERT_EQ(runCli(folder,
                     "--input in.csv --spatial 30 --quiet --out r --permute within-date --iterations 9 "
                     "--null n.csv --plot heatmap=h.svg")
                  .status,
              0);
    // The earlier run's result files, its null file and accumulators, and its plot. A stopped run
    // must not change any of them.
    const std::vector<std::string> names = {"r/Kelvo1.csv", "r/HERDS.csv",    "r/Kelvo1.log",
                                            "n.csv",        "n.accumulators", "h.svg"};
    std::vector<std::string> earlier;
    for (const std::string& name : names) earlier.push_back(readFile(folder / name));
    const std::vector<std::string> files = testing_support::listFolder(folder.path());
    // A test far too long to end: the run's files are written, the null files not yet.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // --spatial 10 differs from the earlier run's 30, so files put in place early could differ
        // from the snapshot. 20000000 iterations cannot finish in the half second before the
        // signal.
        const pid_t child =
            startCli(folder, {"--input", "in.csv", "--spatial", "10", "--quiet", "--out", "r", "--permute",
                              "within-date", "--iterations", "20000000", "--null", "n.csv", "--plot", "heatmap=h.svg"});
        ASSERT_GT(child, 0);
        ::usleep(500000);
        // For each of SIGINT, SIGTERM and SIGHUP, the program must exit with 130 rather than die
        // of the signal.
        EXPECT_EQ(stopAndWait(child, signal), 130);
        for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(readFile(folder / names[k]), earlier[k]) << names[k];
        std::vector<std::string> now = testing_support::listFolder(folder.path());
        // The same listing as before shows that no partial or temporary file stayed behind in the
        // folder.
        EXPECT_EQ(now, files);
    }
}

TEST(KelvoCliPermute, MergedBlocksEqualOneRunOverThemAll) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    for (const char* model : {"within-date", "trajectory"}) {
        SCOPED_TRACE(model);
        // Every run in the loop uses seed 4, so the blocks and the single run draw from one
        // sequence.
        const std::string common = std::string("--input in.csv --spatial 30 --quiet --permute ") + model + " --seed 4";
        // The reference: one run of 30 permutations, permutations 0 to 29 of the sequence.
        ASSERT_EQ(runCli(folder, common + " --iterations 30 --null all.csv").status, 0);
        // Block k of 10 covers permutations 10k to 10k + 9, so blocks 0, 1 and 2 together cover 0
        // to 29, as the merge reports.
        for (int block = 0; block < 3; ++block) {
            const std::string b = std::to_string(block);
            ASSERT_EQ(runCli(folder, common + " --iterations 10 --seed-block " + b + " --null b" + b + ".csv").status,
                      0);
        }
        // The files are given out of order, so the merged result must not depend on the order of
        // the arguments.
        Result merged = runCli(folder, "merge-null b2.accumulators b0.accumulators b1.accumulators --null m.csv");
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, "Merged 3 files: 30 permutations into \"" + (folder / "m.csv").string() +
                                  "\"\nPermutations 0 to 29 of the sequence of seed 4\n");
        // The merged null, summary and accumulator files must match the single run's byte for
        // byte.
        EXPECT_EQ(readFile(folder / "m.csv"), readFile(folder / "all.csv"));
        EXPECT_EQ(readFile(folder / "m.summary.csv"), readFile(folder / "all.summary.csv"));
        EXPECT_EQ(readFile(folder / "m.accumulators"), readFile(folder / "all.accumulators"));
    }
    // Blocks of another null do not add up.
    ASSERT_EQ(runCli(folder,
                     "--input in.csv --spatial 30 --quiet --permute within-date --seed 4 --iterations 10 "
                     "--seed-block 5 --null w.csv")
                  .status,
              0);
    // After the loop, b0.accumulators holds the trajectory pass's block. The within-date block w
    // is therefore the one refused, and no merged file is written.
    Result mixed = runCli(folder, "merge-null b0.accumulators w.accumulators --null mixed.csv");
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.err,
              "The null files were not merged\nthe accumulators \"w.accumulators\" cannot be added: its "
              "null is within-date, not trajectory\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "mixed.csv"));
}

TEST(KelvoCliPermute, MergeRefusesGapsAndBlocksOfAnotherJobUnlessAllowed) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    // ASSERT_EQ is allowed in this lambda because it returns void. A failure returns from the
    // lambda only, not from the test.
    const auto block = [&](int size, int k, const std::string& name) {
        ASSERT_EQ(
            runCli(folder, "--input in.csv --spatial 30 --quiet --permute trajectory --seed 4 --iterations " +
                               std::to_string(size) + " --seed-block " + std::to_string(k) + " --null " + name + ".csv")
                .status,
            0);
    };
    // Block k of 5 covers permutations 5k to 5k + 4: 0–4, 5–9, 10–14 and 20–24. Block 3 (15–19) is
    // never run.
    for (int k : {0, 1, 2, 4}) block(5, k, "b" + std::to_string(k));
    block(4, 5, "old");  // permutations 20 to 23: not a block of 5
    const struct {
        const char* arguments;
        int status;
        // Part of standard output when the case succeeds, or of standard error when it fails.
        const char* said;
    } cases[] = {
        {"b0.accumulators b1.accumulators b2.accumulators", 0, "Permutations 0 to 14 of the sequence of seed 4\n"},
        {"b0.accumulators b1.accumulators b4.accumulators", 1,
         "permutations 10 to 19 of the sequence are missing (a block that did not run?); merge their blocks too, or "
         "give --allow-gaps\n"},
        {"b1.accumulators b2.accumulators", 1, "permutations 0 to 4 of the sequence are missing"},
        {"b0.accumulators b1.accumulators b4.accumulators --allow-gaps", 0,
         "Permutations 0 to 9, 20 to 24 of the sequence of seed 4; missing 10 to 19\n"},
        {"b0.accumulators b1.accumulators b2.accumulators old.accumulators", 1,
         "the accumulators \"old.accumulators\" hold permutations 20 to 23, not whole blocks of 5 as "
         "\"b0.accumulators\" (a block of another job?); merge the blocks of one job, or give --allow-uneven-blocks\n"},
        {"b0.accumulators b1.accumulators b2.accumulators old.accumulators --allow-uneven-blocks --allow-gaps", 0,
         "Permutations 0 to 14, 20 to 23 of the sequence of seed 4; missing 15 to 19\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The earlier case's merged file is removed, so the existence check below reflects this
        // case alone.
        std::filesystem::remove(folder / "m.csv");
        const Result merged = runCli(folder, std::string("merge-null ") + c.arguments + " --null m.csv");
        EXPECT_EQ(merged.status, c.status) << merged.err;
        EXPECT_NE((c.status == 0 ? merged.out : merged.err).find(c.said), std::string::npos)
            << merged.out << merged.err;
        EXPECT_EQ(std::filesystem::exists(folder / "m.csv"), c.status == 0);
    }
}

TEST(KelvoCliPermute, ReportsUsageFaults) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    const struct {
        const char* arguments;
        const char* fault;
    } cases[] = {
        {"", "--input is required"},
        {"--spatial 30", "--input is required"},
        {"--input in.csv --permute within-date --null n.csv", "--iterations"},
        {"--input in.csv --permute within-date --iterations 5", "--null"},
        {"--input in.csv --iterations 5", "--permute"},
        {"--input in.csv --seed-block 2", "--permute"},
        {"--input in.csv --permute sideways --iterations 5 --null n.csv", "sideways"},
        {"--input in.csv --permute trajectory --iterations 0 --null n.csv", "--iterations must be at least 1"},
        {"--input in.csv --permute trajectory --iterations 5 --null in.csv", "would replace the input"},
        {"--input in.csv --time-window 20m --permute within-date --iterations 5 --null n.csv",
         "--permute within-date with --time-window: the within-date null gives an animal's day track to another "
         "animal, fixed at other times of day, so under a time window of 20m two animals on one collar schedule "
         "would read as company; use the trajectory null, which keeps each animal's times of day"},
        {"--input in.csv --time-window 2h --permute within-date-fixes --iterations 5 --null n.csv",
         "under a time window of 2h two animals on one collar schedule would read as company"},
        {"merge-null --null m.csv", "files"},
        {"merge-null a.accumulators", "--null"},
        {"--input in.csv merge-null a.accumulators --null m.csv", "merge-null takes no --input"},
    };
    // Every case must fail with 1 and end with the --help line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = runCli(folder, c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << r.err;
    }
    // After all the refusals only the input is left, so no usage fault created any file.
    EXPECT_EQ(testing_support::listFolder(folder.path()), std::vector<std::string>{"in.csv"});

    Result missing = runCli(folder, "merge-null none.accumulators --null m.csv");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "The null files were not merged\ncannot open the accumulator file \"none.accumulators\": "
              "No such file or directory\n");
    // A file whose second line names an unknown null is refused, and the message gives that line's
    // number.
    writeFile(folder / "in.accumulators", "kelvo-null-accumulators,1\nnull,sideways\n");
    Result malformed = runCli(folder, "merge-null in.accumulators --null m.csv");
    EXPECT_EQ(malformed.err,
              "The null files were not merged\nthe accumulator file \"in.accumulators\", line 2: the "
              "null is none of \"within-date\", \"trajectory\", \"within-date-fixes\"\n");

    Result help = runCli(folder, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--permute"), std::string::npos);
    EXPECT_NE(help.out.find("merge-null"), std::string::npos);
}

TEST(KelvoCliPermute, NullFilesNeverReplaceTheRunsFilesTheInputOrEachOther) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    // A plain run makes the run's files and the snapshot that each refused case is compared
    // against.
    ASSERT_EQ(runCli(folder, "--input in.csv --spatial 30 --quiet --out r").status, 0);
    const std::string log = readFile(folder / "r" / "Kelvo1.log");
    const std::vector<std::string> before = testing_support::listFolder(folder.path());
    const std::string test = "--input in.csv --spatial 30 --quiet --out r --permute within-date --iterations 5 ";
    const struct {
        std::string options;
        std::string cause;
    } cases[] = {
        {"--null r/Kelvo1.log", "the null file \"%s/r/Kelvo1.log\" would replace \"Kelvo1.log\" of the run"},
        {"--null r/kelvo1.csv", "the null file \"%s/r/kelvo1.csv\" would replace \"Kelvo1.csv\" of the run"},
        {"--edges e.csv --null e.csv", "the null file \"%s/e.csv\" is also the edge file; choose two names"},
    };
    // kelvo1.csv is refused as Kelvo1.csv of the run, so file names are compared without regard to
    // case. The edge file and the null file may not share a name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Result r = runCli(folder, test + c.options);
        std::string cause = c.cause;
        // "%s" is replaced with the folder's path, which the messages print in full.
        cause.replace(cause.find("%s"), 2, folder.path().string());
        EXPECT_EQ(r.status, 1);
        // The refusal comes before the run starts, so the listing and the log stay as they were.
        EXPECT_TRUE(r.err.starts_with("The run was not started\n" + cause)) << r.err;
        EXPECT_EQ(testing_support::listFolder(folder.path()), before);
        EXPECT_EQ(readFile(folder / "r" / "Kelvo1.log"), log);
    }
    // The accumulators are named after the null file's stem, as a.csv gives a.accumulators. Here
    // that name is n.accumulators itself.
    Result collide = runCli(folder, test + "--null n.accumulators");
    EXPECT_EQ(collide.status, 1);
    EXPECT_NE(collide.err.find("--null \"n.accumulators\": its summary and accumulators are written beside it"),
              std::string::npos)
        << collide.err;
    EXPECT_EQ(testing_support::listFolder(folder.path()), before);
}

TEST(KelvoCliPermute, NumbersAreReadStrictlyBeforeAnyWork) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    const std::string test = "--input in.csv --permute within-date --null n.csv ";
    // --iterations runs from 1 to 2^32 − 1 and --seed from 0 to 2^64 − 1. 18446744073709551616 is
    // 2^64, one past the largest seed. Trailing characters and exponents such as 5x and 1e3 are
    // refused.
    const struct {
        const char* options;
        const char* fault;
    } cases[] = {
        {"--iterations -1", "--iterations \"-1\": expected a whole number from 1 to 4294967295"},
        {"--iterations 18446744073709551616", "--iterations \"18446744073709551616\": expected a whole number"},
        {"--iterations 4294967296", "--iterations \"4294967296\": expected a whole number from 1 to 4294967295"},
        {"--iterations 5x", "--iterations \"5x\""},
        {"--iterations 1e3", "--iterations \"1e3\""},
        {"--iterations 5 --seed -1", "--seed \"-1\": expected a whole number from 0 to 18446744073709551615"},
        {"--iterations 5 --seed 18446744073709551616", "--seed \"18446744073709551616\""},
        {"--iterations 5 --seed-block +-2", "--seed-block \"+-2\""},
        {"--iterations 4294967295 --seed-block 4294967298",
         "--seed-block 4294967298 with --iterations 4294967295 passes the end of the seeded sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Result r = runCli(folder, test + c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
        // No refused number may leave a file behind, not even a created output folder.
        EXPECT_EQ(testing_support::listFolder(folder.path()), std::vector<std::string>{"in.csv"});
    }
    // A leading plus sign is taken. The largest seed, 2^64 − 1, runs and is written in full into
    // the summary.
    Result plus = runCli(folder, test + "--iterations +5 --seed 18446744073709551615 --quiet");
    EXPECT_EQ(plus.status, 0) << plus.err;
    EXPECT_TRUE(readFile(folder / "n.summary.csv").find("\nwithin-date,18446744073709551615,5,") != std::string::npos);
}

TEST(KelvoCliPermute, BlockDaysAreWholeDaysUnderTheTrajectoryNullOnly) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    const struct {
        const char* options;
        const char* fault;
    } cases[] = {
        {"--block-days 7", "--block-days keeps day tracks within blocks of dates under --permute trajectory only"},
        {"--permute within-date --iterations 5 --null n.csv --block-days 7",
         "--block-days keeps day tracks within blocks of dates under --permute trajectory only"},
        {"--permute within-date-fixes --iterations 5 --null n.csv --block-days 7", "--permute trajectory only"},
        {"--permute trajectory --iterations 5 --null n.csv --block-days 0",
         "--block-days \"0\": expected a whole number of days from 1 to 4294967295"},
        {"--permute trajectory --iterations 5 --null n.csv --block-days -3", "--block-days \"-3\": expected"},
        {"--permute trajectory --iterations 5 --null n.csv --block-days 2.5", "--block-days \"2.5\": expected"},
        {"--permute trajectory --iterations 5 --null n.csv --block-days week", "--block-days \"week\": expected"},
        {"--permute trajectory --iterations 5 --null n.csv --block-days 4294967296",
         "--block-days \"4294967296\": expected"},
        {"--permute trajectory --iterations 5 --null n.csv --block-days ''", "--block-days \"\": expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // Each case runs with --spatial 30 and must fail with 1, leaving only the input.
        Result r = runCli(folder, std::string("--input in.csv --spatial 30 ") + c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
        EXPECT_EQ(testing_support::listFolder(folder.path()), std::vector<std::string>{"in.csv"});
    }

    const std::string test = "--input in.csv --spatial 30 --permute trajectory --seed 4 --iterations 10 ";
    // Without --quiet, so that the report line naming the blocks of days can be checked.
    Result weeks = runCli(folder, test + "--block-days 7 --null w0.csv --out r");
    ASSERT_EQ(weeks.status, 0) << weeks.err;
    EXPECT_NE(weeks.out.find("Permutation test: trajectory null, 10 permutations, seed 4, block 0, within blocks of "
                             "7 days\n"),
              std::string::npos)
        << weeks.out;
    // The accumulators record the block length, and a run without --block-days records none.
    EXPECT_NE(readFile(folder / "w0.accumulators").find("\nblock_days,7\n"), std::string::npos);
    ASSERT_EQ(runCli(folder, test + "--block-days 7 --seed-block 1 --quiet --null w1.csv").status, 0);
    ASSERT_EQ(runCli(folder, test + "--block-days 3 --seed-block 1 --quiet --null d1.csv").status, 0);
    ASSERT_EQ(runCli(folder, test + "--seed-block 1 --quiet --null t1.csv").status, 0);
    EXPECT_EQ(readFile(folder / "t1.accumulators").find("block_days"), std::string::npos);
    // Blocks with the same block length merge. Blocks with another length, or with none, are
    // refused as the table below spells out.
    EXPECT_EQ(runCli(folder, "merge-null w0.accumulators w1.accumulators --null m.csv").status, 0);
    const struct {
        const char* other;
        const char* cause;
    } mixed[] = {
        {"d1.accumulators", "its day tracks moved within blocks of 3 days, not blocks of 7 days"},
        {"t1.accumulators", "its day tracks moved within no blocks (all their animal's dates), not blocks of 7 days"},
    };
    for (const auto& m : mixed) {
        SCOPED_TRACE(m.other);
        Result r = runCli(folder, std::string("merge-null w0.accumulators ") + m.other + " --null x.csv");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "The null files were not merged\nthe accumulators \"" + std::string(m.other) +
                             "\" cannot be added: " + m.cause + "\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "x.csv"));
    }
}

/// Four animals fixed at 04:20, 10:20 and 16:20 on Edmonton's clock from 2021-03-10 to
/// 2021-03-18, across its change to daylight saving on the 14th; 1 and 2 side by side.
std::string localClockInput() {
    // utcHour adds 7 before day 14 and 6 from day 14 on, so each record stays at 04:20, 10:20 or
    // 16:20 on the local clock. Hour 16 becomes 23:20Z on day 13 and 22:20Z on day 14. UTC hours
    // stay between 10 and 23, so every record stays on its date and both day and hour print with
    // two digits.
    std::string text = "ID,Date,ID2,X,Y,Time\r\n";
    for (int day = 10; day <= 18; ++day) {
        for (const int hour : {4, 10, 16}) {
            const int utcHour = hour + (day < 14 ? 7 : 6);
            for (int id = 1; id <= 4; ++id) {
                // Animals 1 and 2 are one unit apart at every time. The other animals' x also
                // depends on the hour.
                const int x = id <= 2 ? 10 * day + id : (id * 37 + day * 53 + hour) % 120;
                text += std::to_string(id) + ",202103" + std::to_string(day) + ",0," + std::to_string(x) +
                        ",5,2021-03-" + std::to_string(day) + "T" + std::to_string(utcHour) + ":20:00Z\r\n";
            }
        }
    }
    return text;
}

TEST(KelvoCliPermute, TimeZoneIsAnIanaZoneOfTheTrajectoryNullOnly) {
    TempFolder folder;
    writeFile(folder / "in.csv", localClockInput());
    const std::string trajectory = "--permute trajectory --iterations 5 --null n.csv ";
    const std::string notTrajectory =
        "--time-zone moves day tracks by local calendar days under --permute trajectory only; give it with "
        "--permute trajectory";
    // Builds the whole message expected for a zone name that is not in the system's database.
    const auto unknown = [](const std::string& zone) {
        return "--time-zone \"" + zone +
               "\": not a time zone of the system's time-zone database; expected an IANA name such as "
               "America/Edmonton";
    };
    const struct {
        std::string options;
        std::string fault;
    } cases[] = {
        {"--time-zone America/Edmonton", notTrajectory},
        {"--permute within-date --iterations 5 --null n.csv --time-zone America/Edmonton", notTrajectory},
        {"--permute within-date-fixes --iterations 5 --null n.csv --time-zone America/Edmonton", notTrajectory},
        {trajectory + "--time-zone Mars/Olympus", unknown("Mars/Olympus")},
        {trajectory + "--time-zone UTC-07:00", unknown("UTC-07:00")},
        {trajectory + "--time-zone ''", unknown("")},
        {trajectory + "--time-zone America/Edmonton --block-days 0",
         "--block-days \"0\": expected a whole number of days from 1 to 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // All cases use --time-window 20m, under which within-date nulls are refused. Only
        // trajectory runs pass these checks, and the whole of standard error is compared.
        Result r = runCli(folder, "--input in.csv --spatial 30 --time-window 20m " + c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.fault + "\nRun with --help for more information.\n");
        EXPECT_EQ(testing_support::listFolder(folder.path()), std::vector<std::string>{"in.csv"});
    }

    const std::string test = "--input in.csv --spatial 30 --time-window 20m --permute trajectory --iterations 10 ";
    Result local = runCli(folder, test + "--time-zone America/Edmonton --block-days 7 --null e0.csv --out r");
    ASSERT_EQ(local.status, 0) << local.err;
    EXPECT_NE(local.out.find("Permutation test: trajectory null, 10 permutations, seed 1, block 0, within blocks of "
                             "7 days, by local days of America/Edmonton\n"),
              std::string::npos)
        << local.out;
    // The time zone is recorded after block_days and before the ids line.
    EXPECT_NE(readFile(folder / "e0.accumulators").find("\nblock_days,7\ntime_zone,America/Edmonton\nids,"),
              std::string::npos);
    const std::string more = "--block-days 7 --seed-block 1 --quiet ";
    ASSERT_EQ(runCli(folder, test + more + "--time-zone America/Edmonton --null e1.csv").status, 0);
    ASSERT_EQ(runCli(folder, test + more + "--time-zone Europe/Berlin --null b1.csv").status, 0);
    ASSERT_EQ(runCli(folder, test + more + "--null u1.csv").status, 0);
    EXPECT_EQ(readFile(folder / "u1.accumulators").find("time_zone"), std::string::npos);
    // Blocks under the same zone merge. Another zone, or no zone, is refused.
    EXPECT_EQ(runCli(folder, "merge-null e0.accumulators e1.accumulators --null m.csv").status, 0);
    const struct {
        const char* other;
        const char* cause;
    } mixed[] = {
        {"b1.accumulators", "its day tracks moved by local days of Europe/Berlin, not local days of America/Edmonton"},
        {"u1.accumulators",
         "its day tracks moved by days of 24 hours (no time zone), not local days of America/Edmonton"},
    };
    for (const auto& m : mixed) {
        SCOPED_TRACE(m.other);
        Result r = runCli(folder, std::string("merge-null e0.accumulators ") + m.other + " --null x.csv");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "The null files were not merged\nthe accumulators \"" + std::string(m.other) +
                             "\" cannot be added: " + m.cause + "\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "x.csv"));
    }
}

/// Six animals that all follow one path through the season, side by side on every date.
std::string travellingTogetherInput() {
    std::vector<testing_support::Fix> fixes;
    // Animal id is at x = 100d + id and y = 5, so all six are within 5 units of each other on
    // every date. A day track moved to another date lands at least 100 units away, farther than
    // --spatial 30.
    for (std::int32_t d = 1; d <= 12; ++d) {
        for (std::int32_t id = 1; id <= 6; ++id) fixes.push_back({id, 20240100 + d, 0, 100 * d + id, 5});
    }
    return testing_support::inputText(fixes);
}

TEST(KelvoCliPermute, ATrajectoryTestCallingMostPairsTogetherSuggestsBlocksOfDays) {
    TempFolder folder;
    writeFile(folder / "in.csv", travellingTogetherInput());
    const std::string note =
        "15 of the 15 pairs ever together have p_greater below 0.05 under the trajectory null: a range the animals "
        "share through the season (a migration) reads as company there, as a day track moved to any of its "
        "animal's dates lands in another part of the season; to keep each track within its part of it, try "
        "--block-days (7, say, for a range that moves within weeks)\n";
    // noted tells whether the output must end with the note.
    const struct {
        const char* options;
        bool noted;
    } cases[] = {
        {"--permute trajectory", true},
        {"--permute trajectory --quiet", true},
        {"--permute trajectory --block-days 3", false},
        {"--permute within-date", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Result r = runCli(folder,
                          std::string("--input in.csv --spatial 30 --iterations 99 --null n.csv --out r ") + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        // The last line, after the test's report.
        EXPECT_EQ(r.out.ends_with(note), c.noted) << r.out;
        // --block-days appears in the output only inside the note, even when the option was given.
        EXPECT_EQ(r.out.find("--block-days") != std::string::npos, c.noted) << r.out;
        // Each case starts without the previous case's run folder.
        std::filesystem::remove_all(folder / "r");
    }
}

TEST(KelvoCliPermute, MergeNullChecksItsTargetsAndItsFiles) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    ASSERT_EQ(runCli(folder, "--input in.csv --quiet --permute within-date --iterations 4 --null a.csv").status, 0);
    ASSERT_EQ(runCli(folder, "--input in.csv --quiet --permute within-date --iterations 4 --seed-block 1 --null b.csv")
                  .status,
              0);
    const std::string a = readFile(folder / "a.accumulators");

    // --null a.csv would write a.accumulators, one of the files being merged. The merge is refused
    // and that file stays unchanged.
    Result onInput = runCli(folder, "merge-null a.accumulators b.accumulators --null a.csv");
    EXPECT_EQ(onInput.status, 1);
    EXPECT_EQ(onInput.err, "The null files were not merged\nthe accumulator file \"" +
                               (folder / "a.accumulators").string() +
                               "\" is the accumulator file being merged; choose another name for it\n");
    EXPECT_EQ(readFile(folder / "a.accumulators"), a);

    // Merging a single copy with CRLF endings must give accumulators equal to the original with LF
    // endings. So CRLF is read, and LF is written.
    std::string crlf;
    for (char c : a) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    writeFile(folder / "crlf.accumulators", crlf);
    Result one = runCli(folder, "merge-null crlf.accumulators --null one.csv");
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(one.out.starts_with("Merged 1 file: 4 permutations into")) << one.out;
    EXPECT_EQ(readFile(folder / "one.accumulators"), a);

    std::filesystem::create_directory(folder / "blocks");
    Result aFolder = runCli(folder, "merge-null blocks --null m.csv");
    EXPECT_EQ(aFolder.err,
              "The null files were not merged\ncannot open the accumulator file \"blocks\": Is a directory\n");
    Result aDevice = runCli(folder, "merge-null /dev/zero --null m.csv");
    EXPECT_EQ(aDevice.err,
              "The null files were not merged\nthe accumulator file \"/dev/zero\" is a device, not a file\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "m.csv"));

    // A hand-edited tally is refused with its line.
    std::string edited = a;
    // rfind from size − 2 skips the trailing newline and finds the one before the last line.
    // Adding 1 gives that line's start. The replacement tally for pair 5, 6 claims 166666 out of 4
    // iterations and is refused at its line, 24.
    const std::size_t lastLine = edited.rfind('\n', edited.size() - 2) + 1;
    edited = edited.substr(0, lastLine) + "5,6,0,0,166666,0,0,0\n";
    writeFile(folder / "edited.accumulators", edited);
    Result wrong = runCli(folder, "merge-null edited.accumulators --null m.csv");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("line 24: the pair's tallies do not fit the 4 iterations"), std::string::npos)
        << wrong.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "m.csv"));
}

TEST(KelvoCliPermute, MergeNullHearsAStopWhileItWaitsForAPipe) {
    TempFolder folder;
    // Opening a FIFO for reading blocks until a writer opens it. Nothing ever writes to this one,
    // so merge-null waits there.
    ASSERT_EQ(::mkfifo((folder / "silent.accumulators").c_str(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child enters the folder, drops its output and becomes kelvo-cli. It exits with 2 or
        // 3 if either step fails.
        if (::chdir(folder.path().c_str()) != 0) ::_exit(2);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execl(KELVO_CLI, KELVO_CLI, "merge-null", "silent.accumulators", "--null", "m.csv",
                static_cast<char*>(nullptr));
        ::_exit(3);
    }
    ::usleep(300000);
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 130 shows the program heard SIGTERM while blocked on the open and ended itself.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // Only the FIFO remains, so the stopped merge wrote no file.
    EXPECT_EQ(testing_support::listFolder(folder.path()), std::vector<std::string>{"silent.accumulators"});
}

}  // namespace
