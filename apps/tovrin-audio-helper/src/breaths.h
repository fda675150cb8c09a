#pragma once
// The "breaths" analysis of `analyze`.
#include "json/json.h"
#include "media/asset.h"

#include <optional>

namespace tovrin::audio {

// Decodes the range into distinct 16 kHz sources, detects, conditions and gates as needed and
// returns the breath result object. Ends the process through emitError for its own failures;
// throws what the platform throws.
json::Value runBreathAnalysis(const media::Asset& asset, std::optional<double> startSeconds,
                              std::optional<double> endSeconds);

}  // namespace tovrin::audio
