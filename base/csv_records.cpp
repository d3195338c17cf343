/*
 * Splits a CSV text into records of items without copying, advancing one position, mPos, through
 * the text. next skips blank lines, reads unquoted items up to a comma or line end and quoted ones
 * through readQuoted, then consumes the record's line end. Items are views into the text unless
 * quotes had to be undone; such items live in mUnquoted, whose strings are reused slot by slot
 * from record to record. The record's starting line and its quote faults are reset at each record.
 */
#include "base/csv_records.h"

#include <algorithm>

namespace kelvo::base {

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

}  // namespace

CsvRecords::CsvRecords(std::string_view text, CsvOptions options) : mText(text), mOptions(options) {
    // Skipping the mark keeps it out of the first item.
    if (mOptions.skipByteOrderMark && mText.starts_with("\xEF\xBB\xBF")) mPos = 3;
}

// An empty text counts as fully read, avoiding 0 / 0.
double CsvRecords::fractionRead() const {
    return mText.empty() ? 1.0 : static_cast<double>(mPos) / static_cast<double>(mText.size());
}

void CsvRecords::skipBlankLines() {
    const std::size_t size = mText.size();
    while (mPos < size) {
        const std::size_t end = skipBlanks(mPos);
        // A line holding anything other than blanks ends the skipping at its start; with
        // trimBlanks off, only empty lines are skipped.
        if (end < size && !isLineEnd(mText[end])) return;
        mPos = end;
        if (mPos == size) return;
        // CR LF counts as one line end.
        if (mText[mPos] == '\r' && mPos + 1 < size && mText[mPos + 1] == '\n') ++mPos;
        ++mPos;
        ++mLine;
    }
}

std::size_t CsvRecords::endOfItem(std::size_t from) const {
    while (from < mText.size() && mText[from] != ',' && !isLineEnd(mText[from])) ++from;
    return from;
}

std::size_t CsvRecords::skipBlanks(std::size_t from) const {
    while (from < mText.size() && isBlank(mText[from])) ++from;
    return from;
}

std::string_view CsvRecords::trimEnd(std::size_t from, std::size_t to) const {
    while (to > from && isBlank(mText[to - 1])) --to;
    return mText.substr(from, to - from);
}

void CsvRecords::noteQuoteFault(CsvQuoteFault fault, std::size_t item, std::string_view text) {
    if (fault == CsvQuoteFault::Unclosed) mUnclosedQuote = true;
    // Only a record's first fault is kept, but an unclosed quote always sets its own flag.
    if (mQuoteFault != CsvQuoteFault::None) return;
    mQuoteFault = fault;
    mQuoteFaultItem = item;
    mQuoteFaultText = text;
}

/// Reads the quoted item at mPos into `items`.
void CsvRecords::readQuoted(std::vector<std::string_view>& items, std::size_t& unquoted) {
    const std::size_t size = mText.size();
    // first is the position just past the opening quote.
    const std::size_t first = ++mPos;
    bool doubled = false;
    std::size_t last = first;
    while (true) {
        std::size_t quote = mText.find('"', mPos);
        if (!mOptions.quotesSpanLines) {
            // find_first_of gives npos when no line end follows, so min makes lineEnd the text's
            // end.
            const std::size_t lineEnd = std::min(size, mText.find_first_of("\r\n", mPos));
            if (quote > lineEnd) quote = std::string_view::npos;
            if (quote == std::string_view::npos) {
                mPos = last = lineEnd;
                noteQuoteFault(CsvQuoteFault::Unclosed, items.size() + 1, {});
                break;
            }
        }
        if (quote == std::string_view::npos) {
            mPos = last = size;
            noteQuoteFault(CsvQuoteFault::Unclosed, items.size() + 1, {});
            break;
        }
        // A doubled quote is skipped whole and the search goes on; the item must then be rebuilt.
        if (quote + 1 < size && mText[quote + 1] == '"') {
            doubled = true;
            mPos = quote + 2;
            continue;
        }
        last = quote;
        mPos = quote + 1;
        break;
    }
    // Line ends inside the item are counted by their LF, so CR LF adds one line.
    if (mOptions.quotesSpanLines) {
        for (std::size_t i = first; i < last; ++i) {
            if (mText[i] == '\n') ++mLine;
        }
    }
    // Text between the closing quote and the next comma belongs to the item.
    const std::size_t tail = skipBlanks(mPos);
    mPos = endOfItem(tail);
    if (tail != mPos) noteQuoteFault(CsvQuoteFault::TextAfter, items.size() + 1, mText.substr(tail, mPos - tail));
    // With no doubled quote and no text after the quote, the item is a plain view into the text.
    if (!doubled && tail == mPos) {
        items.push_back(mText.substr(first, last - first));
        return;
    }
    // A deque leaves existing strings in place when it grows, so views already pushed for this
    // record stay valid.
    if (unquoted == mUnquoted.size()) mUnquoted.emplace_back();
    std::string& item = mUnquoted[unquoted++];
    item.clear();
    for (std::size_t i = first; i < last; ++i) {
        item += mText[i];
        // Every quote between first and last is doubled, since a single quote would have closed
        // the item.
        if (mText[i] == '"') ++i;  // the second of a doubled quote
    }
    // For example, "ab"cd gives abcd and a TextAfter fault with the text cd.
    item.append(trimEnd(tail, mPos));
    items.emplace_back(item);
}

bool CsvRecords::next(std::vector<std::string_view>& items) {
    const std::size_t size = mText.size();
    skipBlankLines();
    if (mPos >= size) return false;
    mRecordLine = mLine;
    mUnclosedQuote = false;
    mQuoteFault = CsvQuoteFault::None;
    mQuoteFaultItem = 0;
    mQuoteFaultText = {};
    items.clear();
    std::size_t unquoted = 0;
    while (true) {
        const std::size_t start = skipBlanks(mPos);
        // A quote opens an item only at its start; a quote later in an unquoted item is kept as
        // text.
        if (start < size && mText[start] == '"') {
            mPos = start;
            readQuoted(items, unquoted);
        } else {
            const std::size_t end = endOfItem(start);
            items.push_back(trimEnd(start, end));
            mPos = end;
        }
        if (mPos < size && mText[mPos] == ',') {
            ++mPos;
            continue;
        }
        break;
    }
    // At the end of the text there is no line end to consume.
    if (mPos < size) {
        if (mText[mPos] == '\r' && mPos + 1 < size && mText[mPos + 1] == '\n') ++mPos;
        ++mPos;
        ++mLine;
    }
    return true;
}

bool CsvRecords::next(std::vector<std::string>& items) {
    if (!next(mViews)) return false;
    // The copy is needed because the views go invalid at the next call.
    items.assign(mViews.begin(), mViews.end());
    return true;
}

}  // namespace kelvo::base
