#pragma once

#include <string_view>

namespace kelvo::base {

/// The program's version, as its run records and --version give it.
inline constexpr std::string_view kProgramVersion = "4.0.0";

}  // namespace kelvo::base
