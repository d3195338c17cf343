/*
 * Tests telemetry::importStudy end to end: each test writes an export into a temporary folder,
 * adjusts ImportSettings, runs the import and compares what comes out byte for byte. That can be
 * the study, ids, report and bins files, the outcome's texts, or its failure detail and hint. The
 * Import fixture ties one export file to its settings and reads back the files written beside it,
 * while crlfLines, withTimeColumn and edmontonReport build the expected texts. Faults are checked
 * both as the library's detail and as cli::importFailureText renders them for the command line.
 * Many tests end by listing the folder, because a failed or stopped import must leave only the
 * export behind. Progress and stop callbacks, passed as the second and third arguments, let tests
 * act while an import is under way.
 */
#include "telemetry/study_import.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/TransverseMercatorExact.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/import_wording.h"
#include "network/network_files.h"
#include "tests/support/test_support.h"

using namespace kelvo;

namespace {

using telemetry::ImportSettings;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::writeFile;

// Ends every line with CR LF, the last one too, as the study, ids, report and bins files compared
// here are written. An empty list gives an empty string.
std::string crlfLines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\r\n";
    return text;
}

/// A Movebank export of three individuals near Edmonton around the change to daylight
/// saving time on 2021-03-14 (02:00 MST becomes 03:00 MDT): columns in their own order,
/// quoted and unquoted values, both timestamp forms, a name with a comma and one with
/// quotes and non-ASCII letters, a comment over two lines, and every reason to drop a row.
const std::string kEdmontonExport = crlfLines({
    R"("event-id",individual-local-identifier,"timestamp","location-lat","location-long","sensor-type","visible","tag-local-identifier","comments")",
    R"("1","Ølga, the elder","2021-03-13 06:59:59.000","53.5123","-113.4871","gps","true","4411","before local midnight")",
    R"("2","Ølga, the elder","2021-03-13 07:00:00.000","53.5124","-113.4869","gps","true","4411","local midnight")",
    R"("3","Ølga, the elder","2021-03-13T07:00:00Z","53.5125","-113.4868","gps","true","4411","the same instant again")",
    R"(4,Bob,2021-03-14 08:59:00,53.5301,-113.5102,gps,true,A7,"01:59 MST, before the change")",
    R"(5,Bob,2021-03-14 09:00:00.250,53.5302,-113.5101,gps,true,A7,"03:00 MDT, after it")",
    R"("6","Bob","2021-03-15 05:59:59.5","53.5303","-113.5100","gps","true","A7","23:59:59 MDT")",
    R"("7","Bob","2021-03-15T06:00:00.000Z","53.5304","-113.5099","gps","true","A7","midnight MDT")",
    R"("8","Bob","2021-03-15 07:00:00.000","","","acceleration","true","A7","not a fix")",
    R"("9","Ølga, the elder","2021-03-15 07:00:00.000","53.5126","-113.4867","gps","false","4411","hidden")",
    R"("10","Zoë ""Z"" Ng","2021-03-15 08:00:00.000","53.6001","","gps","true","4413","no longitude")",
    R"("11","Zoë ""Z"" Ng","2021-03-15 09:00:00.000","95.0","-113.6","gps","true","4413","latitude out of range")",
    R"("12","Zoë ""Z"" Ng","2021-03-15 10:00:00.000","53.6002","-113.6003","GPS","","4413","")",
    R"("13","Ølga, the elder","2021-03-15 11:00:00.000","53.5127","-113.4866","gps","true","4411","line one)",
    R"(line two of the comment")",
    R"("14","Zoë ""Z"" Ng","2021-03-15 10:00:00.000","53.6009","-113.6009","gps","true","4413","repeated timestamp")",
});

// The five-column study expected from kEdmontonExport. Individuals are numbered 1 to 3 in the
// order of their first kept row. ID2 keeps a numeric tag as it stands (4411), while the tag A7 is
// written as 2. X and Y are UTM zone 12N metres with two decimals. Rows keep the export's order.
// Date is the local date at UTC-7 before the clock change and UTC-6 after it, so the fix at
// 06:59:59 UTC still falls on the 12th.
const std::string kEdmontonDays = crlfLines({
    "ID,Date,ID2,X,Y",
    "1,20210312,4411,335087.30,5932140.60",
    "1,20210313,4411,335100.95,5932151.26",
    "2,20210314,2,333625.68,5934174.05",
    "2,20210314,2,333632.70,5934184.94",
    "2,20210314,2,333639.71,5934195.82",
    "2,20210315,2,333646.73,5934206.71",
    "3,20210315,4413,327939.96,5942184.75",
    "1,20210315,4411,335122.00,5932183.93",
});

// The ids file expected from kEdmontonExport. The fixes column counts kept rows only. First and
// last are the earliest and latest kept timestamps, written space-separated with milliseconds. A
// name holding a comma or quotes is quoted, with its quotes doubled. The first individual's last
// fix is event 13, whose comment spans two lines.
const std::string kEdmontonIds = crlfLines({
    "ID,name,tag,fixes,first,last",
    R"(1,"Ølga, the elder",4411,3,2021-03-13 06:59:59.000,2021-03-15 11:00:00.000)",
    "2,Bob,A7,4,2021-03-14 08:59:00.000,2021-03-15 06:00:00.000",
    R"(3,"Zoë ""Z"" Ng",4413,1,2021-03-15 10:00:00.000,2021-03-15 10:00:00.000)",
});

std::string edmontonReport(const std::string& from, const char* bins, const char* binLines = "") {
    return "Import of \"" + from + "\"\r\n" +
           crlfLines({
               "Format: Movebank",
               "Rows read: 14",
               "Fixes kept: 8",
               "Rows dropped: 6",
               "  not GPS: 1 (first: line 9)",
               "  marked invisible: 1 (first: line 10)",
               "  no location: 1 (first: line 11)",
               "  location out of range: 1 (first: line 12)",
               "  repeated individual and timestamp: 2 (first: line 4)",
               "  unreadable: 0",
               "Individuals: 3",
               "UTM zone: 12N (the zone of the median longitude, the hemisphere of the median latitude)",
               "Central meridian: -111 degrees",
               "Longitude spread: 2.6003 degrees west to 0.0000 degrees east of the central meridian",
               "Greatest scale error: 0.0066% (point scale 0.999934)",
               "Time zone: America/Edmonton",
               "Permutation tests: a trajectory test of this study under a time window takes --time-zone "
               "America/Edmonton too, so that day tracks move by local days",
           }) +
           "Bins: " + bins + "\r\n" + binLines;
}

// Movebank column names in an order unlike kEdmontonExport's, so the tests that use it also show
// that columns are found by name rather than by position.
const std::string kGoodHeader = "timestamp,location-long,location-lat,individual-local-identifier\n";
// Refers to kGoodHeader; the wide-study exports below begin with it.
const std::string& kWideHeader = kGoodHeader;

/// An import of an export in a folder of its own. Its study has the five columns the
/// tests below pin; the Time column the import adds by default has tests of its own.
struct Import {
    // Holds the export and every file the import writes beside it; tests list this folder to see
    // what an import left behind.
    TempFolder folder;
    // Only `from` and writeTime are set here; each test changes further fields before it calls
    // importStudy.
    ImportSettings settings;

    // With writeTime false the study keeps only ID, Date, ID2, X and Y. Outputs are named after
    // the export's stem, so fixture.csv yields fixture_study.csv, fixture_study_ids.csv and
    // fixture_study_import.txt unless settings.out is set.
    explicit Import(const std::string& exportText, const char* name = "fixture.csv") {
        writeFile(folder / name, exportText);
        settings.from = folder / name;
        settings.writeTime = false;
    }
    // Reads back, by name, a file in the fixture's folder.
    std::string file(const char* name) const { return readFile(folder / name); }
};

/// The instants of the fixes of kEdmontonDays, in UTC as the export gives them.
const std::vector<std::string> kEdmontonTimes = {
    "2021-03-13T06:59:59Z",     "2021-03-13T07:00:00Z", "2021-03-14T08:59:00Z", "2021-03-14T09:00:00.250Z",
    "2021-03-15T05:59:59.500Z", "2021-03-15T06:00:00Z", "2021-03-15T10:00:00Z", "2021-03-15T11:00:00Z",
};

