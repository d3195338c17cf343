#pragma once

#include <filesystem>

namespace kelvo {
namespace fs = std::filesystem;
}  // namespace kelvo
