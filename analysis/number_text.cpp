/*
 * Turns decimal text into rounded integers, and doubles into fixed decimal text. roundDecimalText
 * parses the text and rounds on its digits themselves. plainDecimal turns a double into
 * exponent-free text through std::to_chars in scientific form. formatProgress, formatPercentCell
 * and formatHerdPercent each round or cut that output to the width they show.
 */
#include "analysis/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kelvo::analysis {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

RoundedNumber roundDecimalText(std::string_view text, std::string_view decimalSeparator) {
    text = trimBlanks(text);
    if (text.empty()) return {NumberStatus::Empty, 0};

    std::size_t pos = 0;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') {
        negative = text[pos] == '-';
        ++pos;
    }

    // Whole part, saturated just past the 32-bit range so long digit strings cannot wrap.
    constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
    std::int64_t whole = 0;
    std::size_t digits = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        whole = std::min(kSaturated, whole * 10 + (text[pos] - '0'));
        ++pos;
        ++digits;
    }

    // Rounding to a whole number needs only the first fraction digit and whether any later one is
    // nonzero.
    int firstFraction = 0;
    bool restNonZero = false;
    // With an empty separator no fraction is read, so any separator in the text makes it
    // NotNumber.
    if (!decimalSeparator.empty() && text.substr(pos).starts_with(decimalSeparator)) {
        pos += decimalSeparator.size();
        bool first = true;
        while (pos < text.size() && isDigit(text[pos])) {
            if (first) {
                firstFraction = text[pos] - '0';
                first = false;
            } else if (text[pos] != '0') {
                restNonZero = true;
            }
            ++pos;
            ++digits;
        }
    }
    // The digit count covers both parts, so "5." and ".5" are numbers but "+", "." and "- 5" are
    // not; anything left over, inner blanks included, makes the text NotNumber.
    if (digits == 0 || pos != text.size()) return {NumberStatus::NotNumber, 0};

    // Rounding works on the magnitude, so both signs round alike: "2.5" gives 2, "3.5" gives 4,
    // "2.51" gives 3 and "-2.5" gives -2.
    bool up = firstFraction > 5 || (firstFraction == 5 && (restNonZero || whole % 2 == 1));
    std::int64_t magnitude = whole + (up ? 1 : 0);
    std::int64_t value = negative ? -magnitude : magnitude;
    // The range check comes after negating, so "-2147483648" passes while "2147483648" is
    // OutOfRange.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return {NumberStatus::OutOfRange, 0};
    }
    return {NumberStatus::Ok, static_cast<std::int32_t>(value)};
}

std::string formatProgress(double percentage) {
    // Rounded to the fifteen digits a double holds first, so 9.95 shows as 10.0 even
    // though its binary value lies just below 9.95.
    std::string text = plainDecimal(std::fabs(percentage), 15);
    std::size_t point = text.find('.');
    if (point == std::string::npos) {
        point = text.size();
        text += ".0";
    }
    // With this zero appended, text[point + 2] always exists: "7" becomes "7.00" and "9.95"
    // becomes "9.950".
    text += '0';  // a second decimal to round from
    std::string whole = text.substr(0, point);
    int tenth = text[point + 1] - '0';
    // Only the hundredths digit decides, and halves go up on the magnitude. For 99.96 the tenth
    // becomes 10, which carries through the nines of "99" to give "100.0".
    if (text[point + 2] >= '5' && ++tenth == 10) {
        tenth = 0;
        int i = static_cast<int>(whole.size()) - 1;
        while (i >= 0 && whole[static_cast<std::size_t>(i)] == '9') whole[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) {
            whole.insert(whole.begin(), '1');
        } else {
            ++whole[static_cast<std::size_t>(i)];
        }
    }
    // No minus sign is written when the rounded value is zero, so -0.04 shows as "0.0".
    std::string out = (percentage < 0 && (whole != "0" || tenth != 0)) ? "-" : "";
    return out + whole + '.' + static_cast<char>('0' + tenth);
}

std::string plainDecimal(double value, int significantDigits) {
    char buf[64];
    // Scientific form with significantDigits - 1 decimals gives exactly that many mantissa digits;
    // 0.0123 at 3 digits is "1.23e-02".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, significantDigits - 1);
    if (ec != std::errc()) return "0";
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string mantissa;
    for (char c : sci.substr(0, e)) {
        if (c != '.') mantissa += c;
    }
    int exponent = 0;
    std::string_view expText = sci.substr(e + 1);
    if (expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);

    // Only a zero value has an all-zero mantissa, and a negative zero also returns "0" without its
    // sign.
    if (mantissa.find_first_not_of('0') == std::string::npos) return "0";
    const int n = static_cast<int>(mantissa.size());
    // Traced at 3 digits: 12300 ("1.23e+04") gets two zeros padded on; 12.3 ("1.23e+01") splits
    // after two digits; 0.0123 (exponent -2) gets one zero after "0.".
    if (exponent >= n - 1) {
        out += mantissa;
        out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    } else if (exponent >= 0) {
        out += mantissa.substr(0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out += mantissa.substr(static_cast<std::size_t>(exponent + 1));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += mantissa;
    }
    // Zeros are stripped only after a point, so the padded zeros of whole numbers stay.
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

std::string formatPercentCell(float value) {
    std::string text = plainDecimal(static_cast<double>(value), 7);
    std::size_t point = text.find('.');
    // Cuts after the first decimal without rounding: 12.3456 gives "12.3", while "12.3" and "12"
    // stay as they are.
    if (point != std::string::npos && point + 2 < text.size()) text.resize(point + 2);
    return text;
}

std::string formatHerdPercent(double value) { return plainDecimal(value, 15); }

}  // namespace kelvo::analysis
