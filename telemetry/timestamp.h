#pragma once

#include "base/timestamp.h"

namespace kelvo::telemetry {

using base::Instant;
using base::localTimestampText;
using base::parseTimestamp;
using base::timestampText;

}  // namespace kelvo::telemetry
