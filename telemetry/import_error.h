#pragma once

#include <stdexcept>
#include <stop_token>
#include <string>

namespace telemetry {

/// The one exception type of an import; its text says what, where and why. Only
/// importStudy() catches it.
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An import ended because its caller asked it to stop.
class ImportStopped : public ImportError {
public:
    ImportStopped() : ImportError("the import was stopped") {}
};

[[noreturn]] inline void failImport(std::string detail) { throw ImportError(std::move(detail)); }

inline void stopIfAsked(const std::stop_token& stop) {
    if (stop.stop_requested()) throw ImportStopped();
}

}  // namespace telemetry
