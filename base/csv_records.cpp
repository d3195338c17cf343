#include "base/csv_records.h"

namespace kelvo::base {

CsvRecords::CsvRecords(std::string_view text) : mText(text) {
    if (mText.starts_with("\xEF\xBB\xBF")) mPos = 3;
}

double CsvRecords::fractionRead() const {
    return mText.empty() ? 1.0 : static_cast<double>(mPos) / static_cast<double>(mText.size());
}

bool CsvRecords::next(std::vector<std::string_view>& items) {
    const std::size_t size = mText.size();
    // Blank lines are no records.
    while (mPos < size && (mText[mPos] == '\n' || mText[mPos] == '\r')) {
        if (mText[mPos] == '\r' && mPos + 1 < size && mText[mPos + 1] == '\n') ++mPos;
        ++mPos;
        ++mLine;
    }
    if (mPos >= size) return false;
    mRecordLine = mLine;
    mUnclosedQuote = false;
    items.clear();
    std::size_t unquoted = 0;
    const auto endOfItem = [&](std::size_t from) {
        while (from < size && mText[from] != ',' && mText[from] != '\n' && mText[from] != '\r') ++from;
        return from;
    };
    while (true) {
        if (mPos < size && mText[mPos] == '"') {
            const std::size_t first = ++mPos;
            bool doubled = false;
            std::size_t last = first;
            while (true) {
                std::size_t quote = mText.find('"', mPos);
                if (quote == std::string_view::npos) {
                    mPos = last = size;
                    mUnclosedQuote = true;
                    break;
                }
                if (quote + 1 < size && mText[quote + 1] == '"') {
                    doubled = true;
                    mPos = quote + 2;
                    continue;
                }
                last = quote;
                mPos = quote + 1;
                break;
            }
            for (std::size_t i = first; i < last; ++i) {
                if (mText[i] == '\n') ++mLine;
            }
            // Text between the closing quote and the next comma belongs to the item.
            const std::size_t tail = mPos;
            mPos = endOfItem(mPos);
            if (!doubled && tail == mPos) {
                items.push_back(mText.substr(first, last - first));
            } else {
                if (unquoted == mUnquoted.size()) mUnquoted.emplace_back();
                std::string& item = mUnquoted[unquoted++];
                item.clear();
                for (std::size_t i = first; i < last; ++i) {
                    item += mText[i];
                    if (mText[i] == '"') ++i;  // the second of a doubled quote
                }
                item.append(mText.substr(tail, mPos - tail));
                items.emplace_back(item);
            }
        } else {
            std::size_t end = endOfItem(mPos);
            items.push_back(mText.substr(mPos, end - mPos));
            mPos = end;
        }
        if (mPos < size && mText[mPos] == ',') {
            ++mPos;
            continue;
        }
        break;
    }
    if (mPos < size) {
        if (mText[mPos] == '\r' && mPos + 1 < size && mText[mPos + 1] == '\n') ++mPos;
        ++mPos;
        ++mLine;
    }
    return true;
}

bool CsvRecords::next(std::vector<std::string>& items) {
    if (!next(mViews)) return false;
    items.assign(mViews.begin(), mViews.end());
    return true;
}

}  // namespace kelvo::base
