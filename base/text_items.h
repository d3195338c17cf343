#pragma once

#include <string>
#include <string_view>

namespace kelvo::base {

/// A text as one item of a CSV line: enclosed in double quotes, inner ones doubled, when
/// it holds a comma, a quote or a line end, or starts or ends with a blank; else as it is.
std::string csvItem(std::string_view text);

/// A text as XML character data or attribute value: the five special characters as
/// entities, and the control characters XML 1.0 does not allow (all below U+0020 but the
/// tab and the line feed) as blanks.
std::string xmlText(std::string_view text);

}  // namespace kelvo::base
