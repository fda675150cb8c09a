#pragma once
// The frames command: still frames at times or at frame offsets around a seam.
#include "cli.h"
#include "media/video.h"

#include <optional>
#include <string>
#include <vector>

namespace tovrin::frame {

struct FrameRequest {
  double seconds = 0;
  std::optional<int64_t> offsetFrames;
};

// The orientation of a display transform (EXIF 1..8).
media::Orientation orientation(const media::DisplayTransform& t);

// The tile label for a delivered frame.
std::string labelFor(double actualSeconds, const FrameRequest& request, bool exact);

// "frame-%03d.png" for a 1-based request position.
std::string frameFileName(size_t position);

json::Value extractFrames(const std::string& path, const std::vector<FrameRequest>& requests, bool exact,
                          int maxWidth, const std::string& outDir);

void runFrames(const std::vector<std::string>& args);

}  // namespace tovrin::frame
