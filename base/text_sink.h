#pragma once

#include <functional>
#include <string_view>

namespace kelvo::base {

/// Receives the text of a file piece by piece.
using TextSink = std::function<void(std::string_view)>;

}  // namespace kelvo::base
