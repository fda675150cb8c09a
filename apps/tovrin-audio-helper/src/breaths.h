#pragma once
// The "breaths" analysis of `analyze`.
#include "json/json.h"
#include "media/asset.h"

#include <functional>
#include <memory>
#include <optional>

namespace tovrin::audio {

class VelminDetector;

// Decodes the range into distinct 16 kHz sources, detects, conditions and gates as needed and
// returns the breath result object. Ends the process through emitError for its own failures;
// throws what the platform throws.
json::Value runBreathAnalysis(const media::Asset& asset, std::optional<double> startSeconds,
                              std::optional<double> endSeconds);

// The same with the detector made by `makeDetector` (called once, after the range and track
// checks). The product passes the bundled model; tests pass stand-ins.
using VelminDetectorFactory = std::function<std::unique_ptr<VelminDetector>()>;
json::Value runBreathAnalysis(const media::Asset& asset, std::optional<double> startSeconds,
                              std::optional<double> endSeconds, const VelminDetectorFactory& makeDetector);

}  // namespace tovrin::audio
