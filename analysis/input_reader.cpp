#include "analysis/input_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_map>

#include "analysis/matrix.h"
#include "analysis/memory_budget.h"
#include "analysis/number_text.h"
#include "base/timestamp.h"

namespace kelvo::analysis {

bool looksLikeTelemetryExport(std::string_view header) {
    std::string lower(header);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view name :
         {"location-long", "location-lat", "location_long", "location_lat", "longitude", "latitude", "timestamp",
          "individual-local-identifier", "tag-local-identifier"}) {
        if (lower.find(name) != std::string::npos) return true;
    }
    return false;
}

bool fileLooksLikeTelemetryExport(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string start(std::size_t{1} << 16, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    std::string_view rest = start;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (line.find_first_not_of(" \t") != std::string_view::npos) return looksLikeTelemetryExport(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

namespace {

constexpr int kFields = 5;
/// A timed study has a sixth item on every line: the fix's instant.
constexpr int kTimedFields = 6;
constexpr int kTimeField = 5;
constexpr const char* kFieldNames[kTimedFields] = {"ID", "Date", "ID-2", "X", "Y", "Time"};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isBlankLine(std::string_view line) {
    for (char c : line) {
        if (!isBlank(c)) return false;
    }
    return true;
}

enum class Parsed { Ok, Empty, NotNumber };

/// Plain decimals of up to 15 digits, the usual case, are read directly: the digits form
/// an exact integer and one division by an exact power of ten rounds correctly.
bool parseShortDecimal(std::string_view body, double& value) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = body.data();
    const char* const end = p + body.size();
    auto isDigit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    // More than 15 digits leave the loops below with a wrong value, which is not used.
    std::uint64_t digits = 0;
    for (; p < end && isDigit(*p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    std::size_t count = static_cast<std::size_t>(p - body.data());
    std::size_t fraction = 0;
    if (p < end) {
        if (*p != '.') return false;
        const char* const first = ++p;
        for (; p < end && isDigit(*p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
        if (p < end) return false;
        fraction = static_cast<std::size_t>(p - first);
        count += fraction;
    }
    if (count == 0 || count > 15) return false;
    value = static_cast<double>(digits) / kPowers[fraction];
    return true;
}

/// A Date of up to nine plain digits, the usual case, is its own value; anything else
/// goes through the general conversion.
RoundedNumber roundDateText(std::string_view text, std::string_view separator) {
    if (!text.empty() && text.size() <= 9) {
        std::int32_t value = 0;
        for (char c : text) {
            if (static_cast<unsigned char>(c - '0') >= 10) return roundDecimalText(text, separator);
            value = value * 10 + (c - '0');
        }
        return {NumberStatus::Ok, value};
    }
    return roundDecimalText(text, separator);
}

/// A decimal number with a point as separator and an optional exponent; infinity,
/// NaN and hexadecimal texts are not numbers. Values past the double range read as
/// infinite, so that their rounding fails later; values below it read as 0.
Parsed parseNumber(std::string_view text, double& value) {
    text = trimBlanks(text);
    if (text.empty()) return Parsed::Empty;
    std::string_view body = text;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) {
        return Parsed::NotNumber;
    }
    if (!parseShortDecimal(body, value)) {
        const char* begin = body.data();
        const char* end = begin + body.size();
        auto [stop, ec] = std::from_chars(begin, end, value, std::chars_format::general);
        if (stop != end) return Parsed::NotNumber;
        if (ec == std::errc::result_out_of_range) {
            std::size_t e = body.find_first_of("eE");
            bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
            value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        } else if (ec != std::errc()) {
            return Parsed::NotNumber;
        }
    }
    if (negative) value = -value;
    return Parsed::Ok;
}

/// Maps IDs to positions 1..U; small non-negative IDs, the usual case, go through a table.
class IndividualIndex {
public:
    std::int32_t find(std::int32_t id) const {
        if (id >= 0 && id < kDirect) {
            auto slot = static_cast<std::size_t>(id);
            return slot < mDirect.size() ? mDirect[slot] : 0;
        }
        auto it = mOther.find(id);
        return it == mOther.end() ? 0 : it->second;
    }
    void add(std::int32_t id, std::int32_t position) {
        if (id >= 0 && id < kDirect) {
            auto slot = static_cast<std::size_t>(id);
            if (slot >= mDirect.size()) mDirect.resize(std::max(slot + 1, mDirect.size() * 2), 0);
            mDirect[slot] = position;
        } else {
            mOther.emplace(id, position);
        }
    }
    void remove(std::int32_t id) {
        if (id >= 0 && id < kDirect) {
            auto slot = static_cast<std::size_t>(id);
            if (slot < mDirect.size()) mDirect[slot] = 0;
        } else {
            mOther.erase(id);
        }
    }

private:
    static constexpr std::int32_t kDirect = 1 << 22;
    std::vector<std::int32_t> mDirect;
    std::unordered_map<std::int32_t, std::int32_t> mOther;
};

class RecordParser {
public:
    /// `source` names the input in error texts, as it is to be shown.
    RecordParser(std::string source, std::string_view decimalSeparator)
        : mSource(std::move(source)), mSeparator(decimalSeparator) {}

    /// A parser for a piece of the input that starts on a line after the header; its
    /// records are merged into the whole by absorb().
    RecordParser pieceParser() const {
        RecordParser piece(mSource, mSeparator);
        piece.mHeaderRead = true;
        piece.mFields = mFields;
        piece.mResult.table.timed = mResult.table.timed;
        return piece;
    }

    /// Makes a piece parser ready for the next piece, keeping the room its table has.
    void clearPiece() {
        RecordTable& table = mResult.table;
        for (const Individual& individual : table.individuals) mIndex.remove(individual.id);
        table.individuals.clear();
        mIdOrigins.clear();
        table.position.clear();
        table.date.clear();
        table.x.clear();
        table.y.clear();
        table.time.clear();
        mResult.firstPassError.reset();
        mResult.secondPassError.reset();
        mLine = 0;
    }

    /// Makes room for this many records in all, so that the columns are not moved as
    /// they grow.
    void reserveRecords(std::size_t records) {
        RecordTable& table = mResult.table;
        for (std::vector<std::int32_t>* column : {&table.position, &table.date, &table.x, &table.y}) {
            if (column->capacity() >= records) continue;
            column->reserve(records);
            adviseHugePages(column->data(), column->capacity() * sizeof(std::int32_t));
        }
        if (table.timed && table.time.capacity() < records) {
            table.time.reserve(records);
            adviseHugePages(table.time.data(), table.time.capacity() * sizeof(std::int64_t));
        }
    }

    std::size_t recordCount() const { return mResult.table.recordCount(); }

    bool headerRead() const { return mHeaderRead; }
    /// The input as error texts name it.
    const std::string& source() const { return mSource; }
    /// The number of the line that follows the lines read so far.
    std::size_t nextLine() const { return mLine + 1; }
    bool faulty() const { return mResult.firstPassError || mResult.secondPassError; }
    bool stoppedReading() const { return mResult.firstPassError.has_value(); }
    /// The memory the record table may take as it grows: four columns (and the times of a
    /// timed study), room to double.
    double tableBytes() const {
        const std::size_t perRecord = 4 * sizeof(std::int32_t) + (mResult.table.timed ? sizeof(std::int64_t) : 0);
        return static_cast<double>(mResult.table.recordCount()) * static_cast<double>(perRecord) * 2;
    }

    /// Whether every individual of a piece that was seen before comes with the same ID
    /// value: a piece that does not is parsed again in order, so that the clash is
    /// reported at its first line.
    bool agreesWith(const RecordParser& piece) const {
        const RecordTable& from = piece.mResult.table;
        for (std::size_t k = 0; k < from.individualCount(); ++k) {
            const std::int32_t position = mIndex.find(from.individuals[k].id);
            if (position != 0 &&
                mIdOrigins[static_cast<std::size_t>(position - 1)].value != piece.mIdOrigins[k].value) {
                return false;
            }
        }
        return true;
    }

    /// Appends the records of a piece that follows the lines read so far, had no fault and
    /// agrees with them.
    void absorb(const RecordParser& piece) {
        RecordTable& table = mResult.table;
        const RecordTable& from = piece.mResult.table;
        std::vector<std::int32_t> global(from.individualCount() + 1, 0);
        for (std::size_t k = 0; k < from.individualCount(); ++k) {
            const Individual& individual = from.individuals[k];
            std::int32_t position = mIndex.find(individual.id);
            if (position == 0) {
                table.individuals.push_back(individual);
                position = static_cast<std::int32_t>(table.individuals.size());
                mIndex.add(individual.id, position);
                IdOrigin origin = piece.mIdOrigins[k];
                origin.line += mLine;
                mIdOrigins.push_back(std::move(origin));
            }
            global[k + 1] = position;
        }
        for (std::int32_t local : from.position) table.position.push_back(global[static_cast<std::size_t>(local)]);
        table.date.insert(table.date.end(), from.date.begin(), from.date.end());
        table.x.insert(table.x.end(), from.x.begin(), from.x.end());
        table.y.insert(table.y.end(), from.y.begin(), from.y.end());
        table.time.insert(table.time.end(), from.time.begin(), from.time.end());
        mLine += piece.mLine;
        if (table.recordCount() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            mResult.firstPassError.emplace(base::Cause::Overflow, mSource + ": more than 2147483647 records");
        }
    }

    /// Takes one line without its line end; false once a first-pass fault stops reading.
    bool line(std::string_view text) {
        ++mLine;
        if (mLine == 1 && (text.starts_with(std::string_view("\xff\xfe\0\0", 4)) ||
                           text.starts_with(std::string_view("\0\0\xfe\xff", 4)))) {
            return stop(mSource + ": the file is UTF-32 text; save it as plain 8-bit text (ASCII or UTF-8)");
        }
        if (mLine == 1 && (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff"))) {
            return stop(mSource + ": the file is UTF-16 text; save it as plain 8-bit text (ASCII or UTF-8)");
        }
        if (isBlankLine(text)) return true;
        std::array<std::string_view, kTimedFields> items;
        int count = splitItems(text, items);
        if (count < 0) return false;
        if (!mHeaderRead) {
            if (count == kTimedFields && namesTime(items[kTimeField])) {
                mFields = kTimedFields;
                mResult.table.timed = true;
                mHeaderRead = true;
                return true;
            }
            if (count != kFields) {
                std::string cause = where() + " (header): expected 5 items, found " + std::to_string(count);
                if (count == kTimedFields) {
                    cause += "; a sixth column must be named Time, not " + base::quoteText(items[kTimeField]);
                }
                if (looksLikeTelemetryExport(text)) cause += "; " + std::string(kTelemetryExportHint);
                return stop(cause);
            }
            mHeaderRead = true;
            return true;
        }
        if (mResult.table.recordCount() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            mResult.firstPassError.emplace(base::Cause::Overflow, mSource + ": more than 2147483647 records");
            return false;
        }
        if (count != mFields) {
            return stop(recordWhere() + ": expected " + std::to_string(mFields) + " items, found " +
                        std::to_string(count));
        }
        return record(items);
    }

    InputRead finish() {
        if (!mResult.firstPassError) {
            if (!mHeaderRead) {
                mResult.firstPassError.emplace(base::Cause::InputMalformed,
                                               mSource + ": the file is empty, it holds no header line");
            } else if (mResult.table.recordCount() == 0) {
                mResult.firstPassError.emplace(base::Cause::InputMalformed,
                                               mSource + ": the file holds a header line but no data record");
            }
        }
        return std::move(mResult);
    }

private:
    std::string where() const { return mSource + ", line " + std::to_string(mLine); }
    std::string recordWhere() const {
        return where() + " (record " + std::to_string(mResult.table.recordCount() + 1) + ")";
    }
    std::string fieldWhere(int field) const { return recordWhere() + ", field " + kFieldNames[field]; }

    /// Whether a header's sixth name is Time, in any letter case.
    static bool namesTime(std::string_view name) {
        if (name.size() != 4) return false;
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower == "time";
    }

    bool stop(std::string detail) {
        mResult.firstPassError.emplace(base::Cause::InputMalformed, std::move(detail));
        return false;
    }

    /// Splits a line into items; returns their number, or -1 after a quoting fault.
    int splitItems(std::string_view text, std::array<std::string_view, kTimedFields>& items) {
        int count = 0;
        std::size_t pos = 0;
        const std::size_t size = text.size();
        for (;;) {
            while (pos < size && isBlank(text[pos])) ++pos;
            std::string_view item;
            if (pos < size && text[pos] == '"') {
                std::size_t close = pos + 1;
                for (;;) {
                    close = text.find('"', close);
                    if (close == std::string_view::npos) {
                        stop(where() + ": a double quote opened in item " + std::to_string(count + 1) +
                             " is not closed on this line");
                        return -1;
                    }
                    if (close + 1 < size && text[close + 1] == '"') {
                        close += 2;  // a doubled quote stands for one quote inside the item
                        continue;
                    }
                    break;
                }
                item = text.substr(pos + 1, close - pos - 1);
                pos = close + 1;
                while (pos < size && isBlank(text[pos])) ++pos;
                if (pos < size && text[pos] != ',') {
                    stop(where() + ": unexpected text " + base::quoteText(text.substr(pos, text.find(',', pos) - pos)) +
                         " after the closing double quote of item " + std::to_string(count + 1));
                    return -1;
                }
            } else {
                const void* comma = std::memchr(text.data() + pos, ',', size - pos);
                std::size_t end =
                    comma ? static_cast<std::size_t>(static_cast<const char*>(comma) - text.data()) : size;
                item = trimBlanks(text.substr(pos, end - pos));
                pos = end;
            }
            if (count < kTimedFields) items[static_cast<std::size_t>(count)] = item;
            ++count;
            if (pos >= size) return count;
            ++pos;  // the comma
        }
    }

    /// The instant of a timed study's record, in milliseconds since 1970 UTC; false after
    /// the fault is noted.
    bool readTime(std::string_view text, std::int64_t& time) {
        if (text.empty()) return stop(fieldWhere(kTimeField) + " is empty");
        const auto instant = base::parseTimestamp(text);
        if (!instant && base::parseTimestampInAnyYear(text)) {
            return stop(fieldWhere(kTimeField) + ": " + base::quoteText(text) +
                        " lies outside the years 0000 to 9999 in UTC once its offset is taken off");
        }
        if (!instant) {
            return stop(fieldWhere(kTimeField) + ": " + base::quoteText(text) +
                        " is not an instant (such as 2016-11-01T02:30:54Z)");
        }
        time = instant->time_since_epoch().count();
        return true;
    }

    bool record(const std::array<std::string_view, kTimedFields>& items) {
        // First-pass checks, field by field in file order.
        double idValue = 0;
        switch (parseNumber(items[0], idValue)) {
            case Parsed::Empty: return stop(fieldWhere(0) + " is empty");
            case Parsed::NotNumber: return stop(fieldWhere(0) + ": " + base::quoteText(items[0]) + " is not a number");
            case Parsed::Ok: break;
        }
        auto id = roundHalfEven(idValue);
        if (!id) return stop(fieldWhere(0) + ": " + base::quoteText(items[0]) + " is outside the 32-bit integer range");

        double id2Value = 0;
        if (parseNumber(items[2], id2Value) != Parsed::Ok) id2Value = 0;  // ID-2 is informative only
        auto id2 = roundHalfEven(id2Value);
        if (!id2)
            return stop(fieldWhere(2) + ": " + base::quoteText(items[2]) + " is outside the 32-bit integer range");

        double xy[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            int field = 3 + k;
            switch (parseNumber(items[static_cast<std::size_t>(field)], xy[k])) {
                case Parsed::Empty: return stop(fieldWhere(field) + " is empty");
                case Parsed::NotNumber:
                    return stop(fieldWhere(field) + ": " + base::quoteText(items[static_cast<std::size_t>(field)]) +
                                " is not a number");
                case Parsed::Ok: break;
            }
        }

        std::int64_t time = 0;
        if (mFields == kTimedFields && !readTime(items[kTimeField], time)) return false;

        RecordTable& table = mResult.table;
        std::int32_t position = mIndex.find(*id);
        if (position == 0) {
            table.individuals.push_back({*id, *id2});
            position = static_cast<std::int32_t>(table.individuals.size());
            mIndex.add(*id, position);
            mIdOrigins.push_back({idValue, mLine, std::string(items[0])});
        } else if (const IdOrigin& origin = mIdOrigins[static_cast<std::size_t>(position - 1)];
                   origin.value != idValue) {
            // IDs are rounded to whole numbers: two animals whose IDs differ only in their
            // fractions would be counted as one.
            return stop(fieldWhere(0) + ": " + base::quoteText(items[0]) + " and " + base::quoteText(origin.text) +
                        " of line " + std::to_string(origin.line) + " both round to " + std::to_string(*id) +
                        ", which would count two animals as one; give each animal a whole-number ID");
        }

        // Second-pass conversions: made now, but only the first fault is kept, to be
        // reported after the counts.
        std::int32_t date = 0;
        std::int32_t rounded[2] = {0, 0};
        if (!mResult.secondPassError) {
            RoundedNumber d = roundDateText(items[1], mSeparator);
            if (d.status != NumberStatus::Ok) {
                const char* why = d.status == NumberStatus::Empty        ? " is empty"
                                  : d.status == NumberStatus::OutOfRange ? " is outside the 32-bit integer range"
                                                                         : " is not a number";
                std::string detail = fieldWhere(1);
                if (d.status != NumberStatus::Empty) detail += ": " + base::quoteText(items[1]);
                mResult.secondPassError.emplace(base::Cause::InputMalformed, detail + why);
            }
            date = d.value;
            for (int k = 0; k < 2 && !mResult.secondPassError; ++k) {
                auto r = roundHalfEven(xy[k]);
                if (!r) {
                    mResult.secondPassError.emplace(base::Cause::InputMalformed,
                                                    fieldWhere(3 + k) + ": " +
                                                        base::quoteText(items[static_cast<std::size_t>(3 + k)]) +
                                                        " rounds to a value outside the 32-bit integer range");
                } else {
                    rounded[k] = *r;
                }
            }
        }
        table.position.push_back(position);
        table.date.push_back(date);
        table.x.push_back(rounded[0]);
        table.y.push_back(rounded[1]);
        if (mFields == kTimedFields) table.time.push_back(time);
        return true;
    }

    std::string mSource;
    std::string mSeparator;
    std::size_t mLine = 0;
    /// Where each individual's ID was first seen: its value before rounding, line and text.
    struct IdOrigin {
        double value;
        std::size_t line;
        std::string text;
    };
    std::vector<IdOrigin> mIdOrigins;
    bool mHeaderRead = false;
    int mFields = kFields;
    IndividualIndex mIndex;
    InputRead mResult;
};

/// The place of the first CR or LF in data[from, size), or size. Eight bytes are looked at
/// a time: a byte equal to CR or LF gives a zero byte after the XOR, and zero bytes are
/// found by the usual carry test, which marks the first of them truly.
std::size_t lineEnd(const char* data, std::size_t from, std::size_t size) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    std::size_t k = from;
    for (; k + 8 <= size; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + k, 8);
        const std::uint64_t lf = word ^ (kOnes * '\n');
        const std::uint64_t cr = word ^ (kOnes * '\r');
        const std::uint64_t found = ((lf - kOnes) & ~lf & kHighs) | ((cr - kOnes) & ~cr & kHighs);
        if (found != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return k + static_cast<std::size_t>(std::countr_zero(found)) / 8;
            } else {
                break;
            }
        }
    }
    while (k < size && data[k] != '\n' && data[k] != '\r') ++k;
    return k;
}

/// Feeds the complete lines of `buffer` to the parser; a lone CR, LF or CR LF ends a
/// line. Returns how many bytes were used; at the end of the input the rest is a line.
/// With `untilHeader` it stops after the header line.
std::size_t feedLines(std::string_view buffer, bool atEnd, RecordParser& parser, bool& stopped,
                      bool untilHeader = false) {
    std::size_t start = 0;
    const std::size_t size = buffer.size();
    const char* data = buffer.data();
    while (start < size) {
        const std::size_t end = lineEnd(data, start, size);
        if (end == size) {
            if (!atEnd) return start;
            if (!parser.line(buffer.substr(start))) stopped = true;
            return size;
        }
        std::size_t next = end + 1;
        if (data[end] == '\r') {
            if (next == size && !atEnd) return start;  // a LF may follow in the next block
            if (next < size && data[next] == '\n') ++next;
        }
        if (!parser.line(buffer.substr(start, end - start))) {
            stopped = true;
            return next;
        }
        start = next;
        if (untilHeader && parser.headerRead()) return start;
    }
    return size;
}

/// How much of `buffer` is whole lines: up to the last line end that is sure to be
/// complete (a CR at the very end may still be followed by a LF).
std::size_t completeLines(std::string_view buffer, bool atEnd) {
    if (atEnd) return buffer.size();
    std::size_t end = buffer.size();
    while (end > 0) {
        char c = buffer[end - 1];
        if (c == '\n' || (c == '\r' && end < buffer.size())) return end;
        --end;
    }
    return 0;
}

/// The place just after the first line end at or after `from`.
std::size_t nextLineStart(std::string_view text, std::size_t from) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) return text.size();
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    return end + 1;
}

/// Parses whole lines. After the header, large texts are cut into pieces at line ends
/// and parsed at the same time: the first piece by `parser` itself, the others by the
/// piece parsers in `pieces` (kept by the caller, so that their tables are reused from one
/// block to the next), whose records are then merged in input order. A piece with a
/// fault is parsed again in order, so every fault is reported with its place exactly as
/// a single pass would.
void parseLines(std::string_view text, RecordParser& parser, bool& stopped, unsigned threads, std::size_t smallestPiece,
                std::vector<RecordParser>& pieces) {
    if (!parser.headerRead()) {
        text.remove_prefix(feedLines(text, true, parser, stopped, true));
        if (stopped) return;
    }
    const std::size_t count = std::min<std::size_t>(threads, text.size() / std::max<std::size_t>(smallestPiece, 1));
    if (count < 2) {
        feedLines(text, true, parser, stopped);
        return;
    }
    std::vector<std::string_view> piece;
    std::size_t begin = 0;
    for (std::size_t k = 1; k <= count && begin < text.size(); ++k) {
        std::size_t end = k == count ? text.size() : std::max(begin, nextLineStart(text, text.size() * k / count));
        if (end > begin) piece.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    while (pieces.size() + 1 < piece.size()) pieces.push_back(parser.pieceParser());
    std::vector<std::thread> workers;
    for (std::size_t k = 1; k < piece.size(); ++k) {
        workers.emplace_back([&, k] {
            RecordParser& own = pieces[k - 1];
            own.clearPiece();
            bool ignored = false;
            feedLines(piece[k], true, own, ignored);
        });
    }
    feedLines(piece[0], true, parser, stopped);
    for (auto& worker : workers) worker.join();
    for (std::size_t k = 1; k < piece.size() && !stopped; ++k) {
        if (pieces[k - 1].faulty() || !parser.agreesWith(pieces[k - 1])) {
            feedLines(piece[k], true, parser, stopped);
        } else {
            parser.absorb(pieces[k - 1]);
            stopped = parser.stoppedReading();
        }
    }
}

}  // namespace

InputRead readInputText(std::string_view text, const std::string& source, std::string_view decimalSeparator,
                        unsigned threads, std::size_t smallestPiece) {
    RecordParser parser(base::shownText(source), decimalSeparator);
    bool stopped = false;
    std::vector<RecordParser> pieces;
    parseLines(text, parser, stopped, threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads,
               smallestPiece, pieces);
    return parser.finish();
}

InputRead readInputFile(const std::filesystem::path& path, std::string_view decimalSeparator,
                        const base::StopRequested& stopRequested, unsigned threads) {
    const std::string source = path.string();
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        InputRead read;
        read.firstPassError.emplace(
            base::Cause::InputMissing,
            "cannot open the input file \"" + base::shownText(source) + "\": " + base::systemErrorText(errno));
        return read;
    }
    return readInputDescriptor(file.fd, source, decimalSeparator, stopRequested, threads);
}

InputRead readInputDescriptor(int fd, const std::string& source, std::string_view decimalSeparator,
                              const base::StopRequested& stopRequested, unsigned threads) {
    RecordParser parser(base::shownText(source), decimalSeparator);
    auto fault = [](base::Cause cause, std::string detail) {
        InputRead read;
        read.firstPassError.emplace(cause, std::move(detail));
        return read;
    };
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        return fault(base::Cause::InputMissing, "the input \"" + parser.source() + "\" is a folder, not a file");
    }

    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const double budget = memoryBudget();
    // Blocks of 8 MB, or the file's size when it is smaller (and a page at least). The one
    // buffer is kept from block to block and never cleared: only what read() wrote is used.
    const std::size_t kBlock = std::clamp<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096, 8 << 20);
    std::size_t size = kBlock;
    std::unique_ptr<char[]> buffer(new char[size]);
    adviseHugePages(buffer.get(), size);
    std::size_t filled = 0;
    bool stopped = false;
    // The bytes left to read, when the input is a file of known size; once the first block
    // has shown how long its records are, the table makes room for all of them at once.
    const off_t at = S_ISREG(info.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
    const double remaining = at >= 0 && info.st_size > at ? static_cast<double>(info.st_size - at) : 0;
    double consumed = 0;
    bool reserved = false;
    std::vector<RecordParser> pieces;
    while (!stopped) {
        if (size - filled < kBlock / 2) {  // a very long line
            const double grown = static_cast<double>(size) * 2;
            try {
                if (budget > 0 && grown > budget) throw std::bad_alloc();
                std::unique_ptr<char[]> larger(new char[size * 2]);
                std::memcpy(larger.get(), buffer.get(), filled);
                buffer = std::move(larger);
                size *= 2;
            } catch (const std::bad_alloc&) {
                return fault(base::Cause::OutOfMemory, parser.source() + ", line " + std::to_string(parser.nextLine()) +
                                                           ": the line is longer than " + std::to_string(filled) +
                                                           " bytes and does not fit into memory");
            }
        }
        ssize_t got = ::read(fd, buffer.get() + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fault(base::Cause::InputMissing,
                         "cannot read the input file \"" + parser.source() + "\": " + base::systemErrorText(errno));
        }
        filled += static_cast<std::size_t>(got);
        const bool atEnd = got == 0;
        if (!atEnd && filled < size) continue;  // fill the block first
        std::string_view text(buffer.get(), filled);
        std::size_t used = completeLines(text, atEnd);
        parseLines(text.substr(0, used), parser, stopped, threads, kSmallestPiece, pieces);
        std::memmove(buffer.get(), buffer.get() + used, filled - used);
        filled -= used;
        consumed += static_cast<double>(used);
        if (atEnd) break;
        if (!reserved && remaining > consumed && parser.recordCount() > 0) {
            reserved = true;
            const double expected = static_cast<double>(parser.recordCount()) * remaining / consumed * 1.02 + 1024;
            if (budget <= 0 || expected * 4 * sizeof(std::int32_t) < budget / 4) {
                parser.reserveRecords(static_cast<std::size_t>(expected));
            }
        }
        if (budget > 0 && parser.tableBytes() > budget) {
            return fault(base::Cause::OutOfMemory, parser.source() + ": the records read so far already need " +
                                                       gigabytes(parser.tableBytes()) +
                                                       " of memory, more than this machine's " +
                                                       gigabytes(physicalMemory()) + " can give for the whole file");
        }
        if (stopRequested && stopRequested()) return fault(base::Cause::Cancelled, std::string(base::kStoppedText));
    }
    return parser.finish();
}

}  // namespace kelvo::analysis
