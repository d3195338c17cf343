/*
 * Splits CSV text into records of items one record at a time, reading a view of text it does not
 * own. The constructor skips a leading UTF-8 byte order mark. next refills the caller's vector,
 * reusing its strings and trimming it to the record's count, and keeps the position, the line
 * count, the line where the record began and whether it ended inside an unclosed quote.
 * fractionRead gives progress as position over size, and csvItem goes the other way, quoting one
 * item for writing.
 */
#include "csv_records.h"

namespace telemetry {

CsvRecords::CsvRecords(std::string_view text) : mText(text) {
    if (mText.starts_with("\xEF\xBB\xBF")) mPos = 3;
}

double CsvRecords::fractionRead() const {
    // Empty text counts as wholly read, which also avoids dividing by zero.
    return mText.empty() ? 1.0 : static_cast<double>(mPos) / static_cast<double>(mText.size());
}

bool CsvRecords::next(std::vector<std::string>& items) {
    const std::size_t size = mText.size();
    // Blank lines are no records.
    while (mPos < size && (mText[mPos] == '\n' || mText[mPos] == '\r')) {
        // A CR LF pair is one line end; a lone CR or LF also ends a line.
        if (mText[mPos] == '\r' && mPos + 1 < size && mText[mPos + 1] == '\n') ++mPos;
        ++mPos;
        ++mLine;
    }
    if (mPos >= size) return false;
    mRecordLine = mLine;
    mUnclosedQuote = false;
    std::size_t count = 0;
    // Reuses strings already in the vector, keeping their capacity, and grows it only when this
    // record has more items than any before.
    const auto nextItem = [&]() -> std::string& {
        if (count == items.size()) items.emplace_back();
        std::string& item = items[count++];
        item.clear();
        return item;
    };
    while (true) {
        std::string& item = nextItem();
        if (mPos < size && mText[mPos] == '"') {
            ++mPos;
            while (true) {
                std::size_t quote = mText.find('"', mPos);
                // Without a closing quote the rest of the text joins the item and the record is
                // flagged as unclosed.
                if (quote == std::string_view::npos) {
                    item.append(mText.substr(mPos));
                    mPos = size;
                    mUnclosedQuote = true;
                    break;
                }
                std::string_view piece = mText.substr(mPos, quote - mPos);
                for (char c : piece) {
                    // A CR LF inside an item counts as one line end.
                    if (c == '\n') ++mLine;
                }
                item.append(piece);
                mPos = quote + 1;
                // Two quotes in a row inside quotes are one literal quote: "a""b" gives a"b.
                if (mPos < size && mText[mPos] == '"') {
                    item += '"';
                    ++mPos;
                    continue;
                }
                break;
            }
            // Text between the closing quote and the next comma belongs to the item.
            while (mPos < size && mText[mPos] != ',' && mText[mPos] != '\n' && mText[mPos] != '\r') {
                item += mText[mPos++];
            }
        } else {
            std::size_t end = mPos;
            while (end < size && mText[end] != ',' && mText[end] != '\n' && mText[end] != '\r') ++end;
            item.assign(mText.substr(mPos, end - mPos));
            mPos = end;
        }
        if (mPos < size && mText[mPos] == ',') {
            ++mPos;
            continue;
        }
        break;
    }
    // Consumes the record's line end, a CR LF pair as one, and counts the line.
    if (mPos < size) {
        if (mText[mPos] == '\r' && mPos + 1 < size && mText[mPos + 1] == '\n') ++mPos;
        ++mPos;
        ++mLine;
    }
    // Drops strings left over from an earlier, longer record.
    items.resize(count);
    return true;
}

std::string csvItem(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // An item is quoted when it holds a comma, quote, CR or LF, or starts or ends with a space or
    // tab; ab"c becomes "ab""c".
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (blank(text.front()) || blank(text.back())));
    if (!quoted) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace telemetry
