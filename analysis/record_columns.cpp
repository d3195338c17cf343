/*
 * Builds a RecordTable from a study held in memory as typed number columns. Every column must
 * match the id column's length, and its values are rounded to whole 32-bit numbers; the optional
 * times must be present and within written years. Individuals are then numbered from 1 in the
 * order of their first row, and each row gets its individual's number in `position`. Every failure
 * goes through base::fail with Cause::InputMalformed and names the column and the row, counted
 * from 1.
 */
#include "analysis/record_columns.h"

#include <charconv>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "analysis/number_text.h"
#include "base/error.h"
#include "base/timestamp.h"

namespace kelvo::analysis {

namespace {

// Every variant alternative is a span, so the length is its size whatever the element type.
std::size_t columnLength(const NumberColumn& column) {
    return std::visit([](const auto& values) { return values.size(); }, column);
}

// Rows are counted from 1 in messages, so index 0 is reported as row 1.
std::string rowWhere(const char* name, std::size_t row) {
    return std::string("column ") + name + ", row " + std::to_string(row + 1);
}

/// A value in the fewest digits that read back as it: 2.5, 3.0001.
std::string shortestText(double value) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    // A failed conversion gives "?" rather than throwing, since the text only goes into an error
    // message.
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

/// The value of one row of a column.
double valueAt(const NumberColumn& column, std::size_t row) {
    // Integer elements are widened to double so raw ids of any column type can be compared with
    // each other.
    return std::visit([row](const auto& values) { return static_cast<double>(values[row]); }, column);
}

/// The values of one column, rounded; fails at the first that is missing (unless
/// `missingIsZero`) or out of range.
std::vector<std::int32_t> roundedColumn(const NumberColumn& column, const char* name, bool missingIsZero = false) {
    return std::visit(
        [name, missingIsZero](const auto& values) {
            std::vector<std::int32_t> rounded(values.size());
            for (std::size_t row = 0; row < values.size(); ++row) {
                double value = static_cast<double>(values[row]);
                // With missingIsZero, which only id2 uses, a NaN becomes 0 here and so never
                // reaches the missing-value failure.
                if (std::isnan(value) && missingIsZero) value = 0;
                // NaN is tested before finiteness so that a missing value gets its own message;
                // infinities fail just below.
                if (std::isnan(value)) base::fail(base::Cause::InputMalformed, rowWhere(name, row) + " is missing");
                if (!std::isfinite(value)) {
                    base::fail(base::Cause::InputMalformed, rowWhere(name, row) + " is not a finite number");
                }
                // An exact half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; none
                // comes back when the result leaves the int32 range.
                const auto whole = roundHalfEven(value);
                if (!whole) {
                    base::fail(base::Cause::InputMalformed, rowWhere(name, row) + ": " + plainDecimal(value, 17) +
                                                                " rounds to a value outside the 32-bit integer range");
                }
                rounded[row] = *whole;
            }
            return rounded;
        },
        column);
}

}  // namespace

// All lengths are compared with the id column before any value is rounded, and an empty study
// fails only once the lengths agree.
RecordTable recordTableFromColumns(const RecordColumns& columns) {
    const std::size_t rows = columnLength(columns.id);
    const auto sameLength = [rows](std::size_t length, const char* name) {
        if (length != rows) {
            base::fail(base::Cause::InputMalformed, std::string("column ") + name + " has " + std::to_string(length) +
                                                        " rows, column id has " + std::to_string(rows));
        }
    };
    sameLength(columnLength(columns.date), "date");
    sameLength(columnLength(columns.x), "x");
    sameLength(columnLength(columns.y), "y");
    // id2 and time are optional and are only checked when present.
    if (columns.id2) sameLength(columnLength(*columns.id2), "id2");
    if (columns.time) sameLength(columns.time->size(), "time");
    if (rows == 0) base::fail(base::Cause::InputMalformed, "the study holds no record");

    RecordTable table;
    const std::vector<std::int32_t> ids = roundedColumn(columns.id, "id");
    // Without an id2 column the vector stays empty, which later gives every individual an id2 of
    // 0.
    const std::vector<std::int32_t> id2 =
        columns.id2 ? roundedColumn(*columns.id2, "id2", true) : std::vector<std::int32_t>();
    table.date = roundedColumn(columns.date, "date");
    table.x = roundedColumn(columns.x, "x");
    table.y = roundedColumn(columns.y, "y");
    if (columns.time) {
        const std::span<const std::int64_t> time = *columns.time;
        for (std::size_t row = 0; row < rows; ++row) {
            // kMissingInstant, the smallest int64, marks a missing time; it is refused before the
            // year range is tested.
            if (time[row] == kMissingInstant)
                base::fail(base::Cause::InputMalformed, rowWhere("time", row) + " is missing");
            if (!base::instantInWrittenYears(base::Instant{std::chrono::milliseconds{time[row]}})) {
                base::fail(base::Cause::InputMalformed,
                           rowWhere("time", row) + " lies outside the years 0000 to 9999 in UTC");
            }
        }
        table.time.assign(time.begin(), time.end());
        table.timed = true;
    }

    // positionOf maps a rounded id to its 1-based individual number, and firstRow[k - 1] is the
    // row where individual k first appeared.
    std::unordered_map<std::int32_t, std::int32_t> positionOf;
    std::vector<std::size_t> firstRow;  // of each individual
    table.position.resize(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        // The number offered is size + 1, so the first new id gets 1 and the second gets 2; an id
        // seen before keeps its number.
        auto [at, added] = positionOf.try_emplace(ids[row], static_cast<std::int32_t>(table.individuals.size() + 1));
        if (added) {
            // An individual's id2 comes from its first row; the id2 values of later rows are not
            // compared.
            table.individuals.push_back({ids[row], id2.empty() ? 0 : id2[row]});
            firstRow.push_back(row);
        } else if (const std::size_t first = firstRow[static_cast<std::size_t>(at->second - 1)];
                   valueAt(columns.id, first) != valueAt(columns.id, row)) {
            base::fail(base::Cause::InputMalformed,
                       rowWhere("id", row) + ": " + shortestText(valueAt(columns.id, row)) + " and " +
                           shortestText(valueAt(columns.id, first)) + " of row " + std::to_string(first + 1) +
                           " both round to " + std::to_string(ids[row]) +
                           ", which would count two animals as one; give each animal a whole-number ID");
        }
        // Every row, first or repeated, gets its individual's 1-based number.
        table.position[row] = at->second;
    }
    return table;
}

}  // namespace kelvo::analysis
