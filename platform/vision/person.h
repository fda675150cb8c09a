#pragma once
// Person segmentation: a soft mask of the people in a picture.
//
// Two engines, chosen by what is installed:
//  - the network: MediaPipe's selfie segmentation networks converted to TorchScript (a square
//    256 x 256 one and a landscape 256 x 144 one, each "image" [1,3,H,W] RGB in [0,1] ->
//    person probability [1,1,H,W]). Close-ups go through the network whole; in a wide shot,
//    where people are small, each person the detector finds (or the caller names) is cut out
//    as a square around them at the picture's own resolution and segmented on its own;
//  - the fallback, when the networks are absent: the HOG people detector finds standing people
//    and GrabCut separates each from its background inside its box, nowhere else.
// Both are deterministic: the same picture gives the same mask, byte for byte.
#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::ml {
class Model;
}

namespace tovrin::vision {

// Upright people boxes in the picture (BGR CV_8UC3), in picture pixels, in a fixed order (top
// to bottom, then left to right). Detection runs on the picture scaled evenly (its own aspect
// ratio), with its edges extended so people cut by the border are found too.
std::vector<cv::Rect> detectPeople(const cv::Mat& bgr);

// The fallback engine: GrabCut inside each box (boxes outside the picture are clipped; empty
// ones are skipped). CV_8U at the picture's size: 255 on a person, 0 elsewhere and everywhere
// outside the boxes.
cv::Mat grabCutPeople(const cv::Mat& bgr, const std::vector<cv::Rect>& boxes);

// File names of the networks inside the model folder.
inline constexpr const char* kSquareNetwork = "SelfieSegmentation.mlmodelc/model.pt";
inline constexpr const char* kLandscapeNetwork = "SelfieSegmentationLandscape.mlmodelc/model.pt";

class PersonSegmenter {
 public:
  // Uses the networks in `modelFolder` when both files are there; otherwise the fallback. The
  // networks are loaded on the first segment() call.
  explicit PersonSegmenter(std::optional<std::string> modelFolder);
  ~PersonSegmenter();
  PersonSegmenter(const PersonSegmenter&) = delete;
  PersonSegmenter& operator=(const PersonSegmenter&) = delete;

  bool usesNetwork() const { return folder_.has_value(); }

  // A soft mask of the people in `bgr` (CV_8UC3): CV_8U at its size, 255 on a person, 0
  // elsewhere, grey along the edges. `people`: boxes the caller knows the people are in (in
  // picture pixels); nothing = find them with detectPeople(). All zeros when nobody is found.
  // Throws ml::ModelError when the networks are present but cannot be loaded or run.
  cv::Mat segment(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people = {});

 private:
  cv::Mat networkMask(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people);
  void load();

  std::optional<std::string> folder_;
  std::unique_ptr<ml::Model> square_, landscape_;
};

}  // namespace tovrin::vision
