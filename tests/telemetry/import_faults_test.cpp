// The files of an import replace the earlier ones together or not at all: under a fault at
// any call of writing them, and after a kill at any call, once the next command has been
// into the folder.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/file_door.h"
#include "base/result_files.h"
#include "base/run_folder.h"
#include "telemetry/study_import.h"
#include "tests/support/faulty_calls.h"
#include "tests/support/test_support.h"

using namespace kelvo;

namespace {

using testing_support::FaultyCalls;
using testing_support::listFolder;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;
using Texts = std::vector<std::string>;

// Each kind is faulted at every call number in turn.
const char* const kKinds[] = {"open", "write", "fsync", "close", "rename", "link", "unlink"};

/// An earlier import of one export in a folder, and a second export to import over it.
class ImportOverAnEarlierOne : public ::testing::Test {
protected:
    // Imports collars.csv, then later.csv over it with force, records both sets of three files,
    // then writes the earlier set back so every test starts from it.
    ImportOverAnEarlierOne() {
        writeFile(root / "collars.csv",
                  "timestamp,location-long,location-lat,individual-local-identifier,tag-local-identifier\n"
                  "2021-03-13 06:59:59.000,-113.4871,53.5123,Olga,4411\n"
                  "2021-03-13 07:00:00.000,-113.4869,53.5124,Bob,A7\n");
        writeFile(root / "later.csv",
                  "timestamp,location-long,location-lat,individual-local-identifier\n"
                  "2022-05-01 10:00:00,-113.50,53.52,Zoe\n"
                  "2022-05-01 11:00:00,-113.51,53.53,Zoe\n"
                  "2022-05-02 10:00:00,-113.52,53.54,Ann\n");
        settings.from = root / "collars.csv";
        settings.out = root / "y.csv";
        const auto outcome = telemetry::importStudy(settings);
        EXPECT_TRUE(outcome.completed) << outcome.detail;
        earlier = contents();
        settings.from = root / "later.csv";
        settings.force = true;
        auto later = telemetry::importStudy(settings);
        EXPECT_TRUE(later.completed) << later.detail;
        newer = contents();
        // The two sets must differ, or the checks could not tell which one a run left.
        EXPECT_NE(earlier, newer);
        putBack();
    }

    Texts contents() const {
        Texts texts;
        for (const char* name : {"y.csv", "y_ids.csv", "y_import.txt"}) {
            // A missing file reads as "-", so an absent file differs from an empty one.
            texts.push_back(std::filesystem::exists(root / name) ? readFile(root / name) : "-");
        }
        return texts;
    }

    void putBack() {
        const char* names[] = {"y.csv", "y_ids.csv", "y_import.txt"};
        // Only the three named files are restored; nothing else in the folder is touched.
        for (std::size_t k = 0; k < earlier.size(); ++k) writeFile(root / names[k], earlier[k]);
    }

    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const std::string& name : listFolder(root.path())) {
            if (name.starts_with(base::kTemporaryPrefix)) found.push_back(name);
        }
        return found;
    }

    TempFolder root;
    telemetry::ImportSettings settings;
    Texts earlier;
    Texts newer;
};

TEST_F(ImportOverAnEarlierOne, AFaultAtAnyCallLeavesTheEarlierFilesAsTheyWere) {
    for (const char* kind : kKinds) {
        // k counts up until the first k at which no fault fired, meaning the import made fewer
        // than k calls of this kind; 200 caps the loop.
        for (int k = 1;; ++k) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(k));
            FaultyCalls calls;
            calls.kind = kind;
            calls.failAt = k;
            settings.calls = &calls;
            const auto outcome = telemetry::importStudy(settings);
            // A completed import, whether or not the fault fired, must have left the newer set.
            if (outcome.completed) {
                EXPECT_EQ(contents(), newer);
                // A second name left once all was in place goes with the next command.
                base::RunFolder folder(root.path(), base::systemCalls());
                base::recoverFolder(folder);
            } else {
                EXPECT_TRUE(calls.faulted());
                EXPECT_EQ(contents(), earlier) << outcome.detail;
                EXPECT_FALSE(outcome.detail.empty());
            }
            EXPECT_EQ(temporaries(), std::vector<std::string>{});
            // Restored before the next k so every attempt imports over the same earlier set.
            putBack();
            // A k of 1 with no fault would mean the import never used the given calls.
            if (!calls.faulted()) {
                EXPECT_GT(k, 1) << "no " << kind << " call went through the given calls";
                break;
            }
            ASSERT_LT(k, 200);
        }
    }
}

TEST_F(ImportOverAnEarlierOne, AfterAKillAtAnyCallTheNextCommandFindsOneWholeSet) {
    for (const char* kind : kKinds) {
        for (int k = 1; k < 200; ++k) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(k));
            // The import runs in a forked child that exits with the kill status at call k;
            // settings.calls is set in the child's copy of memory, so the parent's settings stay
            // unchanged.
            const testing_support::KillOutcome ended = testing_support::runKilledAt(kind, k, [&](FaultyCalls& calls) {
                settings.calls = &calls;
                return telemetry::importStudy(settings).completed;
            });
            const bool killed = ended == testing_support::KillOutcome::Killed;
            // A child not killed ran to the end without reaching call k and must then have
            // completed.
            if (!killed) {
                EXPECT_EQ(ended, testing_support::KillOutcome::Completed);
            }
            // The next command to write into the folder: another import, of other names.
            telemetry::ImportSettings next;
            next.from = root / "collars.csv";
            next.out = root / "next.csv";
            next.force = true;
            // The checks below come after this import, so it is this command that must leave no
            // temporaries and one whole set of y files.
            const auto outcome = telemetry::importStudy(next);
            ASSERT_TRUE(outcome.completed) << outcome.detail;
            EXPECT_EQ(temporaries(), std::vector<std::string>{});
            const Texts now = contents();
            // All three files must be the earlier ones or all the newer ones, never a mix.
            EXPECT_TRUE(now == earlier || now == newer) << now[0] << now[1] << now[2];
            putBack();
            if (!killed) {
                EXPECT_GT(k, 1) << "no " << kind << " call went through the given calls";
                break;
            }
        }
    }
}

}  // namespace
