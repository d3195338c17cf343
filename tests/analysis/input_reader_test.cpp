/*
 * Checks the reader that turns study text into a RecordTable: a list of individuals in order of
 * first appearance, a 1-based position per record pointing into that list, and Date, X and Y
 * columns rounded to 32-bit integers. readInputText reads a string and readInputFile reads a path,
 * and both return an InputRead holding the table and two optional errors, one per pass. The fault
 * cases fix which pass reports each fault and the exact message. Threaded reads, some with chosen
 * piece sizes, must match the one-thread read. fileLooksLikeTelemetryExport is tested on headers.
 */
#include "analysis/input_reader.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace kelvo::analysis {
namespace {

// Every expected message below begins with "in.csv", the name passed here; the texts write "." as
// their decimal point, matching the third argument.
InputRead readText(std::string_view text) { return readInputText(text, "in.csv", "."); }

TEST(InputReader, IndividualsInOrderOfFirstAppearance) {
    // The IDs run 7, 3, 7, 5, so there are three individuals, 7, 3 and 5, and the third record
    // goes back to the first of them.
    InputRead read = readText("ID,Date,ID2,X,Y\r\n7,1,1,0,0\r\n3,1,2,0,0\r\n7,1,3,0,0\r\n5,1,4,0,0\r\n");
    ASSERT_FALSE(read.firstPassError);
    ASSERT_FALSE(read.secondPassError);
    const RecordTable& t = read.table;
    ASSERT_EQ(t.individualCount(), 3u);
    EXPECT_EQ(t.individuals[0].id, 7);
    EXPECT_EQ(t.individuals[0].id2, 1);  // only the first record's ID-2 is kept
    EXPECT_EQ(t.individuals[1].id, 3);
    EXPECT_EQ(t.individuals[2].id, 5);
    EXPECT_EQ(t.individuals[2].id2, 4);
    // Positions count from 1: records one to four belong to 7, 3, 7 and 5, which gives 1, 2, 1, 3.
    EXPECT_EQ(t.position, (std::vector<std::int32_t>{1, 2, 1, 3}));
}

TEST(InputReader, FieldValues) {
    // Fields are trimmed of spaces and may be quoted, and a quoted item may hold a comma, as "a,b"
    // does. Fractions round half to even: Date "100.5" gives 100, X "2.5" gives 2, "-2.5" gives -2
    // and Y "3.5" gives 4. X "1e3" is read in exponent form as 1000, and "+7", "-0" and ".5" read
    // as 7, 0 and 0.
    InputRead read = readText(
        "ID,Date,ID2,X,Y\r\n"
        "1,20100101,5,2.5,3.5\r\n"
        "1,  77 ,x,-2.5,10.49\r\n"
        "\"2\",\"100.5\",\"a,b\",\"1e3\",-0\r\n"
        "-4,-1,,+7,.5\r\n");
    // Google Test evaluates the streamed message only when the assertion fails, that is only when
    // the optional holds an error, so what() is never called on an empty optional.
    ASSERT_FALSE(read.firstPassError) << read.firstPassError->what();
    ASSERT_FALSE(read.secondPassError) << read.secondPassError->what();
    const RecordTable& t = read.table;
    EXPECT_EQ(t.date, (std::vector<std::int32_t>{20100101, 77, 100, -1}));
    EXPECT_EQ(t.x, (std::vector<std::int32_t>{2, -2, 1000, 7}));
    EXPECT_EQ(t.y, (std::vector<std::int32_t>{4, 10, 0, 0}));
    // Individual 1 is ID 2, whose only record carries "a,b"; the "x" of record 2 belongs to ID 1,
    // whose first record already set ID-2 to 5.
    EXPECT_EQ(t.individuals[1].id2, 0);  // an ID-2 that is not a number reads as 0
    EXPECT_EQ(t.individuals[2].id, -4);
}

// Each text must give two records and two individuals whatever its line ends: CRLF, LF with no
// final line end, CR alone, LF followed by CR, and blank or whitespace-only lines before the
// header, between records and at the end.
TEST(InputReader, LineEndsAndBlankLines) {
    const char* texts[] = {
        "ID,Date,ID2,X,Y\r\n1,1,1,0,0\r\n2,1,1,0,0\r\n",
        "ID,Date,ID2,X,Y\n1,1,1,0,0\n2,1,1,0,0",
        "ID,Date,ID2,X,Y\r1,1,1,0,0\r2,1,1,0,0\r",
        "\r\n  \r\nID,Date,ID2,X,Y\r\n\r\n1,1,1,0,0\n\r2,1,1,0,0\r\n\r\n\r\n",
        "ID,Date,ID2,X,Y\r\n1,1,1,0,0\r\n2,1,1,0,0\r\n \t \r\n",
    };
    for (const char* text : texts) {
        // PrintToString shows control characters escaped, so a failure names the text that broke.
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        InputRead read = readText(text);
        ASSERT_FALSE(read.firstPassError) << read.firstPassError->what();
        EXPECT_EQ(read.table.recordCount(), 2u);
        EXPECT_EQ(read.table.individualCount(), 2u);
    }
}

TEST(InputReader, FaultsNameTheirPlace) {
    struct Case {
        const char* name;
        std::string text;
        bool firstPass;
        base::Cause cause;
        std::string detail;
    };
    const std::string h = "ID,Date,ID2,X,Y\r\n";
    // Structural faults and faults in ID, ID-2, Time and X/Y syntax belong to the first pass; Date
    // faults and X/Y values that round outside the 32-bit range belong to the second. A trailing
    // comma adds an empty sixth item. "2147483647.5" rounds to 2147483648, one past the largest
    // 32-bit value, and "1e400" overflows a double yet gets the same rounding message. Taking
    // +14:00 off 0000-01-01T00:00:00.500 lands in the year before 0000, and adding 2 hours to
    // 9999-12-31T23:00 lands in 10000.
    const Case cases[] = {
        {"empty file", "", true, base::Cause::InputMalformed, "in.csv: the file is empty, it holds no header line"},
        {"blank lines only", "\r\n\r\n", true, base::Cause::InputMalformed,
         "in.csv: the file is empty, it holds no header line"},
        {"header only", h, true, base::Cause::InputMalformed,
         "in.csv: the file holds a header line but no data record"},
        {"short header", "ID,Date,ID2,X\r\n1,1,1,0,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 1 (header): expected 5 items, found 4"},
        {"a telemetry export",
         "event-id,visible,timestamp,location-long,location-lat,individual-taxon-canonical-name,"
         "tag-local-identifier,individual-local-identifier,study-name\r\n1,true,2016-11-01 02:30:54.000,-114.1,"
         "51.2,Rangifer tarandus,T1,C1,S\r\n",
         true, base::Cause::InputMalformed,
         "in.csv, line 1 (header): expected 5 items, found 9; the header is that of a telemetry export: import it "
         "first to make a study file of it (kelvo-cli import, or File > Import telemetry... in the window)"},
        {"long record", h + "1,1,1,0,0\r\n2,1,1,0,0,9\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 3 (record 2): expected 5 items, found 6"},
        {"short record", h + "\r\n1,1,1,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 3 (record 1): expected 5 items, found 4"},
        {"trailing comma", h + "1,1,1,0,0,\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1): expected 5 items, found 6"},
        {"ID not a number", h + "abc,1,1,0,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field ID: \"abc\" is not a number"},
        {"ID empty", h + " ,1,1,0,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field ID is empty"},
        {"ID past 32 bits", h + "3000000000,1,1,0,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field ID: \"3000000000\" is outside the 32-bit integer range"},
        {"ID-2 past 32 bits", h + "1,1,-3000000000,0,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field ID-2: \"-3000000000\" is outside the 32-bit integer range"},
        {"X not a number", h + "1,1,1,12a,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field X: \"12a\" is not a number"},
        {"Y NaN", h + "1,1,1,0,NaN\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field Y: \"NaN\" is not a number"},
        {"X infinity", h + "1,1,1,-inf,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field X: \"-inf\" is not a number"},
        {"X hexadecimal", h + "1,1,1,0x10,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field X: \"0x10\" is not a number"},
        {"UTF-16", std::string("\xff\xfeI\0D\0,\0", 8), true, base::Cause::InputMalformed,
         "in.csv: the file is UTF-16 text; save it as plain 8-bit text (ASCII or UTF-8)"},
        {"open quote", h + "1,\"1,1,0,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2: a double quote opened in item 2 is not closed on this line"},
        {"text after quote", h + "1,\"1\"x,1,0,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 2: unexpected text \"x\" after the closing double quote of item 2"},
        {"Date with slashes", h + "1,2010/01/01,1,0,0\r\n", false, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field Date: \"2010/01/01\" is not a number"},
        {"Date empty", h + "1,,1,0,0\r\n", false, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field Date is empty"},
        {"Date past 32 bits", h + "1,99999999999,1,0,0\r\n", false, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field Date: \"99999999999\" is outside the 32-bit integer range"},
        {"X rounds past 32 bits", h + "1,1,1,2147483647.5,0\r\n", false, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field X: \"2147483647.5\" rounds to a value outside the 32-bit integer range"},
        {"Y past the double range", h + "1,1,1,0,1e400\r\n", false, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field Y: \"1e400\" rounds to a value outside the 32-bit integer range"},
        {"IDs that round to one", h + "1.5,1,1,0,0\r\n7,1,1,0,0\r\n\r\n2.5,1,1,0,0\r\n", true,
         base::Cause::InputMalformed,
         "in.csv, line 5 (record 3), field ID: \"2.5\" and \"1.5\" of line 2 both round to 2, which would count two "
         "animals as one; give each animal a whole-number ID"},
        {"an ID just off a whole number", h + "3,1,1,0,0\r\n3.0001,1,1,0,0\r\n", true, base::Cause::InputMalformed,
         "in.csv, line 3 (record 2), field ID: \"3.0001\" and \"3\" of line 2 both round to 3, which would count two "
         "animals as one; give each animal a whole-number ID"},
        {"an instant pushed before the year 0", "ID,Date,ID2,X,Y,Time\r\n1,1,1,0,0,0000-01-01T00:00:00.500+14:00\r\n",
         true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field Time: \"0000-01-01T00:00:00.500+14:00\" lies outside the years 0000 to "
         "9999 in UTC once its offset is taken off"},
        {"an instant pushed past the year 9999", "ID,Date,ID2,X,Y,Time\r\n1,1,1,0,0,9999-12-31T23:00:00-02:00\r\n",
         true, base::Cause::InputMalformed,
         "in.csv, line 2 (record 1), field Time: \"9999-12-31T23:00:00-02:00\" lies outside the years 0000 to "
         "9999 in UTC once its offset is taken off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputRead read = readText(c.text);
        // First-pass cases read firstPassError and the rest read secondPassError; in a first-pass
        // case the other slot is not checked.
        const std::optional<base::Error>& error = c.firstPass ? read.firstPassError : read.secondPassError;
        ASSERT_TRUE(error.has_value());
        // For a second-pass fault the test requires the first pass to report nothing at all.
        if (!c.firstPass) {
            EXPECT_FALSE(read.firstPassError);
        }
        EXPECT_EQ(error->cause(), c.cause);
        EXPECT_EQ(std::string(error->what()), c.detail);
    }
}

TEST(InputReader, FirstPassFaultsComeBeforeSecondPassFaults) {
    // Record 1 fails its Date, a second-pass fault, and record 3 fails its X, a first-pass fault;
    // firstPassError must still name record 3. Records 1 and 2 add IDs 1 and 2, and ID 3 from the
    // faulty record is not added.
    InputRead read = readText("ID,Date,ID2,X,Y\r\n1,bad,1,0,0\r\n2,1,1,0,0\r\n3,1,1,oops,0\r\n");
    ASSERT_TRUE(read.firstPassError);
    EXPECT_EQ(std::string(read.firstPassError->what()), "in.csv, line 4 (record 3), field X: \"oops\" is not a number");
    // The individuals read before the fault are kept for the individual file.
    ASSERT_EQ(read.table.individualCount(), 2u);
    EXPECT_EQ(read.table.individuals[1].id, 2);
}

TEST(InputReader, WholeIDsWrittenWithAFractionOfZeroAreOneIndividual) {
    // "2", "2.0" and "2.000" have the same value and so make one individual, unlike "3.0001"
    // beside "3" in the fault cases. The two "7.5" records agree with each other and round half to
    // even to 8.
    const InputRead read =
        readText("ID,Date,ID2,X,Y\r\n2,1,1,0,0\r\n2.0,1,1,0,0\r\n2.000,1,1,0,0\r\n7.5,1,1,0,0\r\n7.5,2,1,0,0\r\n");
    ASSERT_FALSE(read.firstPassError);
    ASSERT_EQ(read.table.individualCount(), 2u);
    EXPECT_EQ(read.table.individuals[0].id, 2);
    // A fraction that every record of the individual shares is rounded, as always.
    EXPECT_EQ(read.table.individuals[1].id, 8);
}

TEST(InputReader, TinyValuesReadAsZero) {
    // 1e-400 and -1e-999 are too small for a double and read as 0, whereas 1e400 is a second-pass
    // fault.
    InputRead read = readText("ID,Date,ID2,X,Y\r\n1,1,1,1e-400,-1e-999\r\n");
    ASSERT_FALSE(read.firstPassError);
    ASSERT_FALSE(read.secondPassError);
    EXPECT_EQ(read.table.x[0], 0);
    EXPECT_EQ(read.table.y[0], 0);
}

TEST(InputReader, ErrorTextsShowControlBytes) {
    // The explicit length keeps the NUL byte that a plain C string would stop at, and the message
    // must show it escaped after the "1".
    InputRead read = readText(std::string("ID,Date,ID2,X,Y\r\n1\0,1,1,0,0\r\n", 30));
    ASSERT_TRUE(read.firstPassError);
    EXPECT_EQ(std::string(read.firstPassError->what()),
              "in.csv, line 2 (record 1), field ID: \"1\\x00\" is not a number");
}

TEST(InputReader, FileReadInBlocksMatchesTheText) {
    // Long enough to cross the reader's block size, with CR-only line ends, so a line
    // end can fall on a block boundary.
    std::string text = "ID,Date,ID2,X,Y\r";
    // Odd i end with CR alone and even i with CRLF. IDs cycle through i % 37, so there are 37
    // individuals, and X and Y are i and -i. For i = 1 the line is "1,1,1,1,-1" followed by a CR.
    for (int i = 0; i < 500000; ++i) {
        text += std::to_string(i % 37) + "," + std::to_string(i % 11) + ",1," + std::to_string(i) + ",-" +
                std::to_string(i) + (i % 2 ? "\r" : "\r\n");
    }
    testing_support::TempFolder folder;
    testing_support::writeFile(folder / "big.csv", text);
    // The same text read from disk and from memory must give equal columns, so a record cut by a
    // block join must be neither lost nor split.
    InputRead fromFile = readInputFile(folder / "big.csv", ".");
    InputRead fromText = readInputText(text, "big.csv", ".");
    ASSERT_FALSE(fromFile.firstPassError);
    EXPECT_EQ(fromFile.table.recordCount(), 500000u);
    EXPECT_EQ(fromFile.table.x, fromText.table.x);
    EXPECT_EQ(fromFile.table.position, fromText.table.position);
    EXPECT_EQ(fromFile.table.date, fromText.table.date);
}

TEST(InputReader, PiecesReadOnThreadsGiveTheSameResultAndFaults) {
    // About 4 MB, so the text is cut into pieces; faults are placed in later pieces.
    std::string base = "\r\nID,Date,ID2,X,Y\n";
    for (int i = 0; i < 150000; ++i) {
        base += std::to_string((i * 7919) % 1009) + "," + std::to_string(i % 13) + "," + std::to_string(i) + "," +
                std::to_string(i % 5000) + ".5," + std::to_string(i % 3000) + (i % 3 ? "\r\n" : "\n");
        if (i % 40000 == 0) base += "\r\n";
    }
    // Inserts the line after the first line feed at or after the offset, so it always starts a
    // line and no record is cut.
    auto withLine = [&](std::size_t at, const std::string& line) {
        std::size_t pos = base.find('\n', at) + 1;
        return base.substr(0, pos) + line + base.substr(pos);
    };
    // The variants add a first-pass X fault, a second-pass Date fault, a Date fault followed by a
    // four-item record at the very end, a six-item record, and two late records for ID 5: 5.4,
    // which rounds onto it, and 5.0, which equals it.
    const std::string texts[] = {
        base,
        withLine(base.size() * 3 / 4, "5,1,1,x,2\r\n"),
        withLine(base.size() / 2, "5,1/1,1,1,2\r\n"),
        withLine(base.size() / 3, "5,1/1,1,1,2\r\n").append("7,1,1,1\r\n"),
        withLine(base.size() / 2, "5,1,1,1,2,3\r\n"),
        // An ID of the first piece again in a later one, with a fraction.
        withLine(base.size() * 3 / 4, "5.4,1,1,1,2\r\n"),
        withLine(base.size() * 3 / 4, "5.0,1,1,1,2\r\n"),
    };
    for (const std::string& text : texts) {
        // The one-thread read is the reference that each read on 2 and 3 threads must match field
        // for field.
        InputRead one = readInputText(text, "in.csv", ".", 1);
        for (unsigned threads : {2u, 3u}) {
            SCOPED_TRACE(threads);
            InputRead many = readInputText(text, "in.csv", ".", threads);
            ASSERT_EQ(many.firstPassError.has_value(), one.firstPassError.has_value());
            ASSERT_EQ(many.secondPassError.has_value(), one.secondPassError.has_value());
            if (one.firstPassError) {
                EXPECT_STREQ(many.firstPassError->what(), one.firstPassError->what());
            }
            if (one.secondPassError) {
                EXPECT_STREQ(many.secondPassError->what(), one.secondPassError->what());
                continue;  // the values after a second-pass fault do not matter
            }
            ASSERT_EQ(many.table.individualCount(), one.table.individualCount());
            for (std::size_t k = 0; k < one.table.individualCount(); ++k) {
                EXPECT_EQ(many.table.individuals[k].id, one.table.individuals[k].id);
                EXPECT_EQ(many.table.individuals[k].id2, one.table.individuals[k].id2);
            }
            EXPECT_EQ(many.table.position, one.table.position);
            EXPECT_EQ(many.table.date, one.table.date);
            EXPECT_EQ(many.table.x, one.table.x);
            EXPECT_EQ(many.table.y, one.table.y);
        }
    }
}

// Compares error presence and text, then individuals and positions in every case. Date, X and Y
// are compared only when no second-pass fault is expected, so positions must be complete even
// after a second-pass fault.
void expectSameRead(const InputRead& got, const InputRead& expected) {
    ASSERT_EQ(got.firstPassError.has_value(), expected.firstPassError.has_value());
    ASSERT_EQ(got.secondPassError.has_value(), expected.secondPassError.has_value());
    if (expected.firstPassError) {
        EXPECT_STREQ(got.firstPassError->what(), expected.firstPassError->what());
    }
    if (expected.secondPassError) {
        EXPECT_STREQ(got.secondPassError->what(), expected.secondPassError->what());
    }
    ASSERT_EQ(got.table.individualCount(), expected.table.individualCount());
    for (std::size_t k = 0; k < expected.table.individualCount(); ++k) {
        EXPECT_EQ(got.table.individuals[k].id, expected.table.individuals[k].id) << k;
        EXPECT_EQ(got.table.individuals[k].id2, expected.table.individuals[k].id2) << k;
    }
    EXPECT_EQ(got.table.position, expected.table.position);
    if (!expected.secondPassError) {  // the values after a second-pass fault do not matter
        EXPECT_EQ(got.table.date, expected.table.date);
        EXPECT_EQ(got.table.x, expected.table.x);
        EXPECT_EQ(got.table.y, expected.table.y);
    }
}

TEST(InputReader, SmallPiecesOnManyThreadsGiveTheSameResultAndFaults) {
    // Small texts cut into pieces of a few lines each: individuals first seen in any
    // piece, IDs outside the direct table, faults in the first, a middle and the last piece.
    std::string base = "ID,Date,ID2,X,Y\r\n";
    for (int i = 0; i < 300; ++i) {
        // Every fourth record gets one of seven IDs, -1000000 down to -1000006. The rest take (i *
        // 31) % 97, raised by 2000000000 when i is a multiple of 5. For i = 4 the ID is -1000004,
        // and for i = 5 it is 2000000058, still under the 32-bit limit.
        const int id = i % 4 == 0 ? -1000000 - i % 7 : (i * 31) % 97 + (i % 5 == 0 ? 2000000000 : 0);
        // Line ends are CRLF when i % 3 is not 0, otherwise CR for odd i and LF for even i. Each X
        // ends in .5, so it is a tie that rounds half to even.
        base += std::to_string(id) + "," + std::to_string(i % 3) + "," + std::to_string(i) + "," +
                std::to_string(i * 3) + ".5," + std::to_string(-i) +
                (i % 3   ? "\r\n"
                 : i % 2 ? "\r"
                         : "\n");
        // A blank line and a whitespace-only line follow every 50th record.
        if (i % 50 == 0) base += "\r\n  \n";
    }
    auto withLine = [&](std::size_t at, const std::string& line) {
        std::size_t pos = base.find('\n', at) + 1;
        return base.substr(0, pos) + line + base.substr(pos);
    };
    // Offset 40 sits just past the 17-byte header, so the X fault lands among the first records.
    // The other variants put a short record in the middle, a six-item record near the end, a Date
    // fault, a Date fault with a short record appended at the end, and X "1e12", which rounds
    // outside the 32-bit range and so is a second-pass fault.
    const std::string texts[] = {
        base,
        withLine(40, "5,1,1,x,2\r\n"),
        withLine(base.size() / 2, "5,1,1,1\r\n"),
        withLine(base.size() - 30, "5,1,1,1,2,3\r\n"),
        withLine(base.size() / 3, "5,1/1,1,1,2\r\n"),
        withLine(base.size() / 3, "5,1/1,1,1,2\r\n").append("7,1,1,1\r\n"),
        withLine(base.size() / 4, "5,1,1,1e12,2\r\n"),
    };
    for (const std::string& text : texts) {
        const InputRead one = readInputText(text, "in.csv", ".", 1);
        for (unsigned threads : {2u, 3u, 7u}) {
            // Each thread count, 2, 3 and 7, is tried with pieces of 1, 64 and 700 bytes against
            // the same one-thread read.
            for (std::size_t piece : {1u, 64u, 700u}) {
                SCOPED_TRACE(::testing::Message() << threads << " threads, pieces of " << piece << " bytes");
                expectSameRead(readInputText(text, "in.csv", ".", threads, piece), one);
            }
        }
    }
}

TEST(InputReader, BlocksOnThreadsKeepNewIndividualsAndFaultsInLaterBlocks) {
    // Over 20 MB, so several blocks are each cut into pieces; every block brings new
    // individuals, some outside the direct table, and the last one a fault.
    std::string text = "ID,Date,ID2,X,Y\n";
    const int records = 900000;
    for (int i = 0; i < records; ++i) {
        const int block = i / 150000;
        // block = i / 150000 gives six blocks that each bring new IDs. The sign alternates with i,
        // the size is block * 1000 + i % 173, and every ninth record adds 1 << 24. For i = 9 that
        // is -(0 + 9) + 16777216 = 16777207.
        const int id = (i % 2 ? -1 : 1) * (block * 1000 + i % 173) + (i % 9 == 0 ? 1 << 24 : 0);
        text += std::to_string(id) + "," + std::to_string(20100101 + i % 29) + "," + std::to_string(i % 24) + "," +
                std::to_string(400000 + i % 5000) + ".25," + std::to_string(5000000 - i % 7000) + ".75\n";
    }
    testing_support::TempFolder folder;
    for (bool faulty : {false, true}) {
        SCOPED_TRACE(faulty);
        std::string input = text;
        if (faulty) input.insert(input.size() - 100, "\n7,1,1,1\n");
        testing_support::writeFile(folder / "big.csv", input);
        // The reference read uses the file path as its name, so its messages match those of
        // readInputFile.
        const InputRead expected = readInputText(input, (folder / "big.csv").string(), ".", 1);
        ASSERT_EQ(expected.firstPassError.has_value(), faulty);
        for (unsigned threads : {2u, 3u}) {
            SCOPED_TRACE(threads);
            expectSameRead(readInputFile(folder / "big.csv", ".", {}, threads), expected);
        }
    }
}

// A missing path must give cause InputMissing and the system text for a missing file; a folder
// must give its own message, whose cause is not checked.
TEST(InputReader, MissingFileAndFolder) {
    testing_support::TempFolder folder;
    InputRead missing = readInputFile(folder / "none.csv", ".");
    ASSERT_TRUE(missing.firstPassError);
    EXPECT_EQ(missing.firstPassError->cause(), base::Cause::InputMissing);
    EXPECT_EQ(std::string(missing.firstPassError->what()),
              "cannot open the input file \"" + (folder / "none.csv").string() + "\": No such file or directory");
    InputRead dir = readInputFile(folder.path(), ".");
    ASSERT_TRUE(dir.firstPassError);
    EXPECT_EQ(std::string(dir.firstPassError->what()),
              "the input \"" + folder.path().string() + "\" is a folder, not a file");
}

// Only the first non-blank line decides, and names in another case or with underscores, such as
// "LOCATION_LAT", still count. A study header stays a study even when a record holds an export's
// column name. An empty file, a missing path and a folder all give false rather than an error.
TEST(InputReader, AFileIsKnownAsATelemetryExportByItsHeader) {
    struct Case {
        const char* name;
        std::string text;
        bool telemetry;
    };
    const Case cases[] = {
        {"Movebank", "event-id,timestamp,location-long,location-lat,individual-local-identifier\r\n1,2\r\n", true},
        {"five columns of another export", "id,Timestamp,Longitude,Latitude,tag\n", true},
        {"after blank lines", "\r\n  \r\n\tanimal,LOCATION_LAT,location_long\n", true},
        {"a study", "ID,Date,ID2,X,Y\r\n1,1,1,0,0\r\n", false},
        {"a study whose records name an export's column", "ID,Date,ID2,X,Y\r\ntimestamp,1,1,0,0\r\n", false},
        {"an empty file", "", false},
    };
    testing_support::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::writeFile(folder / "in.csv", c.text);
        EXPECT_EQ(fileLooksLikeTelemetryExport(folder / "in.csv"), c.telemetry);
    }
    EXPECT_FALSE(fileLooksLikeTelemetryExport(folder / "missing.csv"));
    EXPECT_FALSE(fileLooksLikeTelemetryExport(folder.path()));
}

}  // namespace
}  // namespace kelvo::analysis
