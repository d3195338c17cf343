#pragma once

#include <span>
#include <string>
#include <string_view>

#include "telemetry/study_import.h"

namespace kelvo::cli {

/// An option of "import" that gives a setting a fault can lie in, with its help.
struct ImportOption {
    telemetry::ImportSetting setting;
    std::string_view flag;
    std::string_view help;
};

/// The options of "import" that give such settings.
std::span<const ImportOption> importOptions();

/// The option of any setting but ProjectedColumns, which two options give.
const ImportOption& importOption(telemetry::ImportSetting setting);

/// The fault of a failed import as the command line tells it: where the setting at fault
/// is named, it is named by its option.
std::string importFailureText(const telemetry::ImportOutcome& outcome);

}  // namespace kelvo::cli
