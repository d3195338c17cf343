#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stop.h"
#include "telemetry/import_choices.h"

namespace kelvo::telemetry {

/// A fault a setting of the import can set right: the setting, and the span of the fault's
/// text that says how in the library's own words, which a front end may replace with words
/// naming its own option or control.
struct SettingHint {
    ImportSetting setting = ImportSetting::IdColumn;
    std::size_t at = 0;
    std::size_t length = 0;
};

/// The one exception type of an import; its text says what, where and why. Only
/// importStudy() catches it.
class ImportError : public base::Error {
public:
    explicit ImportError(std::string detail, base::Cause cause = base::Cause::InputMalformed,
                         std::optional<SettingHint> hint = std::nullopt)
        : base::Error(cause, std::move(detail)), mHint(hint) {}

    const std::optional<SettingHint>& hint() const { return mHint; }

private:
    std::optional<SettingHint> mHint;
};

/// An import ended because its caller asked it to stop.
class ImportStopped : public ImportError {
public:
    ImportStopped() : ImportError("the import was stopped", base::Cause::Cancelled) {}
};

[[noreturn]] inline void failImport(std::string detail) { throw ImportError(std::move(detail)); }

/// Fails with `before`, `remedy` and `after`, the remedy marked as the hint of `setting`.
[[noreturn]] inline void failSetting(ImportSetting setting, std::string before, std::string_view remedy,
                                     std::string_view after = {}) {
    const SettingHint hint{setting, before.size(), remedy.size()};
    before.append(remedy);
    before.append(after);
    throw ImportError(std::move(before), base::Cause::InputMalformed, hint);
}

/// `detail` with the hint's span replaced by `remedy`.
inline std::string withRemedy(std::string_view detail, const SettingHint& hint, std::string_view remedy) {
    std::string text(detail.substr(0, hint.at));
    text.append(remedy);
    text.append(detail.substr(std::min(detail.size(), hint.at + hint.length)));
    return text;
}

inline void stopIfAsked(const base::StopRequested& stop) {
    if (base::stopAsked(stop)) throw ImportStopped();
}

}  // namespace kelvo::telemetry