/// A study text of CR LF lines with a Time column added: `times` for the records.
std::string withTimeColumn(const std::string& study, const std::vector<std::string>& times) {
    // Precondition: every line of `study` ends with CR LF, the last one too, and `times` holds one
    // entry per record. times.at throws when a record has no entry.
    std::string out;
    std::size_t line = 0;
    for (std::size_t from = 0; from < study.size(); ++line) {
        const std::size_t end = study.find("\r\n", from);
        out += study.substr(from, end - from) + "," + (line == 0 ? std::string("Time") : times.at(line - 1)) + "\r\n";
        // Steps past the two-byte CR LF that ended the line just copied.
        from = end + 2;
    }
    return out;
}

// Imports the full fixture with a named time zone and the Time column on, then pins all three
// outputs, the folder listing, the warnings and the summary.
TEST(StudyImport, MakesTheStudyOfAMovebankExportByteForByte) {
    Import run(kEdmontonExport);
    // Dates become local calendar dates in America/Edmonton: UTC-7 before the clock change and
    // UTC-6 after it.
    run.settings.timeZone = "America/Edmonton";
    // Overrides the fixture's default so that the study gains the Time column that withTimeColumn
    // adds to the expected text.
    run.settings.writeTime = true;
    auto outcome = telemetry::importStudy(run.settings);
    // ASSERT ends the test when the import fails and prints outcome.detail, so the file reads
    // below never run against absent files.
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    // Each fix's instant in UTC, whatever the zone of its Date.
    EXPECT_EQ(run.file("fixture_study.csv"), withTimeColumn(kEdmontonDays, kEdmontonTimes));
    EXPECT_EQ(run.file("fixture_study_ids.csv"), kEdmontonIds);
    EXPECT_EQ(run.file("fixture_study_import.txt"),
              edmontonReport(run.settings.from.string(), "day (Date is the local calendar date, yyyymmdd)"));
    // Exactly four entries: day bins leave no bins file and nothing else beside the outputs.
    EXPECT_EQ(testing_support::listFolder(run.folder.path()),
              (std::vector<std::string>{"fixture.csv", "fixture_study.csv", "fixture_study_ids.csv",
                                        "fixture_study_import.txt"}));
    // No name begins like a spreadsheet formula, and every fix lies within 2.6 degrees of -111,
    // under the 3-degree bound that WarnsWhenFixesLieFarFromTheCentralMeridian shows, so no
    // warning is raised.
    EXPECT_TRUE(outcome.texts.warnings.empty());
    EXPECT_EQ(outcome.texts.summary, "8 fixes of 3 individuals, UTM zone 12N, time zone America/Edmonton");
}

// Hour codes are yyyymmddhh in local wall time. The fix at 06:59:59 UTC is 23:59:59 MST, so it
// gets 2021031223. The second individual's fixes at 08:59 and 09:00:00.250 UTC are a minute apart
// yet read hours 01 and 03, because the clock skips from 02:00 to 03:00.
TEST(StudyImport, HourAndMinuteBinsCountLocalTime) {
    Import run(kEdmontonExport);
    run.settings.timeZone = "America/Edmonton";
    run.settings.bin = "hour";
    // Setting out names the study file; the report and bins file take its stem, as
    // halves_import.txt and halves_bins.csv show below.
    run.settings.out = run.folder / "hours.csv";
    ASSERT_TRUE(telemetry::importStudy(run.settings).completed);
    EXPECT_EQ(run.file("hours.csv"), crlfLines({
                                         "ID,Date,ID2,X,Y",
                                         "1,2021031223,4411,335087.30,5932140.60",
                                         "1,2021031300,4411,335100.95,5932151.26",
                                         "2,2021031401,2,333625.68,5934174.05",
                                         "2,2021031403,2,333632.70,5934184.94",
                                         "2,2021031423,2,333639.71,5934195.82",
                                         "2,2021031500,2,333646.73,5934206.71",
                                         "3,2021031504,4413,327939.96,5942184.75",
                                         "1,2021031505,4411,335122.00,5932183.93",
                                     }));

    // Minute bins are numbered from 1. Bin 1 starts at the boundary on or before the first fix in
    // local time, 23:30 MST on the 12th. The first fix, at 23:59:59, is in bin 1, and the fix at
    // local midnight is in bin 2.
    run.settings.bin = "30m";
    run.settings.out = run.folder / "halves.csv";
    ASSERT_TRUE(telemetry::importStudy(run.settings).completed);
    EXPECT_EQ(run.file("halves.csv"), crlfLines({
                                          "ID,Date,ID2,X,Y",
                                          "1,1,4411,335087.30,5932140.60",
                                          "1,2,4411,335100.95,5932151.26",
                                          "2,53,2,333625.68,5934174.05",
                                          "2,54,2,333632.70,5934184.94",
                                          "2,95,2,333639.71,5934195.82",
                                          "2,96,2,333646.73,5934206.71",
                                          "3,104,4413,327939.96,5942184.75",
                                          "1,106,4411,335122.00,5932183.93",
                                      }));
    // Only minute bins add the Bin count line, which gives the count and bin 1's start with its
    // UTC offset.
    EXPECT_EQ(run.file("halves_import.txt"),
              edmontonReport(run.settings.from.string(), "30 minutes (Date is the running number of the bin, from 1)",
                             "Bin count: 106, bin 1 from 2021-03-12T23:30:00-07:00\r\n"));
    // Each bin's start and end are in local time with their offset. Only the ends of the file and
    // the bin across the clock change are pinned.
    std::string bins = run.file("halves_bins.csv");
    EXPECT_TRUE(bins.starts_with(crlfLines({"bin,start,end", "1,2021-03-12T23:30:00-07:00,2021-03-13T00:00:00-07:00",
                                            "2,2021-03-13T00:00:00-07:00,2021-03-13T00:30:00-07:00"})));
    // The clock jumps from 02:00 MST to 03:00 MDT inside the study.
    EXPECT_NE(bins.find("\r\n53,2021-03-14T01:30:00-07:00,2021-03-14T03:00:00-06:00\r\n"), std::string::npos);
    // The last fix, at 11:00 UTC, is 05:00 MDT and falls in bin 106, so the list ends there.
    EXPECT_TRUE(bins.ends_with("\r\n106,2021-03-15T05:00:00-06:00,2021-03-15T05:30:00-06:00\r\n"));
}

