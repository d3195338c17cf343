/*
 * Tests CsvRecords, a reader pulled one record at a time with next(). After each call it reports
 * the line the record starts on and the first quote fault in it, with the item that fault hit and
 * any stray text. readAll gathers those reports into Record values, so each case compares a whole
 * read under one of three option sets.
 */
#include "base/csv_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::base {
namespace {

// faultItem counts items from 1, with 0 when there is no fault.
struct Record {
    std::size_t line;
    std::vector<std::string> items;
    CsvQuoteFault fault = CsvQuoteFault::None;
    std::size_t faultItem = 0;
    std::string faultText;
    bool operator==(const Record&) const = default;
};

// Prints records so a failed comparison shows what was read.
std::ostream& operator<<(std::ostream& out, const Record& r) {
    out << "line " << r.line << ":";
    for (const std::string& item : r.items) out << " [" << item << "]";
    return out << " fault " << static_cast<int>(r.fault) << " item " << r.faultItem << " text [" << r.faultText << "]";
}

// The item vector is refilled by each next() call, so every record takes its own copy, and the
// fault text is copied into a string.
std::vector<Record> readAll(std::string_view text, CsvOptions options) {
    CsvRecords records(text, options);
    std::vector<Record> all;
    std::vector<std::string> items;
    while (records.next(items)) {
        all.push_back({records.line(), items, records.quoteFault(), records.quoteFaultItem(),
                       std::string(records.quoteFaultText())});
    }
    return all;
}

Record plain(std::size_t line, std::vector<std::string> items) {
    return {line, std::move(items), CsvQuoteFault::None, 0, ""};
}

// Quotes may span lines, blanks are kept and a leading byte order mark is skipped.
constexpr CsvOptions kDefault{};
// Quotes end with their line and blanks around items are trimmed.
constexpr CsvOptions kLineBound{.quotesSpanLines = false, .trimBlanks = true};
// Like kLineBound, but blanks are kept and the mark stays in the first item.
constexpr CsvOptions kKeepMark{.quotesSpanLines = false, .trimBlanks = false, .skipByteOrderMark = false};

TEST(CsvRecords, ReadsRecordsUnderEachSetOfOptions) {
    using F = CsvQuoteFault;
    const struct {
        const char* name;
        std::string text;
        CsvOptions options;
        std::vector<Record> expected;
    } cases[] = {
        {"plain, every line end",
         "a,b\r\nc,d\re\n",
         kDefault,
         {plain(1, {"a", "b"}), plain(2, {"c", "d"}), plain(3, {"e"})}},
        {"blank lines skipped, counted", "\n\r\na\n\nb", kDefault, {plain(3, {"a"}), plain(5, {"b"})}},
        {"quoted comma, doubled quote", "\"x,y\",\"say \"\"hi\"\"\"\n", kDefault, {plain(1, {"x,y", "say \"hi\""})}},
        {"quote spans a line", "\"a\nb\",c\nd\n", kDefault, {plain(1, {"a\nb", "c"}), plain(3, {"d"})}},
        {"blanks kept by default", " a , \"b\" \n", kDefault, {plain(1, {" a ", " \"b\" "})}},
        {"text after a quote joins the item", "\"a\"b,c", kDefault, {{1, {"ab", "c"}, F::TextAfter, 1, "b"}}},
        {"unclosed to the end of the text", "a,\"b\nc", kDefault, {{1, {"a", "b\nc"}, F::Unclosed, 2, ""}}},
        {"mark skipped", "\xEF\xBB\xBFID,name\n", kDefault, {plain(1, {"ID", "name"})}},
        {"blanks trimmed", " a ,\t\"b c\"  , d\t\n", kLineBound, {plain(1, {"a", "b c", "d"})}},
        {"line of blanks is blank", "a\n \t \nb\n", kLineBound, {plain(1, {"a"}), plain(3, {"b"})}},
        {"quoted empty is an item", "\"\"\n", kLineBound, {plain(1, {""})}},
        {"unclosed ends with its line",
         "1,\"Am\"\"a\n2,b\n",
         kLineBound,
         {{1, {"1", "Am\"a"}, F::Unclosed, 2, ""}, plain(2, {"2", "b"})}},
        {"unclosed before CR LF", "\"a\r\nb", kLineBound, {{1, {"a"}, F::Unclosed, 1, ""}, plain(2, {"b"})}},
        {"text after a quote, to the comma",
         "1,\"Ama\"  x y ,z\n",
         kLineBound,
         {{1, {"1", "Amax y", "z"}, F::TextAfter, 2, "x y "}}},
        {"first fault kept", "\"a\"b,\"c\n", kLineBound, {{1, {"ab", "c"}, F::TextAfter, 1, "b"}}},
        {"quote inside an item is text", "a \"b\",c\n", kLineBound, {plain(1, {"a \"b\"", "c"})}},
        {"mark kept", "\xEF\xBB\xBFID\n", kKeepMark, {plain(1, {"\xEF\xBB\xBFID"})}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readAll(c.text, c.options), c.expected) << c.name;
    }
}

// After a TextAfter fault the report keeps that first fault, while unclosedQuote still tells that
// the second item's quote never closed; the text then has no more records.
TEST(CsvRecords, UnclosedQuoteStaysSetAfterAnEarlierFault) {
    CsvRecords records("\"a\"b,\"c", kLineBound);
    std::vector<std::string_view> items;
    ASSERT_TRUE(records.next(items));
    EXPECT_EQ(records.quoteFault(), CsvQuoteFault::TextAfter);
    EXPECT_TRUE(records.unclosedQuote());
    EXPECT_FALSE(records.next(items));
}

}  // namespace
}  // namespace kelvo::base
