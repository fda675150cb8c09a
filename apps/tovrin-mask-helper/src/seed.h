#pragma once
// The seed command: a black-and-white mask PNG of one frame, white over the person or object,
// made by up to three engines and merged with an earlier seed.
#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "json/json.h"
#include "prompts.h"

namespace tovrin::mask {

struct SeedOptions {
  std::string input;                 // absolute path of the video
  double time = 0;                   // seconds, finite
  std::string output;                // absolute path of the mask PNG
  SeedPrompt prompt;
  bool person = false;
  std::optional<std::string> add;    // earlier seed mask to merge in
  std::string engine = "auto";
  std::string models;                // absolute path of the model folder
  std::optional<std::string> preview;
};

// The iterative object segmenter of newer systems. Not available on this platform; the seam
// lets tests drive the engine choice.
class ObjectSegmenter {
 public:
  virtual ~ObjectSegmenter() = default;
  virtual bool available() const = 0;
  // The object's mask (CV_8U, any size) for the box and points (fractions from the top-left);
  // nothing when the segmenter finds no object. Throws std::exception on an error, whose what()
  // is reported.
  virtual std::optional<cv::Mat> segment(const cv::Mat& frameBgr, const PromptBox& box,
                                         const std::vector<PromptPoint>& include,
                                         const std::vector<PromptPoint>& exclude) = 0;
};

struct SeedEngines {
  // Soft person mask (CV_8U, any size) of the frame; with the prompt's box, of the person in it.
  std::function<cv::Mat(const cv::Mat& frameBgr, const std::optional<PromptBox>& box)> person;
  // Called when the person engine will run (may be empty), on the thread that runs it, while
  // the frame is decoded on another: it loads meanwhile. Must not throw.
  std::function<void()> preparePerson;
  std::shared_ptr<ObjectSegmenter> object;
  // The EdgeTAM prompt decoder: 1024 x 1024 CV_8U mask of the frame.
  std::function<cv::Mat(const cv::Mat& frameBgr, const SeedPrompt&, const std::string& models)>
      edgetam;
};

// The engines of this platform: person segmentation (personEngine.h), no object segmenter,
// EdgeTAM.
SeedEngines platformSeedEngines();

// Runs the command and returns its result object (path, preview, width, height, time,
// sources and, when the object segmenter failed under "auto", appleObjectFailure).
// Throws MaskHelperError and the media layer's errors.
json::Value seedFrame(const SeedOptions& options, const SeedEngines& engines);

// The upright frame (BGR) on display at `time` seconds, the time taken on a 1/60000 s grid.
// A time outside the video, a file without a video track ("input has no video track") or an
// unreadable file fail.
cv::Mat readSeedFrame(const std::string& input, double time);

// The seed mask bytes: an 8-bit grey PNG.
std::string encodeGreyPng(const cv::Mat& grey);

}  // namespace tovrin::mask
