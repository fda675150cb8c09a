/*
 * Turns the per-frame measurements of a finished track run into the figures and JSON of its
 * result. Unusually high margins are grouped into time ranges ordered worst first, and frame
 * overlaps are reduced to a minimum, a low percentile and two counts. The caller stores these in a
 * TrackReport, which is then serialized without further calculation. Nothing here keeps state
 * between calls.
 */
#include "trackReport.h"

#include <algorithm>
#include <cmath>

#include <sys/resource.h>

namespace tovrin::mask {

namespace {

// A strict weak order over floats that puts NaN last, so a model that emits NaN cannot break
// the sort.
bool lessNanLast(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

std::vector<FlaggedRange> hesitantRanges(const std::vector<float>& margins,
                                         const std::vector<double>& times, double fps) {
  std::vector<FlaggedRange> out;
  const size_t count = std::min(margins.size(), times.size());
  if (count < 9) return out;  // the seed frame is left out; fewer than 8 others say nothing
  // Index 0 is skipped, so the quartiles and the scan below both start at frame 1.
  std::vector<float> rest(margins.begin() + 1, margins.begin() + static_cast<std::ptrdiff_t>(count));
  const size_t n = rest.size();
  std::sort(rest.begin(), rest.end(), lessNanLast);
  const float q1 = rest[n / 4];
  const float q3 = rest[(3 * n) / 4];
  // With quartiles 1 and 2 the fence is 2 + 1 * 3 = 5. When all margins are equal it equals them,
  // and the strict comparison below flags nothing.
  const float fence = q3 + (q3 - q1) * 3.0f;

  // Largest index distance that still joins two flagged frames, about a tenth of a second: 3 at 30
  // fps, so up to two unflagged frames are bridged. The cap keeps the cast in range.
  int64_t gap = 1;
  if (std::isfinite(fps)) {
    const double g = std::round(fps / 10.0);
    if (g > 1) gap = g > 1e9 ? int64_t(1e9) : static_cast<int64_t>(g);
  }

  struct Range {
    size_t start, end, peak;
  };
  std::vector<Range> ranges;
  for (size_t i = 1; i < count; ++i) {
    const float v = margins[i];
    // Written negated so that a NaN margin or a NaN fence skips the frame.
    if (!(v > fence)) continue;
    if (!ranges.empty() && static_cast<int64_t>(i - ranges.back().end) <= gap) {
      Range& r = ranges.back();
      r.end = i;
      if (v > margins[r.peak]) r.peak = i;
    } else {
      ranges.push_back({i, i, i});
    }
  }
  // The strongest peak comes first because callers keep only the leading ranges for thumbnails;
  // equal peaks stay in time order.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [&](const Range& a, const Range& b) { return margins[a.peak] > margins[b.peak]; });
  // The frame count spans the whole range, bridged frames included: flagged indices 40, 42 and 45
  // give 6.
  for (const Range& r : ranges)
    out.push_back({times[r.start], times[r.end], times[r.peak], static_cast<int64_t>(r.end - r.start + 1)});
  return out;
}

Stability stabilityOf(const std::vector<double>& frameIoU) {
  Stability s;
  if (frameIoU.empty()) return s;
  std::vector<double> sorted = frameIoU;
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  s.minFrameIoU = sorted.front();
  // Of 100 values this takes the sixth smallest; with fewer than 20 it is the minimum.
  s.p5FrameIoU = sorted[sorted.size() / 20];
  for (double v : frameIoU) {
    if (v < 0.9) ++s.framesBelow0_9;
    if (v < 0.8) ++s.framesBelow0_8;
  }
  return s;
}

int64_t peakRssBytes() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // Linux reports ru_maxrss in kilobytes.
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

json::Value reportJson(const TrackReport& r) {
  json::Value flagged = json::Value::array();
  for (const FlaggedRange& f : r.flagged)
    flagged.push_back({{"startSeconds", f.startSeconds},
                       {"endSeconds", f.endSeconds},
                       {"peakSeconds", f.peakSeconds},
                       {"frames", f.frames}});
  json::Value preview = nullptr;
  if (r.previewPath) {
    json::Value flaggedTimes = json::Value::array();
    // Same limit and order as the flagged thumbnails in trackMaskWith.
    for (size_t i = 0; i < r.flagged.size() && i < kMaxFlaggedThumbnails; ++i)
      flaggedTimes.push_back(r.flagged[i].peakSeconds);
    preview = {{"path", *r.previewPath},
               {"times", r.previewTimes},
               {"flaggedTimes", std::move(flaggedTimes)}};
  }
  json::Value stability = {{"minFrameIoU", r.stability.minFrameIoU},
                           {"p5FrameIoU", r.stability.p5FrameIoU},
                           {"framesBelow0_9", r.stability.framesBelow0_9},
                           {"framesBelow0_8", r.stability.framesBelow0_8}};
  return {{"preview", std::move(preview)},
          {"flagged", std::move(flagged)},
          {"corrections", r.corrections},
          {"path", r.path},
          {"sourceStartSeconds", r.sourceStartSeconds},
          {"provider", "edgetam-coreml"},
          {"featherPixels", r.featherPixels},
          {"frameCount", r.frameCount},
          {"width", r.width},
          {"height", r.height},
          {"loadSeconds", r.loadSeconds},
          {"elapsedSeconds", r.elapsedSeconds},
          {"peakRssBytes", r.peakRssBytes},
          {"lostFrames", r.lostFrames},
          {"anchorAgreement", r.anchorAgreement},
          {"stability", std::move(stability)}};
}

}  // namespace tovrin::mask
