#pragma once

#include <stdexcept>
#include <string>

namespace telemetry {

/// The one exception type of an import; its text says what, where and why. Only
/// importStudy() catches it.
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void failImport(std::string detail) { throw ImportError(std::move(detail)); }

}  // namespace telemetry
