#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_items.h"

namespace kelvo::base {

/// Reads the records of a CSV text one after another. Items may be enclosed in double
/// quotes (a doubled quote inside stands for one, a comma or a line end inside belongs to
/// the item); lines may end with CR LF, LF or CR; a UTF-8 byte order mark is skipped.
class CsvRecords {
public:
    explicit CsvRecords(std::string_view text);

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

private:
    std::string_view mText;
    std::size_t mPos = 0;
    std::size_t mLine = 1;
    std::size_t mRecordLine = 0;
    bool mUnclosedQuote = false;
    std::deque<std::string> mUnquoted;  // items whose doubled quotes were undone; never moved
    std::vector<std::string_view> mViews;
};

}  // namespace kelvo::base
