#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "command_runner.h"
#include "result_files.h"
#include "test_support.h"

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
    std::vector<testing_support::Fix> fixes;
    for (std::int32_t d = 1; d <= 12; ++d) {
        for (std::int32_t id = 1; id <= 6; ++id) {
            const std::int32_t x = id <= 2 ? 10 * d + id : (id * 37 + d * 53) % 120;
            const std::int32_t y = id <= 2 ? 5 : (id * 11 + d * 29) % 90;
            fixes.push_back({id, 20240100 + d, 0, x, y});
        }
    }
    return testing_support::inputText(fixes);
}

TEST(KelvoCliPermute, WritesTheNullFilesAfterTheRunAndLeavesTheResultFilesAsTheyAre) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    ASSERT_EQ(runCli(folder, "--input in.csv --spatial 30 --quiet --out plain").status, 0);
    Result r = runCli(folder,
                      "--input in.csv --spatial 30 --out tested --permute within-date --iterations 99 --null "
                      "nulls/n.csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("the folder \"" + (folder / "nulls").string() + "\" of the null file does not exist"))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "tested")) << "the run is not started";

    std::filesystem::create_directory(folder / "nulls");
    r = runCli(folder,
               "--input in.csv --spatial 30 --out tested --permute within-date --iterations 99 --null nulls/n.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& file : analysis::kResultFiles) {
        EXPECT_EQ(readFile(folder / "tested" / std::string(file.name)),
                  readFile(folder / "plain" / std::string(file.name)))
            << file.name;
    }
    EXPECT_NE(r.out.find("Association routines completed successfully...\nPermutation test: within-date null, 99 "
                         "permutations, seed 1, block 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("permutation 99 of 99\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Coefficient of variation of SRI over 15 pairs: observed "), std::string::npos) << r.out;
    const std::string pairs = readFile(folder / "nulls" / "n.csv");
    EXPECT_TRUE(pairs.starts_with("ID1,ID2,sri,null_mean,null_sd,p_greater,p_less\n1,2,1,")) << pairs;
    EXPECT_EQ(std::count(pairs.begin(), pairs.end(), '\n'), 16);
    EXPECT_TRUE(readFile(folder / "nulls" / "n.summary.csv")
                    .starts_with("null,seed,iterations,statistic,observed,null_mean,null_sd,p_greater,p_less\n"
                                 "within-date,1,99,cv_sri,"));
    EXPECT_TRUE(readFile(folder / "nulls" / "n.accumulators").starts_with("kelvo-null-accumulators,1\n"));
    // The pair seen together on every date is more together than chance: p = 1 / 100.
    EXPECT_NE(pairs.find("\n1,2,1,"), std::string::npos);
    EXPECT_NE(pairs.find(",0.01,1\n"), std::string::npos) << pairs;
}

TEST(KelvoCliPermute, MergedBlocksEqualOneRunOverThemAll) {
    TempFolder folder;
    writeFile(folder / "in.csv", studyInput());
    for (const char* model : {"within-date", "trajectory"}) {
        SCOPED_TRACE(model);
        const std::string common = std::string("--input in.csv --spatial 30 --quiet --permute ") + model + " --seed 4";
        ASSERT_EQ(runCli(folder, common + " --iterations 30 --null all.csv").status, 0);
        for (int block = 0; block < 3; ++block) {
            const std::string b = std::to_string(block);
            ASSERT_EQ(runCli(folder, common + " --iterations 10 --seed-block " + b + " --null b" + b + ".csv").status,
                      0);
        }
        Result merged = runCli(folder, "merge-null b2.accumulators b0.accumulators b1.accumulators --null m.csv");
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, "Merged 3 files: 30 permutations into \"" + (folder / "m.csv").string() + "\"\n");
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
    Result mixed = runCli(folder, "merge-null b0.accumulators w.accumulators --null mixed.csv");
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.err,
              "The null files were not merged\nthe accumulators \"w.accumulators\" cannot be added: its "
              "null is within-date, not trajectory\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "mixed.csv"));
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
        {"merge-null --null m.csv", "files"},
        {"merge-null a.accumulators", "--null"},
        {"--input in.csv merge-null a.accumulators --null m.csv", "merge-null takes no --input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = runCli(folder, c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << r.err;
    }
    EXPECT_EQ(testing_support::listFolder(folder.path()), std::vector<std::string>{"in.csv"});

    Result missing = runCli(folder, "merge-null none.accumulators --null m.csv");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "The null files were not merged\ncannot open the accumulator file \"none.accumulators\": "
              "No such file or directory\n");
    writeFile(folder / "in.accumulators", "kelvo-null-accumulators,1\nnull,sideways\n");
    Result malformed = runCli(folder, "merge-null in.accumulators --null m.csv");
    EXPECT_EQ(malformed.err,
              "The null files were not merged\nthe accumulator file \"in.accumulators\", line 2: the "
              "null is neither \"within-date\" nor \"trajectory\"\n");

    Result help = runCli(folder, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--permute"), std::string::npos);
    EXPECT_NE(help.out.find("merge-null"), std::string::npos);
}

}  // namespace
