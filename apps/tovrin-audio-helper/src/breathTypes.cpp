/*
 * Provides the statistics and event handling shared by the breath stages: an interpolated
 * percentile, a health check on event durations that takes its medians from it, a JSON report of
 * that check, and the merging of nearby events. The functions keep no state and sort their own
 * copies, so the caller's data stays in order.
 */
#include "breathTypes.h"

#include <algorithm>
#include <cmath>

namespace tovrin::audio {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  // A total order: NaN after every number. std::sort with a plain < on NaN is undefined.
  std::sort(values.begin(), values.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  const double n = static_cast<double>(values.size());
  // The rank may fall between two values: 1, 2, 4, 8 with p = 0.5 gives 1.5, and so 3.
  double pos = std::min(p * (n - 1), n - 1);
  pos = std::max(pos, 0.0);
  if (std::isnan(pos)) pos = 0;
  const double lo = std::floor(pos), hi = std::ceil(pos);
  const auto ilo = static_cast<size_t>(lo), ihi = static_cast<size_t>(hi);
  // An exact rank skips the blend, where an infinite value times 0 would give NaN.
  if (ilo == ihi) return values[ilo];
  const double f = pos - lo;
  return (1 - f) * values[ilo] + f * values[ihi];
}

BreathHealth breathHealth(const std::vector<VelminEvent>& events, double analyzedSeconds) {
  BreathHealth h;
  std::vector<double> durations;
  durations.reserve(events.size());
  double total = 0;
  for (const auto& e : events) {
    durations.push_back(e.endSeconds - e.startSeconds);
    total += durations.back();
  }
  const double median = percentile(durations, 0.5);
  std::vector<double> deviations;
  deviations.reserve(durations.size());
  for (double d : durations) deviations.push_back(std::fabs(d - median));
  const double mad = percentile(deviations, 0.5);
  h.durationMedianSeconds = median;
  h.durationMadSeconds = mad;
  // The deviation is 0 when more than half the durations are equal; no outliers are counted then,
  // which avoids dividing by 0.
  if (mad > 0) {
    for (double d : durations) {
      // Only long events count, as the difference is signed. With median 0.4 and deviation 0.1,
      // the limit is about 0.92 s.
      if ((d - median) * 0.6745 / mad > 3.5) {
        ++h.outlierCount;
        h.outlierSeconds += d;
      }
    }
  }
  h.outlierShare = total > 0 ? h.outlierSeconds / total : 0;
  h.coverageShare = analyzedSeconds > 0 ? total / analyzedSeconds : 0;
  // No events means both shares are 0, so an empty result is healthy.
  h.healthy = h.outlierShare <= 0.25 && h.coverageShare <= 0.25;
  return h;
}

json::Value breathStageReport(const std::string& name, const BreathHealth& health,
                              const std::optional<BreathThresholds>& thresholds) {
  json::Value r = json::Value::object();
  r["name"] = name;
  r["durationMedianSeconds"] = health.durationMedianSeconds;
  r["durationMadSeconds"] = health.durationMadSeconds;
  r["modifiedZThreshold"] = 3.5;
  r["outlierCount"] = health.outlierCount;
  r["outlierSeconds"] = health.outlierSeconds;
  r["outlierShare"] = health.outlierShare;
  r["coverageShare"] = health.coverageShare;
  r["healthy"] = health.healthy;
  if (thresholds) {
    json::Value t = json::Value::object();
    for (const auto& [k, v] : *thresholds) t[k] = v;
    r["adaptiveThresholds"] = t;
  }
  return r;
}

std::vector<VelminEvent> mergeVelminEvents(std::vector<VelminEvent> events, double maximumGapSeconds) {
  // The merge compares only with the last output event, so it depends on ascending starts.
  std::stable_sort(events.begin(), events.end(), [](const VelminEvent& a, const VelminEvent& b) {
    if (a.startSeconds != b.startSeconds) return a.startSeconds < b.startSeconds;
    return a.endSeconds < b.endSeconds;
  });
  std::vector<VelminEvent> out;
  for (const auto& e : events) {
    // With a gap of 0.5, events 1 to 2 and 2.5 to 3 become 1 to 3.
    if (!out.empty() && e.startSeconds <= out.back().endSeconds + maximumGapSeconds) {
      // The maximum matters for nested events: 1 to 5 followed by 2 to 3 must still end at 5.
      out.back().endSeconds = std::max(out.back().endSeconds, e.endSeconds);
      out.back().scorePeak = std::max(out.back().scorePeak, e.scorePeak);
    } else {
      out.push_back(e);
    }
  }
  return out;
}

}  // namespace tovrin::audio
