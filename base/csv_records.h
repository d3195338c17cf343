#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_items.h"

namespace kelvo::base {

/// How CsvRecords reads a text; the defaults suit a CSV export of any program.
struct CsvOptions {
    /// A line end inside double quotes belongs to the item; when false, an item's quotes
    /// must close on its line, and an unclosed one ends with the line.
    bool quotesSpanLines = true;
    /// Blanks (spaces and tabs) around an item are dropped, also before its opening and
    /// after its closing quote, and a line of blanks only is a blank line.
    bool trimBlanks = false;
    bool skipByteOrderMark = true;
};

/// What is wrong with the quotes of a record.
enum class CsvQuoteFault {
    None,
    Unclosed,   ///< an opening quote is never closed (on its line, when quotes do not span lines)
    TextAfter,  ///< text stands between a closing quote and the next comma; it belongs to the item
};

/// Reads the records of a CSV text one after another. Items may be enclosed in double
/// quotes (a doubled quote inside stands for one, a comma or a line end inside belongs to
/// the item); lines may end with CR LF, LF or CR; a UTF-8 byte order mark is skipped.
class CsvRecords {
public:
    explicit CsvRecords(std::string_view text, CsvOptions options = {});

    /// The next record's items in `items`; false at the end of the text. Blank lines are
    /// skipped. An item is a view into the text, or, when it holds a doubled quote, into
    /// storage of this reader; either stays valid until the next call.
    bool next(std::vector<std::string_view>& items);
    /// The same, copied.
    bool next(std::vector<std::string>& items);
    /// The line the last record started on, counted from 1.
    std::size_t line() const { return mRecordLine; }
    std::size_t remainingBytes() const { return mText.size() - mPos; }
    /// The share of the text read so far, 0 to 1.
    double fractionRead() const;
    /// Whether the last record had an opening quote that was never closed.
    bool unclosedQuote() const { return mUnclosedQuote; }
    /// The first fault of the last record's quotes, the item it is in (counted from 1)
    /// and, for TextAfter, the text after the closing quote up to the next comma.
    CsvQuoteFault quoteFault() const { return mQuoteFault; }
    std::size_t quoteFaultItem() const { return mQuoteFaultItem; }
    std::string_view quoteFaultText() const { return mQuoteFaultText; }

private:
    bool isBlank(char c) const { return mOptions.trimBlanks && (c == ' ' || c == '\t'); }
    void skipBlankLines();
    std::size_t endOfItem(std::size_t from) const;
    std::size_t skipBlanks(std::size_t from) const;
    std::string_view trimEnd(std::size_t from, std::size_t to) const;
    void readQuoted(std::vector<std::string_view>& items, std::size_t& unquoted);
    void noteQuoteFault(CsvQuoteFault fault, std::size_t item, std::string_view text);

    std::string_view mText;
    CsvOptions mOptions;
    std::size_t mPos = 0;
    std::size_t mLine = 1;
    std::size_t mRecordLine = 0;
    bool mUnclosedQuote = false;
    CsvQuoteFault mQuoteFault = CsvQuoteFault::None;
    std::size_t mQuoteFaultItem = 0;
    std::string_view mQuoteFaultText;
    std::deque<std::string> mUnquoted;  // items whose doubled quotes were undone; never moved
    std::vector<std::string_view> mViews;
};

}  // namespace kelvo::base
