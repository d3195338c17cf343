/*
 * Gives the tests a temporary folder that removes itself, whole-file reading and writing, and
 * sorted folder listings. It also builds CSV input texts for known studies, splits the message log
 * into lines and counts pairs by brute force.
 */
#include "tests/support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

using namespace kelvo;

namespace kelvo::testing_support {

TempFolder::TempFolder() {
    // The generator is seeded once per process; the process id plus a random number keeps apart
    // the folders of parallel test processes and of repeated constructions.
    static std::mt19937_64 random{std::random_device{}()};
    mPath = fs::temp_directory_path() / ("kelvo-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(mPath);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Owner permissions are added back first so that a folder whose permissions a test took away
    // can still be removed; errors go to ec so the destructor never throws.
    fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(mPath, ec);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Streaming the whole buffer copies the file byte for byte; a file that cannot be opened gives
    // an empty string.
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> listFolder(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, hence the sort.
    std::sort(names.begin(), names.end());
    return names;
}

std::string timedStudyInput() {
    std::string text = "ID,Date,ID2,X,Y,Time\r\n";
    const auto fixes = [&](int id, int x, const char* hour, int firstMinute) {
        for (int minute = firstMinute; minute < firstMinute + 4; ++minute) {
            // Four fixes per individual at minutes firstMinute to firstMinute + 3; the single
            // digit after ":0" needs firstMinute + 3 below 10, e.g. 5 gives 06:05 to 06:08.
            text += std::to_string(id) + ",1,0," + std::to_string(x) + ",1000,2016-11-01T" + hour + ":0" +
                    std::to_string(minute) + ":00Z\r\n";
        }
    };
    fixes(1, 1000, "06", 0);
    fixes(2, 1002, "06", 5);
    fixes(3, 1000, "18", 0);
    return text;
}

std::vector<std::string> exampleVerboseLines() {
    return {"3 individuals found ",
            "50 records read from input data set ",
            "Filling the array... ",
            "Input data set read into array... ",
            "Calculating associations... ",
            "    100.0% done",
            "Writing output file... ",
            "Calculating percent... ",
            "Similarity indices... ",
            "Assessing patterns of individual 1",
            "Assessing patterns of individual 2",
            "Assessing patterns of individual 3",
            "Writing results...",
            "Assessing similarity...",
            "Sorting...",
            "Maximum frequency of individual association: 2",
            "Minimum frequency of individual association: 0",
            "Searching for templates...",
            "Templates found: 1",
            "Total Templates found: 1",
            "Only 1 herd template found...",
            "Grouping...",
            "Writing herd results... "};
}

std::vector<std::string> logLines(const std::string& messageLog) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < messageLog.size()) {
        // Each line must be preceded by CR LF, the log starting with one; text not so preceded
        // ends the list with a marker line.
        if (messageLog.compare(pos, 2, "\r\n") != 0) {
            lines.push_back("<missing CR LF>");
            break;
        }
        pos += 2;
        std::size_t next = messageLog.find("\r\n", pos);
        // The last line may have no CR LF after it.
        if (next == std::string::npos) next = messageLog.size();
        lines.push_back(messageLog.substr(pos, next - pos));
        pos = next;
    }
    return lines;
}

std::string inputText(const std::vector<Fix>& fixes) {
    std::string text = "ID,Date,ID2,X,Y\r\n";
    for (const Fix& f : fixes) {
        text += std::to_string(f.id) + "," + std::to_string(f.date) + "," + std::to_string(f.id2) + "," +
                std::to_string(f.x) + "," + std::to_string(f.y) + "\r\n";
    }
    return text;
}

std::string exampleInput() {
    // Each spot lists how many fixes each of the individuals 12, 5 and 31 has there. Only
    // fixes at one spot are together, so the counts are the sums of the spots' outer
    // products.
    struct Spot {
        int times;
        int n12, n5, n31;
    };
    const Spot spots[] = {{7, 2, 1, 0}, {5, 1, 0, 1}, {2, 0, 1, 1}, {1, 5, 0, 0},
                          {2, 1, 0, 0}, {1, 0, 3, 0}, {3, 0, 1, 0}, {1, 0, 0, 2}};
    std::vector<Fix> fixes;
    int x = 0;
    for (const Spot& s : spots) {
        // Each repetition moves x on by 1000, far beyond the threshold, so spots never meet; 5
        // sits 5 from 12 (3 and 4 apart), 31 sits 10 from 12 and about 6.7 from 5.
        for (int t = 0; t < s.times; ++t, x += 1000) {
            for (int k = 0; k < s.n12; ++k) fixes.push_back({12, 1, 0, x, 0});
            for (int k = 0; k < s.n5; ++k) fixes.push_back({5, 1, 0, x + 3, 4});
            for (int k = 0; k < s.n31; ++k) fixes.push_back({31, 1, 0, x, 10});
        }
    }
    return inputText(fixes);
}

analysis::CountMatrix naiveCounts(const analysis::RecordTable& table, std::int32_t spatialThreshold) {
    analysis::CountMatrix counts(table.individualCount(), 0);
    const double limit = spatialThreshold;
    for (std::size_t i = 0; i < table.recordCount(); ++i) {
        for (std::size_t j = 0; j < table.recordCount(); ++j) {
            // Both orders of every pair are counted, and each record with itself, so at a
            // threshold of zero or more the diagonal counts each fix at least once.
            if (table.date[i] != table.date[j]) continue;
            double dx = static_cast<double>(table.x[i]) - static_cast<double>(table.x[j]);
            double dy = static_cast<double>(table.y[i]) - static_cast<double>(table.y[j]);
            // Plain Euclidean distance in double, the threshold inclusive.
            if (std::sqrt(std::pow(dx, 2.0) + std::pow(dy, 2.0)) <= limit) {
                ++counts(static_cast<std::size_t>(table.position[i]), static_cast<std::size_t>(table.position[j]));
            }
        }
    }
    return counts;
}

}  // namespace kelvo::testing_support
