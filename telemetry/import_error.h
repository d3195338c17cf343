#pragma once

#include <string>

#include "base/error.h"
#include "base/stop.h"

namespace kelvo::telemetry {

/// The one exception type of an import; its text says what, where and why. Only
/// importStudy() catches it.
class ImportError : public base::Error {
public:
    explicit ImportError(std::string detail, base::Cause cause = base::Cause::InputMalformed)
        : base::Error(cause, std::move(detail)) {}
};

/// An import ended because its caller asked it to stop.
class ImportStopped : public ImportError {
public:
    ImportStopped() : ImportError("the import was stopped", base::Cause::Cancelled) {}
};

[[noreturn]] inline void failImport(std::string detail) { throw ImportError(std::move(detail)); }

inline void stopIfAsked(const base::StopRequested& stop) {
    if (base::stopAsked(stop)) throw ImportStopped();
}

}  // namespace kelvo::telemetry
