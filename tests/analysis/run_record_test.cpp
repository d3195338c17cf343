/*
 * Tests the run record: a SHA-256 helper checked against known digests, the record that a
 * completed RunAnalysis writes to kRunRecordFile in the working folder, and the text form that
 * runRecordText writes and parseRunRecord reads back. The fixture points a run at an input in a
 * temporary folder with spatial text "10.4" and temporal text "50", and run() parses the record
 * the finished run left. A record carries the input's size and digest, each parameter as typed and
 * as used, the run's counts, and each result file with its size and digest. A failed run must
 * leave the earlier record untouched.
 */
#include "analysis/run_record.h"

#include <gtest/gtest.h>

#include <string>

#include "analysis/run.h"
#include "base/result_files.h"
#include "base/sha256.h"
#include "tests/support/test_support.h"

namespace kelvo::analysis {
namespace {

using testing_support::readFile;
using testing_support::RecordingHost;
using testing_support::TempFolder;
using testing_support::writeFile;

TEST(Sha256, GivesThePublishedDigests) {
    // FIPS 180-2's examples.
    EXPECT_EQ(base::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(base::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Feeding the message in two update calls checks that the digest does not depend on how the
    // input is split.
    base::Sha256 pieces;
    pieces.update("abcdbcdecdefdefgefghfghighijhi");
    pieces.update("jkijkljklmklmnlmnomnopnopq");
    EXPECT_EQ(pieces.hexDigest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

class RunRecordTest : public ::testing::Test {
protected:
    RunRecordTest() {
        settings.inputPath = folder / "in.csv";
        // The working folder, which receives the results and the record, is the same temporary
        // folder that holds the input.
        settings.workingFolder = folder.path();
        settings.spatialText = "10.4";
        settings.temporalText = "50";
        writeFile(settings.inputPath, testing_support::exampleInput());
    }

    RunRecord run() {
        // EXPECT rather than ASSERT, since the method returns a record; a failed run still shows
        // its detail.
        const RunOutcome outcome = RunAnalysis(settings, host);
        EXPECT_TRUE(outcome.completed) << outcome.detail;
        const std::filesystem::path path = folder / std::string(kRunRecordFile);
        return parseRunRecord(readFile(path), path.string());
    }

    TempFolder folder;
    RunSettings settings;
    RecordingHost host;
};

TEST_F(RunRecordTest, GivesTheInputTheParametersTheCountsAndEveryFileWithItsDigest) {
    const RunRecord record = run();
    const std::string input = readFile(settings.inputPath);
    EXPECT_EQ(record.inputBytes, input.size());
    EXPECT_EQ(record.inputSha256, base::sha256Hex(input));
    EXPECT_NE(record.inputPath.find("in.csv"), std::string::npos);
    EXPECT_FALSE(record.version.empty());

    const RecordedParameter* spatial = record.parameter("spatial_threshold");
    ASSERT_NE(spatial, nullptr);
    EXPECT_EQ(spatial->typed, "10.4");
    // The typed "10.4" is used as the whole number 10.
    EXPECT_EQ(std::get<std::int64_t>(spatial->used), 10);
    ASSERT_NE(record.parameter("time_window"), nullptr);
    // With no window typed, the used value is the empty std::monostate alternative.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(record.parameter("time_window")->used));

    EXPECT_EQ(record.fixes, 50U);
    EXPECT_EQ(record.individuals, 3U);
    EXPECT_EQ(record.dates, 1U);
    // 3 pairs is every pair of the 3 individuals.
    EXPECT_EQ(record.pairs, 3U);
    EXPECT_EQ(record.pairsTogether, 3U);
    EXPECT_EQ(record.templates, 1U);
    EXPECT_LE(record.started, record.ended);
    EXPECT_EQ(record.endedText, "12:00:00 on 2026-12-12");

    // There is one entry per result file, in kResultFiles order, with its path relative to the
    // working folder. Each size and digest is checked against the file as it now stands.
    ASSERT_EQ(record.files.size(), base::kResultFiles.size());
    for (std::size_t k = 0; k < record.files.size(); ++k) {
        const RecordedFile& file = record.files[k];
        EXPECT_EQ(file.path, base::kResultFiles[k].name);
        const std::string text = readFile(folder / file.path);
        EXPECT_EQ(file.bytes, text.size()) << file.path;
        EXPECT_EQ(file.sha256, base::sha256Hex(text)) << file.path;
    }
}

TEST_F(RunRecordTest, AWindowIsGivenAsTypedAndAsUsed) {
    writeFile(settings.inputPath, testing_support::timedStudyInput());
    settings.timeWindowText = "0.5h";
    const RunRecord record = run();
    const RecordedParameter* window = record.parameter("time_window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->typed, "0.5h");
    // "0.5h" is used as "30m" (0.5 × 60 minutes) and as 30 × 60 × 1000 = 1,800,000 ms.
    EXPECT_EQ(std::get<std::string>(window->used), "30m");
    EXPECT_EQ(std::get<std::int64_t>(record.parameter("time_window_ms")->used), 1800000);
}

TEST_F(RunRecordTest, AFailedRunLeavesTheEarlierRecord) {
    run();
    const std::filesystem::path path = folder / std::string(kRunRecordFile);
    const std::string earlier = readFile(path);
    // First a spatial threshold that cannot be read, then an input whose row has three fields for
    // five columns; both runs fail, and the record keeps the first run's bytes.
    settings.spatialText = "ten";
    EXPECT_FALSE(RunAnalysis(settings, host).completed);
    EXPECT_EQ(readFile(path), earlier);
    writeFile(settings.inputPath, "ID,Date,ID-2,X,Y\r\n1,2,3\r\n");
    settings.spatialText = "10";
    EXPECT_FALSE(RunAnalysis(settings, host).completed);
    EXPECT_EQ(readFile(path), earlier);
}

TEST(RunRecordText, ReadsBackWhatItWrites) {
    RunRecord record;
    record.version = "4.0.0";
    record.inputPath = "/data/caribou \"north\".csv";
    record.inputBytes = 12;
    record.inputSha256 = std::string(64, 'a');
    // Each parameter is a name, the typed text or nullopt when nothing was typed, and the used
    // value as int64, bool or monostate. The comma in "50,5" and the quotes in the path exercise
    // the quoting of the text form.
    record.parameters = {{"spatial_threshold", "50,5", std::int64_t{50}},
                         {"all_pairs", std::nullopt, true},
                         {"time_zone", std::nullopt, std::monostate{}}};
    record.fixes = 7;
    // A file entry holds its name, its size in bytes and its digest.
    record.files = {{"Kelvo1.csv", 3, std::string(64, 'b')}};
    const RunRecord back = parseRunRecord(runRecordText(record), "the record");
    EXPECT_EQ(back.inputPath, record.inputPath);
    EXPECT_EQ(back.parameter("spatial_threshold")->typed, "50,5");
    EXPECT_EQ(std::get<bool>(back.parameter("all_pairs")->used), true);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(back.parameter("time_zone")->used));
    EXPECT_EQ(back.fixes, 7U);
    ASSERT_EQ(back.files.size(), 1U);
    EXPECT_EQ(back.files[0].sha256, std::string(64, 'b'));
}

// The label given as the second argument appears in the messages. A missing record_version is
// named. A version of 1 alone is still no run record, and 99 is refused as written by a later
// version. Only a substring of each message is checked.
TEST(RunRecordText, RefusesWhatIsNoRecordNamingIt) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"not json", "\"r.json\" is not a run record"},
        {"{}", "no record_version"},
        {R"({"record_version": 1})", "\"r.json\" is not a run record"},
        {R"({"record_version": 99})", "written by a later version"},
    };
    for (const auto& c : cases) {
        try {
            parseRunRecord(c.text, "\"r.json\"");
            ADD_FAILURE() << c.text;
        } catch (const base::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kelvo::analysis
