#pragma once
// Breath candidates, the interpolated percentile shared by the breath stages, the health test of a
// stage's candidates, its report object and the merge of overlapping candidates.
#include "json/json.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::audio {

// One breath candidate. Times are seconds from the start of the analysed samples.
struct VelminEvent {
  double startSeconds = 0;
  double endSeconds = 0;
  double scorePeak = 0;
};

// Sorted-copy percentile with linear interpolation between neighbouring order statistics;
// an empty list gives 0. NaN values sort last, so they never crash the sort.
double percentile(std::vector<double> values, double p);

struct BreathHealth {
  double durationMedianSeconds = 0;
  double durationMadSeconds = 0;
  int outlierCount = 0;
  double outlierSeconds = 0;
  double outlierShare = 0;
  double coverageShare = 0;
  bool healthy = true;
};

BreathHealth breathHealth(const std::vector<VelminEvent>& events, double analyzedSeconds);

using BreathThresholds = std::map<std::string, double>;

json::Value breathStageReport(const std::string& name, const BreathHealth& health,
                              const std::optional<BreathThresholds>& thresholds);

// Joins events whose start lies within `maximumGapSeconds` of the previous end; sorted by start.
std::vector<VelminEvent> mergeVelminEvents(std::vector<VelminEvent> events, double maximumGapSeconds);

// The score above which a model frame counts as breath-like.
inline constexpr double kVelminScoreThreshold = 0.064;

}  // namespace tovrin::audio
