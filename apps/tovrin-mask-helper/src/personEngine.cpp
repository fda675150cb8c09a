#include "personEngine.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "files/files.h"
#include "vision/person.h"

namespace tovrin::mask {

const std::optional<std::string>& personModelFolder() {
  static const std::optional<std::string> folder = []() -> std::optional<std::string> {
    // executableDir() answers "." when /proc/self/exe cannot be read: that is the working
    // directory, not the executable's folder, so nothing is looked up there.
    const std::string exeDir = files::executableDir();
    if (exeDir.empty() || exeDir[0] != '/') return std::nullopt;
    const std::string bundle = exeDir + "/" + kResourceBundleName;
    for (const std::string& dir : {bundle, bundle + "/Resources"})
      if (files::isRegularFile(dir + "/" + vision::kSquareNetwork) &&
          files::isRegularFile(dir + "/" + vision::kLandscapeNetwork))
        return dir;
    return std::nullopt;
  }();
  return folder;
}

namespace {

// One segmenter per process: the networks load once, whether a seed or a track asks.
vision::PersonSegmenter& segmenter() {
  static vision::PersonSegmenter instance(personModelFolder());
  return instance;
}

std::mutex& segmenterLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void preparePersonSeed() {
  std::lock_guard<std::mutex> guard(segmenterLock());
  segmenter().prepareHere();
}

cv::Mat personSeedMask(const cv::Mat& frameBgr, const std::optional<PromptBox>& box) {
  std::optional<std::vector<cv::Rect>> people;
  if (box) {
    // A box reaching past the frame is cut at its edges.
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    const double x0 = unit(std::min(box->x, box->x + box->width));
    const double x1 = unit(std::max(box->x, box->x + box->width));
    const double y0 = unit(std::min(box->y, box->y + box->height));
    const double y1 = unit(std::max(box->y, box->y + box->height));
    const cv::Point tl(static_cast<int>(std::floor(x0 * frameBgr.cols)),
                       static_cast<int>(std::floor(y0 * frameBgr.rows)));
    const cv::Point br(static_cast<int>(std::ceil(x1 * frameBgr.cols)),
                       static_cast<int>(std::ceil(y1 * frameBgr.rows)));
    people = std::vector<cv::Rect>{cv::Rect(tl, br)};
  }
  std::lock_guard<std::mutex> guard(segmenterLock());
  return segmenter().segment(frameBgr, people);
}

}  // namespace tovrin::mask