// The median latitude lies south of the equator, so the zone is 36S and its northings carry the
// southern false northing of 10,000,000 m. At UTC+2, 21:59:59 UTC is still 23:59:59 on the 14th,
// while 22:00:00 UTC is midnight on the 15th. The last row has no line end, and the tags T-1 and
// T-2 become 1 and 2.
TEST(StudyImport, SouthernStudiesGetASouthernZone) {
    Import run(
        "tag-local-identifier,location-long,location-lat,timestamp,individual-local-identifier\n"
        "T-1,31.5901,-24.9902,2005-07-14 21:59:59.000,Cilla\n"
        "T-1,31.5911,-24.9912,2005-07-14 22:00:00.000,Cilla\n"
        "T-2,31.6012,-24.9755,2005-07-14 22:05:00.000,Pepper\n"
        "T-2,31.6022,-24.9765,2005-07-15 21:00:00.000,Pepper",
        "kruger.csv");
    run.settings.timeZone = "Africa/Johannesburg";
    auto outcome = telemetry::importStudy(run.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(run.file("kruger_study.csv"), crlfLines({
                                                "ID,Date,ID2,X,Y",
                                                "1,20050714,1,357706.82,7235397.67",
                                                "1,20050715,1,357808.91,7235287.97",
                                                "2,20050715,2,358810.43,7237037.30",
                                                "2,20050715,2,358912.52,7236927.59",
                                            }));
    EXPECT_EQ(outcome.texts.summary, "4 fixes of 2 individuals, UTM zone 36S, time zone Africa/Johannesburg");
}

TEST(StudyImport, ColumnsFormatTakesProjectedCoordinatesAsTheyAre) {
    Import run(
        "animal,when,easting,northing\n"
        "k1,2010-06-01T23:30:00-07:00,500123.5,5612345\n"
        "k2,2010-06-02T06:29:59Z,500200,5612400.25\n"
        "k1,2010-06-02T06:30:00Z,500130,5612350\n",
        "cols.csv");
    // The two empty names leave those columns unset; easting and northing serve as the projected X
    // and Y.
    run.settings.columns = {"animal", "when", "", "", "easting", "northing"};
    run.settings.utcOffset = "-7";
    auto outcome = telemetry::importStudy(run.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(outcome.texts.format, telemetry::ExportFormat::Columns);
    // ID2 is 0 because the export has no tag column.
    EXPECT_EQ(run.file("cols_study.csv"),
              crlfLines({"ID,Date,ID2,X,Y", "1,20100601,0,500123.5,5612345", "2,20100601,0,500200,5612400.25"}));
    std::string report = run.file("cols_study_import.txt");
    // An offset, unlike a zone, is reported as a fixed UTC-07:00.
    EXPECT_NE(report.find("\r\nTime zone: UTC-07:00\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\n  repeated individual and timestamp: 1 (first: line 4)\r\n"), std::string::npos);
}

// With neither timeZone nor utcOffset set, dates are UTC dates and the report says so.
TEST(StudyImport, SaysWhenDatesAreUtcDates) {
    Import run(kEdmontonExport);
    auto outcome = telemetry::importStudy(run.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_NE(run.file("fixture_study_import.txt")
                  .find("\r\nTime zone: UTC (no time zone or UTC offset was given, so dates are UTC dates)\r\n"),
              std::string::npos);
    // In UTC the fixes just before and at local midnight share a date.
    EXPECT_TRUE(run.file("fixture_study.csv")
                    .starts_with(crlfLines({"ID,Date,ID2,X,Y", "1,20210313,4411,335087.30,5932140.60",
                                            "1,20210313,4411,335100.95,5932151.26"})));
}

// The ids file must parse with network::readNamesFile and give back each name unquoted, with its
// doubled quotes undone.
TEST(StudyImport, TheNamesFileIsReadByTheRun) {
    Import run(kEdmontonExport);
    ASSERT_TRUE(telemetry::importStudy(run.settings).completed);
    network::NameTable names = network::readNamesFile(run.folder / "fixture_study_ids.csv");
    EXPECT_EQ(names, (network::NameTable{{1, "Ølga, the elder"}, {2, "Bob"}, {3, "Zoë \"Z\" Ng"}}));
}

// Zone 21N is given, with its central meridian at -57; the fix at -52.8 lies 4.20 degrees east of
// it. That passes the 3-degree warning bound, but its 0.076% error stays under the 0.1% bound that
// refuses a study. So the import completes with one warning, which is also the report's last line.
TEST(StudyImport, WarnsWhenFixesLieFarFromTheCentralMeridian) {
    Import run(
        "timestamp,location-long,location-lat,individual-local-identifier\n"
        "2020-01-01 00:00:00,-57.0,49.0,a\n"
        "2020-01-01 01:00:00,-56.9,49.0,a\n"
        "2020-01-01 02:00:00,-52.8,49.0,b\n");
    run.settings.utmZone = "21N";
    auto outcome = telemetry::importStudy(run.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    const std::string warning =
        "fixes lie up to 4.20 degrees of longitude from the central meridian of UTM zone 21N (-57), more than 3; "
        "distances there are off by up to 0.076%";
    EXPECT_EQ(outcome.texts.warnings, std::vector<std::string>{warning});
    std::string report = run.file("fixture_study_import.txt");
    EXPECT_NE(report.find("\r\nUTM zone: 21N (as given)\r\n"), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("\r\nWarning: " + warning + "\r\n")) << report;
}

/// Fixes 13 degrees west and 17 degrees east of the middle one, across five UTM zones.
const std::string kWideExport = kWideHeader +
                                "2020-01-01 00:00:00,-57.0,49.0,a\n"
                                "2020-01-01 01:00:00,-40.0,50.0,a\n"
                                "2020-01-01 02:00:00,-70.0,48.0,b\n";

// Every case must fail before anything is written, leaving only the export in the folder.
TEST(StudyImport, RefusesAStudyOneUtmZoneCannotServe) {
    struct Case {
        const char* zone;
        std::string rows;
        std::string message;
    };
    // Case one: kWideExport's median longitude of -57 picks 21N, and the fix at -40 lies 17
    // degrees east, 1.778% off. Case three: -114.1 is 3.10 degrees from -111 on the equator,
    // 0.107% off, just over the 0.1% bound.
    const Case cases[] = {
        {"auto", kWideExport,
         "fixes lie up to 17.00 degrees of longitude from the central meridian of UTM zone 21N (-57), where distances "
         "are off by up to 1.778%, more than 0.1%: one UTM zone cannot serve this study; import it with the zone tm "
         "(--utm-zone tm), a transverse Mercator centred on the study's median longitude"},
        // One fix at longitude 90: the zone of the others would put it 655,941 km east.
        {"12N", kWideHeader + "2020-01-01 00:00:00,-111.0,0.5,a\n2020-01-01 01:00:00,90.0,0.5,a\n",
         "fixes lie up to 159.00 degrees of longitude from the central meridian of UTM zone 12N (-111), where "
         "distances "
         "are off"},
        // Beyond the zone's edge on the equator.
        {"auto",
         kWideHeader + "2020-01-01 00:00:00,-111.0,0.0,a\n2020-01-01 01:00:00,-114.1,0.0,b\n"
                       "2020-01-01 02:00:00,-111.0,0.0,c\n",
         "fixes lie up to 3.10 degrees of longitude from the central meridian of UTM zone 12N (-111), where distances "
         "are off by up to 0.107%, more than 0.1%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Import run(c.rows);
        run.settings.utmZone = c.zone;
        auto outcome = telemetry::importStudy(run.settings);
        EXPECT_FALSE(outcome.completed);
        // Only the start is compared: the second case's expected text stops before its percentage,
        // and the first ends where the command line's tm advice ends.
        EXPECT_TRUE(cli::importFailureText(outcome).starts_with(c.message)) << cli::importFailureText(outcome);
        EXPECT_EQ(testing_support::listFolder(run.folder.path()), std::vector<std::string>{"fixture.csv"});
    }
}

// With utmZone tm the projection is a transverse Mercator centred on the median longitude, with
// scale 1 there. Each written X and Y is checked against GeographicLib's exact projection, plus
// the false easting and northing.
TEST(StudyImport, AStudyTooWideForOneZoneTakesATransverseMercatorOnItsMedianLongitude) {
    struct Case {
        std::string rows;
        double centralMeridian;
        double falseNorthing;
    };
    // In the second case the median longitude is 20.5 and the median latitude is -3.25, so
    // northings take the 10,000,000 m false northing, as in a southern UTM zone.
    const Case cases[] = {
        {kWideExport, -57.0, 0},
        {kWideHeader + "2020-01-01 00:00:00,20.5,-3.25,a\n2020-01-01 01:00:00,31.0,-2.0,a\n"
                       "2020-01-01 02:00:00,12.0,-4.0,b\n",
         20.5, 10000000},
    };
    // The WGS84 ellipsoid with scale 1 on the central meridian, matching the report's "scale 1
    // there".
    const GeographicLib::TransverseMercatorExact exact(GeographicLib::Constants::WGS84_a(),
                                                       GeographicLib::Constants::WGS84_f(), 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.centralMeridian);
        Import run(c.rows);
        run.settings.utmZone = "tm";
        auto outcome = telemetry::importStudy(run.settings);
        ASSERT_TRUE(outcome.completed) << outcome.detail;
        // Each line's X and Y are the exact projection's, with the false easting and northing.
        std::istringstream study(run.file("fixture_study.csv"));
        std::istringstream rows(c.rows);
        std::string line, row;
        // The first getline on each stream skips its header, so the study's lines and the export's
        // rows then pair up one to one.
        std::getline(study, line);
        std::getline(rows, row);
        while (std::getline(rows, row)) {
            ASSERT_TRUE(std::getline(study, line));
            double longitude = 0, latitude = 0;
            // The export's rows run timestamp, longitude, latitude, so the timestamp field is
            // skipped.
            ASSERT_EQ(std::sscanf(row.c_str(), "%*[^,],%lf,%lf", &longitude, &latitude), 2);
            double x = 0, y = 0, gamma = 0, k = 0;
            // Forward takes the central meridian first, then latitude before longitude; gamma and
            // k go unused.
            exact.Forward(c.centralMeridian, latitude, longitude, x, y, gamma, k);
            double writtenX = 0, writtenY = 0;
            // Skips ID, Date and ID2, which are integers on every study line.
            ASSERT_EQ(std::sscanf(line.c_str(), "%*d,%*d,%*d,%lf,%lf", &writtenX, &writtenY), 2) << line;
            // The 0.011 m tolerance covers the study's two decimals, which round by at most 0.005.
            EXPECT_NEAR(writtenX, x + 500000, 0.011) << line;
            EXPECT_NEAR(writtenY, y + c.falseNorthing, 0.011) << line;
        }
        const std::string report = run.file("fixture_study_import.txt");
        EXPECT_NE(report.find("\r\nProjection: transverse Mercator centred on the median longitude, scale 1 there, "
                              "false easting 500000 m"),
                  std::string::npos)
            << report;
        char centralLine[64];
        std::snprintf(centralLine, sizeof centralLine, "\r\nCentral meridian: %g degrees\r\n", c.centralMeridian);
        EXPECT_NE(report.find(centralLine), std::string::npos) << report;
        EXPECT_NE(report.find("\r\nGreatest scale error: "), std::string::npos);
        // A tm import names no UTM zone anywhere in its report.
        EXPECT_EQ(report.find("UTM zone"), std::string::npos) << report;
    }
    // Five zones wide at 49 degrees north, the edges are 1.8% off: said, not refused.
    Import wide(kWideExport);
    wide.settings.utmZone = "tm";
    auto outcome = telemetry::importStudy(wide.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(outcome.texts.summary, "3 fixes of 2 individuals, transverse Mercator on -57 degrees, time zone UTC");
    EXPECT_EQ(outcome.texts.warnings,
              std::vector<std::string>{"fixes lie up to 17.00 degrees of longitude from the central meridian (-57); "
                                       "distances there are off by up to 1.819%"});
    EXPECT_NE(wide.file("fixture_study_import.txt").find("\r\nGreatest scale error: 1.8188% (point scale 1.018188)"),
              std::string::npos);
}

TEST(StudyImport, RepeatsAreFoundOutOfTimeOrder) {
    Import run(
        "timestamp,location-long,location-lat,individual-local-identifier\n"
        "2020-01-01 02:00:00,-57.0,49.0,a\n"
        "2020-01-01 01:00:00,-57.0,49.0,a\n"
        "2020-01-01 01:00:00,-57.0,49.0,b\n"
        "2020-01-01 03:00:00,-57.0,49.0,a\n"
        "2020-01-01 02:00:00.000,-57.0,49.0,a\n"
        "2020-01-01T01:00:00Z,-57.0,49.0,b\n"
        "2020-01-01 00:00:00,-57.0,49.0,b\n");
    auto outcome = telemetry::importStudy(run.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(run.file("fixture_study.csv"),
              crlfLines({"ID,Date,ID2,X,Y", "1,20200101,0,500000.00,5427455.78", "1,20200101,0,500000.00,5427455.78",
                         "2,20200101,0,500000.00,5427455.78", "1,20200101,0,500000.00,5427455.78",
                         "2,20200101,0,500000.00,5427455.78"}));
    EXPECT_NE(
        run.file("fixture_study_import.txt").find("\r\n  repeated individual and timestamp: 2 (first: line 6)\r\n"),
        std::string::npos);
}

TEST(StudyImport, ARepeatOutOfTimeOrderLeavesNoTraceOfItsTag) {
    // Tags are numbered in order of their first kept fix: T9 and T7 come only on repeats.
    Import run(
        "timestamp,location-long,location-lat,individual-local-identifier,tag-local-identifier\n"
        "2020-01-01 02:00:00,-57.0,49.0,a,T1\n"
        "2020-01-01 01:00:00,-57.0,49.0,a,T1\n"
        "2020-01-01 02:00:00,-57.0,49.0,a,T9\n"
        "2020-01-01 03:00:00,-57.0,49.0,b,T5\n"
        "2020-01-01 01:00:00.000,-57.0,49.0,a,T7\n"
        "2020-01-01 00:30:00,-57.0,49.0,b,T5\n"
        "2020-01-01 03:00:00,-57.0,49.0,b,T5\n");
    auto outcome = telemetry::importStudy(run.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(run.file("fixture_study.csv"),
              crlfLines({"ID,Date,ID2,X,Y", "1,20200101,1,500000.00,5427455.78", "1,20200101,1,500000.00,5427455.78",
                         "2,20200101,2,500000.00,5427455.78", "2,20200101,2,500000.00,5427455.78"}));
    EXPECT_EQ(run.file("fixture_study_ids.csv"),
              crlfLines({"ID,name,tag,fixes,first,last", "1,a,T1,2,2020-01-01 01:00:00.000,2020-01-01 02:00:00.000",
                         "2,b,T5,2,2020-01-01 00:30:00.000,2020-01-01 03:00:00.000"}));
    EXPECT_NE(
        run.file("fixture_study_import.txt").find("\r\n  repeated individual and timestamp: 3 (first: line 4)\r\n"),
        std::string::npos);
}

TEST(StudyImport, SkippedBadRowsAreCountedWithTheFirst) {
    Import run(
        "timestamp,location-long,location-lat,individual-local-identifier\n"
        "2020-01-01 00:00:00,-57.0,49.0,a\n"
        "2020-01-01 25:00:00,-57.0,49.0,a\n"
        "2020-01-01 02:00:00,-57.0,north,a\n"
        "2020-01-01 03:00:00,-57.0,49.0\n");
    run.settings.skipBadRows = true;
    auto outcome = telemetry::importStudy(run.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_NE(run.file("fixture_study_import.txt")
                  .find("\r\n  unreadable: 3 (first: \"" + run.settings.from.string() +
                        "\", line 3, column \"timestamp\": cannot read \"2020-01-01 25:00:00\" as a time "
                        "(yyyy-MM-dd HH:mm:ss.SSS or ISO 8601 yyyy-MM-ddTHH:mm:ssZ))\r\n"),
              std::string::npos)
        << run.file("fixture_study_import.txt");
    EXPECT_EQ(run.file("fixture_study.csv"), crlfLines({"ID,Date,ID2,X,Y", "1,20200101,0,500000.00,5427455.78"}));
}

/// Every fault of an import: the settings changed from a good import of `text`, and the
/// message, in which FROM stands for the export's path and OUT for the study's.
struct Fault {
    // The case label that SCOPED_TRACE prints when an expectation fails.
    const char* what;
    std::string text;
    // Applied after the fixture has written the export. As a plain function pointer it only takes
    // lambdas that capture nothing.
    void (*change)(ImportSettings&);
    // Compared whole with cli::importFailureText, after every FROM is replaced by the export's
    // path.
    std::string message;
};

const std::string kGoodRow = "2020-01-01 00:00:00,-57.0,49.0,a\n";

void noChange(ImportSettings&) {}

// Searching resumes after the inserted text, so a replacement that itself holds the mark is not
// replaced again.
std::string replaced(std::string text, const std::string& mark, const std::string& by) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
        text.replace(at, mark.size(), by);
    }
    return text;
}

// Each fault must be reported with its cause and leave no output behind. A date such as February
// 30 is refused as a time, a quoted comma is not read as a decimal mark, and a control byte is
// shown escaped as \x01.
TEST(StudyImport, EveryFaultNamesItsCause) {
    const Fault faults[] = {
        {"missing column", "timestamp,location-long,individual-local-identifier\n2020-01-01 00:00:00,-57,a\n", noChange,
         "\"FROM\" has no column \"location-lat\"; the header has \"timestamp\", \"location-long\", "
         "\"individual-local-identifier\""},
        {"renamed column missing", kGoodHeader + kGoodRow, [](ImportSettings& s) { s.columns.id = "animal"; },
         "\"FROM\" has no column \"animal\"; the header has \"timestamp\", \"location-long\", \"location-lat\", "
         "\"individual-local-identifier\""},
        {"columns without names", "id,t,x,y\na,2020-01-01T00:00:00Z,1,2\n", noChange,
         "the columns of \"FROM\" are not a Movebank export's: name the column with --id-column (the header has "
         "\"id\", \"t\", \"x\", \"y\")"},
        {"unreadable timestamp", kGoodHeader + kGoodRow + "2020-02-30 00:00:00,-57.0,49.0,a\n", noChange,
         "\"FROM\", line 3, column \"timestamp\": cannot read \"2020-02-30 00:00:00\" as a time (yyyy-MM-dd "
         "HH:mm:ss.SSS or ISO 8601 yyyy-MM-ddTHH:mm:ssZ)"},
        {"unreadable coordinate", kGoodHeader + kGoodRow + "2020-01-01 01:00:00,-57\x01,49.0,a\n", noChange,
         "\"FROM\", line 3, column \"location-long\": cannot read \"-57\\x01\" as a number"},
        {"coordinate with a comma", kGoodHeader + kGoodRow + "2020-01-01 01:00:00,\"-57,5\",49.0,a\n", noChange,
         "\"FROM\", line 3, column \"location-long\": cannot read \"-57,5\" as a number"},
        {"short row", kGoodHeader + kGoodRow + "2020-01-01 01:00:00,-57.0,49.0\n", noChange,
         "\"FROM\", line 3, expected 4 fields as in the header, got 3"},
        {"unclosed quote", kGoodHeader + kGoodRow + "2020-01-01 01:00:00,-57.0,49.0,\"a\n", noChange,
         "\"FROM\", line 3, a double quote is never closed"},
        {"no individual", kGoodHeader + "2020-01-01 01:00:00,-57.0,49.0,\n", noChange,
         "\"FROM\", line 2, column \"individual-local-identifier\": no individual"},
        {"control character in a name", kGoodHeader + "2020-01-01 01:00:00,-57.0,49.0,\"a\tb\"\n", noChange,
         "\"FROM\", line 2, column \"individual-local-identifier\": the name \"a\\x09b\" is not UTF-8 text without "
         "control characters"},
        {"no fix kept", kGoodHeader + "2020-01-01 01:00:00,,49.0,a\n2020-01-01 01:00:00,-57,91,a\n", noChange,
         "no fix kept of the 2 rows of \"FROM\": 1 no location, 1 location out of range"},
        {"no rows", kGoodHeader, noChange, "no fix kept of the 0 rows of \"FROM\": the export has no rows"},
        {"empty export", "", noChange, "\"FROM\" is empty: a header line is expected"},
        {"missing export", kGoodHeader + kGoodRow, [](ImportSettings& s) { s.from += ".gone"; },
         "cannot open \"FROM.gone\": No such file or directory"},
        {"unknown time zone", kGoodHeader + kGoodRow, [](ImportSettings& s) { s.timeZone = "Europe/Atlantis"; },
         "unknown time zone \"Europe/Atlantis\" (an IANA zone such as America/Edmonton is expected): "
         "Europe/Atlantis not found in timezone database"},
        {"zone and offset", kGoodHeader + kGoodRow,
         [](ImportSettings& s) {
             // Both settings given counts as a conflict, even when the zone is UTC.
             s.timeZone = "UTC";
             s.utcOffset = "1";
         },
         "give either a time zone or a UTC offset, not both"},
        {"bad bin", kGoodHeader + kGoodRow, [](ImportSettings& s) { s.bin = "90s"; },
         "cannot read the bin \"90s\": day, hour or a number of minutes from 1 to 1440 followed by m (30m) is "
         "expected"},
        {"bad zone", kGoodHeader + kGoodRow, [](ImportSettings& s) { s.utmZone = "61N"; },
         "cannot read the UTM zone \"61N\": auto or a zone number from 1 to 60 followed by N or S (21N) is expected"},
        {"output is the export", kGoodHeader + kGoodRow,
         [](ImportSettings& s) {
             // force allows existing outputs to be replaced, so only the check that the output is
             // the export itself can stop this run.
             s.out = s.from;
             s.force = true;
         },
         "\"FROM\" is the export itself; choose another --out"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        Import run(fault.text);
        // The change runs after the export is written, so the missing-export case only points
        // `from` at a name that does not exist.
        fault.change(run.settings);
        auto outcome = telemetry::importStudy(run.settings);
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(cli::importFailureText(outcome),
                  replaced(fault.message, "FROM", (run.folder / "fixture.csv").string()));
        // Any entry other than the export fails; an empty folder passes this loop too.
        for (const auto& name : testing_support::listFolder(run.folder.path())) {
            EXPECT_EQ(name, "fixture.csv");
        }
    }
}

/// A fault a setting sets right: the library says what is wrong in its own words and marks
/// the setting, and the command line puts its option there. FROM stands for the export's
/// path, FOLDER for its folder.
struct SettingFault {
    const char* what;
    std::string text;
    // Unlike Fault's, this takes the whole Import, so a case can also write files into its folder
    // before the run.
    void (*change)(Import&);
    // The setting that the outcome's hint must name in every case.
    telemetry::ImportSetting setting;
    // Exactly outcome.detail, which must hold no command-line option.
    std::string library;
    // What cli::importFailureText makes of the same outcome, with the option named.
    std::string commandLine;
};

void noChangeToRun(Import&) {}

// Columns named id, t, x and y match no Movebank name, so the import asks for them one at a time:
// first the individuals', then the timestamps'. It asks for the latitudes' once longitude is
// named, and for Y once X is named. The hint's setting lets each front end supply its own wording.
TEST(StudyImport, FaultsOfASettingNameItForEachFrontEnd) {
    using telemetry::ImportSetting;
    const std::string columns = "id,t,x,y\na,2020-01-01T00:00:00Z,1,2\n";
    const std::string header = " (the header has \"id\", \"t\", \"x\", \"y\")";
    const std::string notMovebank = "the columns of \"FROM\" are not a Movebank export's: ";
    const std::string wide =
        "fixes lie up to 17.00 degrees of longitude from the central meridian of UTM zone 21N (-57), where distances "
        "are off by up to 1.778%, more than 0.1%: one UTM zone cannot serve this study; import it with the zone tm";
    const std::string mercator = ", a transverse Mercator centred on the study's median longitude";
    const SettingFault faults[] = {
        {"no individuals' column", columns, noChangeToRun, ImportSetting::IdColumn,
         notMovebank + "name the column of the individuals" + header,
         notMovebank + "name the column with --id-column" + header},
        {"no time column", columns, [](Import& run) { run.settings.columns.id = "id"; }, ImportSetting::TimeColumn,
         notMovebank + "name the column of the timestamps" + header,
         notMovebank + "name the column with --time-column" + header},
        {"no latitude column", columns,
         [](Import& run) {
             run.settings.columns.id = "id";
             run.settings.columns.time = "t";
             run.settings.columns.longitude = "x";
         },
         ImportSetting::LatitudeColumn, notMovebank + "name the column of the latitudes" + header,
         notMovebank + "name the column with --lat-column" + header},
        {"no Y column", columns,
         [](Import& run) {
             run.settings.columns.id = "id";
             run.settings.columns.time = "t";
             run.settings.columns.x = "x";
         },
         ImportSetting::YColumn, notMovebank + "name the column of projected Y" + header,
         notMovebank + "name the column with --y-column" + header},
        {"Movebank X without Y", kGoodHeader + kGoodRow, [](Import& run) { run.settings.columns.x = "location-long"; },
         ImportSetting::ProjectedColumns, "projected coordinates need both an X and a Y column",
         "projected coordinates need both --x-column and --y-column"},
        {"a study too wide for one zone", kWideExport, noChangeToRun, ImportSetting::UtmZone, wide + mercator,
         wide + " (--utm-zone tm)" + mercator},
        {"output is the export", kGoodHeader + kGoodRow,
         [](Import& run) {
             run.settings.out = run.settings.from;
             run.settings.force = true;
         },
         ImportSetting::StudyFile, "\"FROM\" is the export itself; choose another study file",
         "\"FROM\" is the export itself; choose another --out"},
        {"an existing study file", kGoodHeader + kGoodRow,
         [](Import& run) { writeFile(run.folder / "fixture_study.csv", "mine"); }, ImportSetting::Replace,
         "\"FOLDER/fixture_study.csv\" exists; it is not replaced unless asked to",
         "\"FOLDER/fixture_study.csv\" exists; --force replaces it"},
    };
    for (const SettingFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        Import run(fault.text);
        fault.change(run);
        // FROM becomes the export's path and FOLDER the fixture folder's, in both expected texts.
        const auto shown = [&](const std::string& text) {
            return replaced(replaced(text, "FROM", run.settings.from.string()), "FOLDER", run.folder.path().string());
        };
        auto outcome = telemetry::importStudy(run.settings);
        ASSERT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.detail, shown(fault.library));
        // No option text such as --id-column may reach the library's detail.
        EXPECT_EQ(outcome.detail.find("--"), std::string::npos) << outcome.detail;
        ASSERT_TRUE(outcome.hint.has_value());
        EXPECT_EQ(outcome.hint->setting, fault.setting);
        EXPECT_EQ(cli::importFailureText(outcome), shown(fault.commandLine));
    }
}

// A bin fault carries no hint, so the command line shows the library's detail unchanged.
TEST(StudyImport, FaultsOfNoSettingKeepTheirTextOnTheCommandLine) {
    Import run(kGoodHeader + kGoodRow);
    run.settings.bin = "90s";
    auto outcome = telemetry::importStudy(run.settings);
    ASSERT_FALSE(outcome.completed);
    EXPECT_FALSE(outcome.hint.has_value());
    EXPECT_EQ(cli::importFailureText(outcome), outcome.detail);
}

// There are 5258880 minutes from the first fix to the second. The first fix, at 00:00:30, opens
// bin 1 at 00:00:00, so the second falls in bin 5258881. With more than 1000000 bins, the bins
// file lists only the two that hold fixes.
TEST(StudyImport, MinuteBinsYearsApartListOnlyTheBinsThatHoldFixes) {
    Import run(kGoodHeader + "2010-01-01 00:00:30,-57.0,49.0,a\n2020-01-01 00:00:00,-57.0,49.0,b\n");
    run.settings.bin = "1m";
    auto outcome = telemetry::importStudy(run.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    // 2010 to 2020 holds 3652 days, 5258880 minutes.
    EXPECT_EQ(run.file("fixture_study.csv"),
              crlfLines({"ID,Date,ID2,X,Y", "1,1,0,500000.00,5427455.78", "2,5258881,0,500000.00,5427455.78"}));
    EXPECT_EQ(run.file("fixture_study_bins.csv"),
              crlfLines({"bin,start,end", "1,2010-01-01T00:00:00+00:00,2010-01-01T00:01:00+00:00",
                         "5258881,2020-01-01T00:00:00+00:00,2020-01-01T00:01:00+00:00"}));
    const std::string report = run.file("fixture_study_import.txt");
    EXPECT_NE(report.find("\r\nBin count: 5258881, bin 1 from 2010-01-01T00:00:00+00:00\r\nBins listed: only those "
                          "that hold fixes, as there are more than 1000000 bins\r\n"),
              std::string::npos)
        << report;
}

TEST(StudyImport, AFixWithoutADateCodeIsNamedByItsLine) {
    struct Case {
        const char* bin;
        std::string rows;
        std::string message;
    };
    const Case cases[] = {
        {"1m", "0001-01-01 00:00:00,-57.0,49.0,a\n2000-01-01 00:00:00,-57.0,49.0,a\n9999-12-31 00:00:00,-57.0,49.0,a\n",
         "\"FROM\", line 4: too many bins of 1 minute for a Date code: the fix at 9999-12-31 00:00:00.000 would be bin "
         "5258963521, past 2147483647; choose wider bins"},
        {"hour", "2147-12-31 23:00:00,-57.0,49.0,a\n2148-01-01 00:00:00,-57.0,49.0,b\n",
         "\"FROM\", line 3: the date 2148-01-01 00:00:00.000 has no Date code of 32 bits (codes of hours end with the "
         "year 2147)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bin);
        Import run(kGoodHeader + c.rows);
        run.settings.bin = c.bin;
        auto outcome = telemetry::importStudy(run.settings);
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.detail, replaced(c.message, "FROM", run.settings.from.string()));
        EXPECT_EQ(testing_support::listFolder(run.folder.path()), std::vector<std::string>{"fixture.csv"});
    }
}

// Names and tags are checked against what the names file reader can give back. A tab in a tag is
// taken, while the fault table refuses a tab in a name. CR and LF in a tag are refused.
TEST(StudyImport, WritesOnlyNamesAndTagsTheNamesFileReaderTakes) {
    // Each name and tag either comes back from the names file as it is, or its row is
    // refused naming the line, the column and the text.
    struct Case {
        const char* what;
        std::string name;
        std::string tag;
        std::string fault;  // empty: imported
    };
    const Case cases[] = {
        {"plain", "Bob", "A7", ""},
        {"comma and quotes", "Zo\xC3\xAB \"Z\", Ng", "4411", ""},
        {"four bytes", "wolf \xF0\x9F\x90\xBA", "", ""},
        {"tab in a tag", "Bob", "A\t7", ""},
        {"noncharacter", "Bob\xEF\xBF\xBF", "",
         "column \"individual-local-identifier\": the name \"Bob\\u{FFFF}\" holds a "
         "control character or a noncharacter, which a names file cannot hold"},
        {"noncharacter U+FDD0", "\xEF\xB7\x90", "",
         "the name \"\\u{FDD0}\" holds a control character or a noncharacter"},
        {"overlong", "a\xC0\xAF", "",
         "column \"individual-local-identifier\": the name \"a\\xc0\\xaf\" is not UTF-8 text without control "
         "characters"},
        {"surrogate", "\xED\xA0\x80x", "", "the name \"\\xed\\xa0\\x80x\" is not UTF-8 text without control"},
        {"line end in a tag", "Bob", "A\n7",
         "column \"tag-local-identifier\": the tag \"A\\x0a7\" holds a control character or a noncharacter, which a "
         "names file cannot hold"},
        {"carriage return in a tag", "Bob", "A\r7", "the tag \"A\\x0d7\" holds a control character"},
        {"noncharacter in a tag", "Bob", "\xF0\x9F\xBF\xBF", "the tag \"\\u{1FFFF}\" holds a control character"},
        {"not UTF-8 in a tag", "Bob", "Zo\xEB",
         "column \"tag-local-identifier\": the tag \"Zo\\xeb\" is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Quotes a field CSV-style with its inner quotes doubled, so commas, tabs and line ends
        // reach the importer inside one field.
        const auto item = [](const std::string& text) {
            std::string doubled;
            for (char ch : text) doubled += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            return "\"" + doubled + "\"";
        };
        Import run(
            "timestamp,location-long,location-lat,individual-local-identifier,tag-local-identifier\n"
            "2020-01-01 00:00:00,-57.0,49.0,first,\n"
            "2020-01-01 00:00:00,-57.0,49.0," +
            item(c.name) + "," + item(c.tag) + "\n");
        auto outcome = telemetry::importStudy(run.settings);
        if (c.fault.empty()) {
            ASSERT_TRUE(outcome.completed) << outcome.detail;
            network::NameTable names = network::readNamesFile(run.folder / "fixture_study_ids.csv");
            // The reader must give back the case's name byte for byte.
            EXPECT_EQ(names, (network::NameTable{{1, "first"}, {2, c.name}}));
            continue;
        }
        EXPECT_FALSE(outcome.completed);
        const std::string where = "\"" + run.settings.from.string() + "\", line 3, ";
        EXPECT_TRUE(outcome.detail.starts_with(where)) << outcome.detail;
        EXPECT_NE(outcome.detail.find(c.fault), std::string::npos) << outcome.detail;
        EXPECT_EQ(testing_support::listFolder(run.folder.path()), std::vector<std::string>{"fixture.csv"});
    }
}

// A projected coordinate is taken only as a decimal without exponent whose value stays in the
// int32 range: 2147483647.49 is taken, while 2147483647.5 and 2147483648 are refused. A trailing
// point, as in 500123., is accepted.
TEST(StudyImport, ProjectedCoordinatesARunCannotReadAreRefusedAtTheirLine) {
    struct Case {
        const char* x;
        bool taken;
    };
    const Case cases[] = {
        {"500123.5", true},      {"-500123.75", true}, {"-2147483648", true}, {"2147483647.49", true},
        {"1e308", false},        {"5e5", false},       {"2147483648", false}, {"-2147483649", false},
        {"2147483647.5", false}, {"1E3", false},       {"500123.", true},     {"1.7976931348623157e308", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Import run(std::string("animal,when,easting,northing\n"
                               "k1,2010-06-02T06:30:00Z,500130,5612350\n"
                               "k2,2010-06-02T06:30:00Z,") +
                       c.x + ",5612350\n",
                   "cols.csv");
        run.settings.columns = {"animal", "when", "", "", "easting", "northing"};
        auto outcome = telemetry::importStudy(run.settings);
        if (c.taken) {
            ASSERT_TRUE(outcome.completed) << outcome.detail;
            // A taken value reaches the study spelled exactly as the export spelled it.
            EXPECT_NE(run.file("cols_study.csv").find(std::string("\r\n2,20100602,0,") + c.x + ",5612350\r\n"),
                      std::string::npos);
            continue;
        }
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.detail, "\"" + run.settings.from.string() + "\", line 3, column \"easting\": \"" + c.x +
                                      "\" is no number a study file holds: metres as a decimal number without "
                                      "exponent, from -2147483648 to 2147483647");
    }
}

// Long or odd inputs are quoted briefly. Here the missing-column message lists 20 header names,
// ending with extra column 16, and then a count of all 20003 columns.
TEST(StudyImport, MessagesQuoteLongAndStrangeTextsShortly) {
    // A header of 20,000 columns, none of them the individuals'.
    std::string wide = "timestamp,location-long,location-lat";
    for (int i = 0; i < 20000; ++i) wide += ",extra column " + std::to_string(i);
    Import header(wide + "\n");
    auto outcome = telemetry::importStudy(header.settings);
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(outcome.detail.ends_with(", \"extra column 16\", ... (20003 columns in all)")) << outcome.detail;
    EXPECT_LT(outcome.detail.size(), 1000u);

    // A time zone of 5,000 letters.
    Import zone(kGoodHeader + kGoodRow);
    // A 5000-byte zone name is quoted as its first 60 bytes, an ellipsis and its length. The
    // library's own error that follows is shortened too, since the whole detail stays under 300
    // bytes.
    zone.settings.timeZone = std::string(5000, 'Z');
    outcome = telemetry::importStudy(zone.settings);
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(outcome.detail.starts_with("unknown time zone \"" + std::string(60, 'Z') +
                                           "...\" (5000 bytes) (an "
                                           "IANA zone such as America/Edmonton is expected): ZZZ"))
        << outcome.detail;
    EXPECT_LT(outcome.detail.size(), 300u);

    // A long name cut at a character's end, never inside one.
    std::string name;
    // Forty two-byte characters and one three-byte sequence make 83 bytes. The message shows 30
    // whole characters, 60 bytes, then the ellipsis and the length, so no character is split.
    for (int i = 0; i < 40; ++i) name += "\xC3\x98";
    name += "\xEF\xBF\xBE";
    Import longName(kGoodHeader + "2020-01-01 00:00:00,-57.0,49.0," + name + "\n");
    outcome = telemetry::importStudy(longName.settings);
    EXPECT_FALSE(outcome.completed);
    std::string shown;
    for (int i = 0; i < 30; ++i) shown += "\xC3\x98";
    EXPECT_NE(outcome.detail.find("the name \"" + shown + "...\" (83 bytes) holds a control character"),
              std::string::npos)
        << outcome.detail;
}

// An export in UTF-16 or UTF-32 is refused by name, with or without a byte order mark. The lambda
// widens ASCII by putting a zero byte after each character for little endian, or before it for big
// endian.
TEST(StudyImport, NamesAnExportInUtf16AsSuch) {
    const auto utf16 = [](const std::string& ascii, bool bigEndian) {
        std::string text;
        for (char c : ascii) {
            if (bigEndian) text += '\0';
            text += c;
            if (!bigEndian) text += '\0';
        }
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        const char* encoding;
    };
    const std::string export8 = kGoodHeader + kGoodRow;
    // The UTF-32 mark is built with an explicit length of 4 so that its two zero bytes are kept,
    // which a plain string literal would end at.
    const Case cases[] = {
        {"little endian with its mark", "\xFF\xFE" + utf16(export8, false), "UTF-16"},
        {"big endian with its mark", "\xFE\xFF" + utf16(export8, true), "UTF-16"},
        {"without a mark", utf16(export8, false), "UTF-16"},
        {"UTF-32 with its mark", std::string("\xFF\xFE\0\0", 4) + "t\0\0\0", "UTF-32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Import run(c.text);
        auto outcome = telemetry::importStudy(run.settings);
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.detail, "\"" + run.settings.from.string() + "\" is " + c.encoding +
                                      " text, not UTF-8: save it again as UTF-8 (in a spreadsheet: CSV UTF-8) and "
                                      "import that");
    }
}

// A name or tag that begins with =, +, - or @ is written unchanged but warned about. A plain
// number such as -5, +1.5 or -.5, or the sign alone, is not flagged, while -2+3 and --5 are.
TEST(StudyImport, NamesASpreadsheetWouldRunAreKeptAndWarnedAbout) {
    struct Case {
        const char* name;
        bool formula;
    };
    const Case cases[] = {
        {"=cmd|' /C calc'!A0", true},
        {"@SUM(A1:A9)", true},
        {"+A1", true},
        {"-2+3", true},
        {"=1", true},
        {"@", false},
        {"-5", false},
        {"+1.5", false},
        {"-", false},
        {"Bob", false},
        {"a=b", false},
        {"-.5", false},
        {"--5", true},
    };
    std::string text = "timestamp,location-long,location-lat,individual-local-identifier,tag-local-identifier\n";
    std::string shown;
    int formulas = 0;
    int minute = 0;
    for (const Case& c : cases) {
        std::string quotedName;
        for (char ch : std::string(c.name)) quotedName += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        // Each name gets its own minute, from 00:10 on, so no row repeats another, and its tag is
        // empty.
        text += "2020-01-01 00:" + std::to_string(10 + minute++) + ":00,-57.0,49.0,\"" + quotedName + "\",\n";
        formulas += c.formula ? 1 : 0;
    }
    // A tag can raise the warning too, making seven flagged texts with the six names.
    text += "2020-01-01 01:00:00,-57.0,49.0,Bob,=HYPERLINK(\"x\")\n";
    Import run(text);
    auto outcome = telemetry::importStudy(run.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    // The warning names the first three and counts the rest: of 7 in all, formulas - 2 = 4 more.
    const std::string warning =
        std::to_string(formulas + 1) +
        " names or tags begin as a spreadsheet formula does (=, +, - or @): \"=cmd|' /C calc'!A0\", \"@SUM(A1:A9)\", "
        "\"+A1\" and " +
        std::to_string(formulas - 2) +
        " more; they are written as they are, and a spreadsheet that opens the ids file may run them as formulas";
    EXPECT_EQ(outcome.texts.warnings, std::vector<std::string>{warning});
    EXPECT_TRUE(run.file("fixture_study_import.txt").ends_with("\r\nWarning: " + warning + "\r\n"));
    // The names come back from the ids file as they were given.
    network::NameTable names = network::readNamesFile(run.folder / "fixture_study_ids.csv");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Rows come in case order, so case i's name belongs to individual i + 1.
        EXPECT_EQ(names[static_cast<std::int32_t>(i + 1)], cases[i].name);
    }
    // The ids file holds the name as raw text, neither quoted nor prefixed.
    EXPECT_NE(run.file("fixture_study_ids.csv").find("\r\n1,=cmd|' /C calc'!A0,,1,"), std::string::npos);

    // The Edmonton fixture, whose names all start with letters, raises no warning.
    Import plain(kEdmontonExport);
    EXPECT_TRUE(telemetry::importStudy(plain.settings).texts.warnings.empty());
}

// An existing ids file stops the import before anything is written and is left as it was. With
// force set, all three outputs are written and the old file is replaced.
TEST(StudyImport, NeverReplacesAnExistingOutputUnlessForced) {
    Import run(kGoodHeader + kGoodRow);
    writeFile(run.folder / "fixture_study_ids.csv", "mine");
    auto outcome = telemetry::importStudy(run.settings);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(cli::importFailureText(outcome),
              "\"" + (run.folder / "fixture_study_ids.csv").string() + "\" exists; --force replaces it");
    EXPECT_EQ(testing_support::listFolder(run.folder.path()),
              (std::vector<std::string>{"fixture.csv", "fixture_study_ids.csv"}));
    EXPECT_EQ(run.file("fixture_study_ids.csv"), "mine");

    run.settings.force = true;
    outcome = telemetry::importStudy(run.settings);
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_TRUE(run.file("fixture_study_ids.csv").starts_with("ID,name,tag,fixes,first,last\r\n"));
    EXPECT_EQ(testing_support::listFolder(run.folder.path()),
              (std::vector<std::string>{"fixture.csv", "fixture_study.csv", "fixture_study_ids.csv",
                                        "fixture_study_import.txt"}));
}

/// A Movebank export of one individual's fixes a second apart, about 34 bytes a row.
std::string longExport(int rows) {
    // Row i is second i counted from midnight on the 1st: the day is 1 + i / 86400, followed by
    // hours, minutes and seconds. With 100000 rows the last one falls on the 2nd at 03:46:39.
    std::string text = kGoodHeader;
    char line[64];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(line, sizeof line, "2020-01-%02d %02d:%02d:%02d,-57.0,49.0,a\n", 1 + i / 86400, i / 3600 % 24,
                      i / 60 % 60, i % 60);
        text += line;
    }
    return text;
}

// The progress callback runs while the export is being read. On its first call it resizes the
// export, and the import must then fail, naming the size at opening and the size now, and write
// nothing.
TEST(StudyImport, AnExportThatChangesSizeWhileReadFailsNamingIt) {
    // Another program cuts the export short, or adds to it, once the import has begun.
    struct Change {
        const char* what;
        std::uintmax_t (*size)(std::uintmax_t);
    };
    const Change changes[] = {
        {"cut short", [](std::uintmax_t size) { return size / 2; }},
        {"grown", [](std::uintmax_t size) { return size + 100; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        Import run(longExport(100000));
        const std::uintmax_t size = std::filesystem::file_size(run.settings.from);
        const std::uintmax_t changedSize = change.size(size);
        bool changed = false;
        auto outcome = telemetry::importStudy(run.settings, [&](double) {
            // std::exchange returns the old flag and sets it, so the file is resized only once.
            if (!std::exchange(changed, true)) std::filesystem::resize_file(run.settings.from, changedSize);
        });
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.detail, "\"" + run.settings.from.string() + "\" changed size while it was read: " +
                                      std::to_string(size) + " bytes when opened, " + std::to_string(changedSize) +
                                      " bytes now; import it again when no other program writes to it");
        EXPECT_EQ(testing_support::listFolder(run.folder.path()), std::vector<std::string>{"fixture.csv"});
    }
}

// The same text imported from a regular file gives the expected study. writeTime is set there so
// that it matches the default-built settings used for the pipe.
TEST(StudyImport, ReadsANamedPipeAsAFile) {
    const std::string text = longExport(30000);  // many times what a pipe holds at once
    Import file(text);
    file.settings.writeTime = true;
    ASSERT_TRUE(telemetry::importStudy(file.settings).completed);
    TempFolder folder;
    ImportSettings settings;
    settings.from = folder / "collars.csv";
    settings.out = folder / "study.csv";
    // Opening a named pipe for writing blocks until a reader opens it, so the writer thread waits
    // for the import.
    ASSERT_EQ(::mkfifo(settings.from.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(settings.from, std::ios::binary) << text; });
    auto outcome = telemetry::importStudy(settings);
    // Joined after the import, which must have read on until the writer closed its end.
    writer.join();
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    EXPECT_EQ(readFile(folder / "study.csv"), file.file("fixture_study.csv"));
}

// Each export that is not a regular file is refused by its kind. A pipe that no program writes
// into times out after firstByteSeconds, here 0.3 seconds.
TEST(StudyImport, RefusesAnExportThatIsNoFileAndTimesOutASilentPipe) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "a-folder");
    ASSERT_EQ(::mkfifo((folder / "silent.csv").c_str(), 0600), 0);
    // A socket bound to a name in the folder.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (folder / "a-socket").string();
    // sun_path must hold the path and its terminating zero byte, which the memcpy copies as well.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding creates the socket's entry in the folder.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::filesystem::path from;
        std::string message;
    };
    const std::string at = folder.path().string();
    const Case cases[] = {
        {folder / "a-folder", "cannot read \"" + at + "/a-folder\": it is a folder"},
        {"/dev/zero", "cannot read \"/dev/zero\": it is a device, not a file"},
        {folder / "a-socket", "cannot read \"" + at + "/a-socket\": it is a socket, not a file"},
        {folder / "silent.csv",
         "nothing arrived from the export \"" + at + "/silent.csv\" in 0.3 seconds; is a program writing into it?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.string());
        ImportSettings settings;
        settings.from = c.from;
        settings.out = folder / "study.csv";
        settings.firstByteSeconds = 0.3;
        const auto started = std::chrono::steady_clock::now();
        auto outcome = telemetry::importStudy(settings);
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.detail, c.message);
        // Waiting for a pipe is all an import does before it gives up.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    ::close(listener);
    // No study.csv appears for any case.
    EXPECT_EQ(testing_support::listFolder(folder.path()),
              (std::vector<std::string>{"a-folder", "a-socket", "silent.csv"}));
}

TEST(StudyImport, AStopIsHeardWhileASilentPipeIsWaitedFor) {
    TempFolder folder;
    ImportSettings settings;
    settings.from = folder / "silent.csv";
    settings.out = folder / "study.csv";
    ASSERT_EQ(::mkfifo(settings.from.c_str(), 0600), 0);
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    // The second argument, empty, gives no progress callback; the third is polled for a stop
    // request.
    auto outcome = telemetry::importStudy(settings, {}, [&stop] { return stop.stop_requested(); });
    stopper.join();
    // The outcome is a stop rather than a plain failure, and nothing has been written.
    EXPECT_TRUE(outcome.stopped) << outcome.detail;
    EXPECT_EQ(testing_support::listFolder(folder.path()), std::vector<std::string>{"silent.csv"});
}

TEST(StudyImport, ProgressReachesTheWholeOnlyWhenTheFilesAreInPlace) {
    Import run(longExport(100000));
    std::vector<std::pair<double, std::size_t>> told;  // the share, and the folder's entries then
    auto outcome = telemetry::importStudy(run.settings, [&](double share) {
        told.emplace_back(share, testing_support::listFolder(run.folder.path()).size());
    });
    ASSERT_TRUE(outcome.completed) << outcome.detail;
    ASSERT_FALSE(told.empty());
    // Pairs sort by share and then by entry count, so is_sorted means the shares never fall.
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    // The whole, 1.0, is reported once only, after the export and the three outputs are all in the
    // folder.
    EXPECT_EQ(told.back(), std::make_pair(1.0, std::size_t{4}));  // the export and the three files
    EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const auto& t) { return t.first == 1.0; }), 1);
    // Shares short of the whole are told while the files are written beside the export.
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const auto& t) { return t.first < 1.0 && t.second > 1; }));
}

