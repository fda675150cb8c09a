#pragma once
// Pieces of the track pipeline that are worth testing on their own.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "edgetamModels.h"
#include "trackCommand.h"
#include "trackStep.h"

namespace tovrin::mask {

// What the pipeline gets its models and person masks from. trackMask() uses the model folder
// and the platform's person segmentation; benchmarks swap in runners without inference.
struct TrackDependencies {
  std::function<std::unique_ptr<EdgeTAM>(const std::string& folder, ComputeUnits units,
                                         const std::vector<std::string>& names)>
      loadModels;
  TrackStep::PersonMasker person;
};
TrackDependencies platformTrackDependencies();
json::Value trackMaskWith(const TrackOptions& options, const TrackDependencies& dependencies);

// round(x) with halves away from zero as a 64-bit integer; nothing when x is not finite or the
// result does not fit.
std::optional<int64_t> roundToInt64(double x);

// The frame indices that get a sample thumbnail: round((expected - 1) * i / (count - 1)) for
// i = 0 .. count - 1 (index 0 alone when count is 1, none when count <= 0). A huge count gives
// the same set as the smallest count that already hits every index, so it costs nothing.
std::set<int64_t> previewSampleIndices(int64_t expectedFrames, int64_t previewCount);

// Pending corrections, matched to frames in time order.
class CorrectionQueue {
 public:
  // Sorted stably by time.
  CorrectionQueue(std::vector<MaskCorrection> corrections, double fps);

  // The correction that applies to a frame at `frameTime`, if any: the first pending one when
  // frameTime >= its time - 0.5 / fps; at most one per frame.
  std::optional<MaskCorrection> due(double frameTime);

  // Drops the corrections meant for moments before the first frame (earlier than its time by
  // more than the half-frame window); they belong to no frame of the range. Returns how many.
  size_t dropBefore(double firstFrameTime);

  bool empty() const { return pending_.empty(); }
  size_t size() const { return pending_.size(); }

 private:
  std::deque<MaskCorrection> pending_;
  double window_;
};

}  // namespace tovrin::mask
