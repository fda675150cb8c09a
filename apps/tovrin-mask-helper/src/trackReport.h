#pragma once
// The figures of a finished track: flagged ranges where the decoder hesitates, the stability of
// the frame-to-frame overlap, the process's peak memory, and the result object itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace tovrin::mask {

struct FlaggedRange {
  double startSeconds = 0;
  double endSeconds = 0;
  double peakSeconds = 0;
  int64_t frames = 0;
};

// Ranges of frames whose margin lies above q3 + 3 (q3 - q1) of the frames after the first,
// joined across gaps of about a tenth of a second, largest peak first. Fewer than 9 frames give
// none. `times` must be at least as long as `margins`. NaN margins are never outliers.
std::vector<FlaggedRange> hesitantRanges(const std::vector<float>& margins,
                                         const std::vector<double>& times, double fps);

struct Stability {
  double minFrameIoU = 1;
  double p5FrameIoU = 1;
  int64_t framesBelow0_9 = 0;
  int64_t framesBelow0_8 = 0;
};
Stability stabilityOf(const std::vector<double>& frameIoU);

// The process's peak resident memory in bytes (getrusage reports KiB here); 0 when unknown.
int64_t peakRssBytes();

// Everything the result object is made of.
struct TrackReport {
  std::string path;                     // the matte movie
  std::optional<std::string> previewPath;
  std::vector<double> previewTimes;     // frame times of the sample thumbnails that were made
  std::vector<FlaggedRange> flagged;
  std::vector<double> corrections;      // frame times of applied corrections
  double sourceStartSeconds = 0;
  double featherPixels = 1.0;
  int64_t frameCount = 0;
  int width = 0, height = 0;
  double loadSeconds = 0;
  double elapsedSeconds = 0;
  int64_t peakRssBytes = 0;
  std::vector<int64_t> lostFrames;
  std::vector<double> anchorAgreement;
  Stability stability;
};

// The number of flagged ranges that get a cut-out on the preview sheet.
constexpr size_t kMaxFlaggedThumbnails = 6;

json::Value reportJson(const TrackReport& r);

}  // namespace tovrin::mask