TEST(StudyImport, AStopRequestIsHeardAtOnceAndLeavesOnlyTheExport) {
    // The stop is asked for once the import has gone this far: reading the export's bytes,
    // its rows, making the texts, writing the files.
    for (double at : {0.0, 0.1, 0.5, 0.85, 0.95}) {
        SCOPED_TRACE(at);
        Import run(longExport(100000));
        std::stop_source stop;
        std::vector<double> told;
        auto outcome = telemetry::importStudy(
            run.settings,
            [&](double share) {
                told.push_back(share);
                // The stop is requested from inside the callback, so the import must check the
                // predicate right after it reports.
                if (share >= at) stop.request_stop();
            },
            [&stop] { return stop.stop_requested(); });
        EXPECT_FALSE(outcome.completed);
        EXPECT_TRUE(outcome.stopped);
        EXPECT_EQ(outcome.detail, "the import was stopped");
        ASSERT_FALSE(told.empty());
        // The last report is the one that asked for the stop: at or past `at`, and short of 1.0.
        EXPECT_GE(told.back(), at);
        EXPECT_LT(told.back(), 1.0);
        // Nothing more is done, nor told, after the report that asked for the stop.
        if (told.size() > 1) {
            // The report before it was still below `at`, so nothing was reported after the
            // request.
            EXPECT_LT(told[told.size() - 2], at);
        }
        // A stop at any stage, even while the files are being written, leaves only the export.
        EXPECT_EQ(testing_support::listFolder(run.folder.path()), std::vector<std::string>{"fixture.csv"});
    }
}

}  // namespace
