#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::analysis {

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
inline std::optional<std::int32_t> roundHalfEven(double value) {
    constexpr double kTwo52 = 4503599627370496.0;  // from here on every double is whole
    if (!(value > -2147483649.0 && value < 2147483649.0)) return std::nullopt;
    // Adding and taking away 2^52 rounds to a whole number in the default rounding
    // mode, to nearest with ties to even, and costs far less than a library call.
    double rounded = value >= 0 ? (value + kTwo52) - kTwo52 : (value - kTwo52) + kTwo52;
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(rounded);
}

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

}  // namespace kelvo::analysis
