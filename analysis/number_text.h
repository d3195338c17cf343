#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace analysis {

/// Outcome of reading a whole-number value from a typed or input text.
enum class NumberStatus { Ok, Empty, NotNumber, OutOfRange };

struct RoundedNumber {
    NumberStatus status = NumberStatus::NotNumber;
    std::int32_t value = 0;
};

/// Reads "[blanks][sign]digits[<sep>digits][blanks]" and rounds it to the nearest
/// 32-bit integer, an exact half to the even neighbour. The rounding is done on the
/// decimal text itself, so "2.50000000000000001" gives 3. `decimalSeparator` is the
/// locale's (usually ".").
RoundedNumber roundDecimalText(std::string_view text, std::string_view decimalSeparator);

/// Rounds a double to the nearest 32-bit integer, halves to even; nullopt when the
/// result lies outside the 32-bit range or the value is not finite.
std::optional<std::int32_t> roundHalfEven(double value);

/// The progress percentage as "##0.0": at least one digit before the point, one after,
/// rounded to the nearest tenth with halves away from zero, from the value's
/// fifteen-digit decimal text.
std::string formatProgress(double percentage);

/// A single-precision percentage cell: plain decimal text of at most seven significant
/// digits, trailing zeros dropped, then cut (not rounded) one digit after the point.
std::string formatPercentCell(float value);

/// The herd percentage: plain decimal text of at most fifteen significant digits,
/// trailing zeros and a bare point dropped.
std::string formatHerdPercent(double value);

/// Text of `value` rounded to `significantDigits` digits in plain (never exponent)
/// decimal form, without trailing zeros after the point and without a bare point.
std::string plainDecimal(double value, int significantDigits);

}  // namespace analysis
