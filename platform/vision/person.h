#pragma once
// Person segmentation: a soft mask of the people in a picture.
//
// Two engines, chosen by what is installed:
//  - the networks: MediaPipe's selfie segmentation networks converted to TorchScript (a square
//    256 x 256 one and a landscape 256 x 144 one, each "image" [N,3,H,W] RGB in [0,1] ->
//    person probability [N,1,H,W]) and, when installed beside them, MediaPipe's person
//    detector (see PeopleDetector). Black bars around the picture are set aside first. The
//    people are found (the detector network; HOG without it, or when it finds nobody); each is
//    segmented on a crop around them at the picture's own resolution, keeping the mask regions
//    that reach into the middle of their box (and a companion standing beside them), and the
//    crop grows until those regions no longer touch an edge of the crop that lies inside the
//    picture, so that no mask edge is a crop's edge. A close-up's crop is the whole picture.
//    A picture where nobody is found goes through the network whole;
//  - the fallback, when the segmentation networks are absent: the HOG people detector finds
//    standing people and GrabCut separates each from its background inside its box, nowhere
//    else.
// Both are deterministic: the same picture gives the same mask, byte for byte.
#include <opencv2/core.hpp>

#include <future>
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
inline constexpr const char* kDetectorNetwork = "PersonDetector.mlmodelc/model.pt";

// A person the detector network found, in picture pixels: the head box, the box of the whole
// body (from the hips and the body's radius the network gives; it may reach past the picture
// where the person is cut by its edge) and the score (0.5 to 1).
struct PersonDetection {
  cv::Rect2d head;
  cv::Rect2d body;
  double score = 0;
};

// MediaPipe's person detector (the first stage of its pose tracker), converted to TorchScript:
// "image" [N,3,H,W] RGB in [0,1] -> boxes [N,A,12] and scores [N,A,1] over a fixed grid of
// anchors. It finds a person by their head and upper body when they are about a third of its
// 224 x 224 input tall or more, so the picture is scanned at two scales: whole (letterboxed),
// and in overlapping square tiles a third of its shorter side wide, each enlarged or reduced
// to the network's size. The tiles are relative to the picture, so the same scene gives the
// same people at any resolution.
class PeopleDetector {
 public:
  // Loads the network now. Throws ml::ModelError.
  explicit PeopleDetector(const std::string& modelPath);
  ~PeopleDetector();
  PeopleDetector(const PeopleDetector&) = delete;
  PeopleDetector& operator=(const PeopleDetector&) = delete;

  // The people in `bgr` (CV_8UC3), strongest first (ties in a fixed order). Throws
  // ml::ModelError when the network cannot run.
  std::vector<PersonDetection> detect(const cv::Mat& bgr);

  // Runs the network once on each input shape detect() uses, so that the runtime's first-run
  // preparations are done. Throws ml::ModelError.
  void warmUp();

 private:
  std::unique_ptr<ml::Model> model_;
};

// The picture inside a frame (BGR CV_8UC3) with black bars around it (letterboxed or
// pillar-boxed): the frame less its whole rows and columns at the edges that are black or
// nearly so; the whole frame when it has no bars or is dark all over.
cv::Rect pictureArea(const cv::Mat& bgr);

// The body boxes of detections clipped to a picture of `size`, in the order given.
std::vector<cv::Rect> bodyBoxes(const std::vector<PersonDetection>& people, cv::Size size);

class PersonSegmenter {
 public:
  // Uses the networks in `modelFolder` when both files are there; otherwise the fallback. The
  // networks are loaded by prepare() or on the first segment() call.
  explicit PersonSegmenter(std::optional<std::string> modelFolder);
  ~PersonSegmenter();
  PersonSegmenter(const PersonSegmenter&) = delete;
  PersonSegmenter& operator=(const PersonSegmenter&) = delete;

  bool usesNetwork() const { return folder_.has_value(); }

  // Starts loading the networks (and running each once) on a thread of its own, so that the
  // caller can read its picture meanwhile. Does nothing for the fallback or when started
  // already; a loading failure is thrown by the next segment() or findPeople().
  void prepare();
  // The same on the calling thread, for a caller that reads its picture on another thread and
  // runs the networks on this one: the runtime's worker threads and memory are then the ones
  // the first picture uses, and its first run costs no more than the next. Never throws.
  void prepareHere();
  // Whether people are found by the detector network (installed beside the segmentation
  // networks) rather than by HOG.
  bool usesDetectorNetwork() const { return detectorPath_.has_value(); }

  // The people boxes the segmenter works from when the caller names none, in picture pixels:
  // the detector network's (clipped), else HOG's (also when the network finds nobody).
  std::vector<cv::Rect> findPeople(const cv::Mat& bgr);

  // A soft mask of the people in `bgr` (CV_8UC3): CV_8U at its size, 255 on a person, 0
  // elsewhere, grey along the edges. `people`: boxes the caller knows the people are in (in
  // picture pixels); nothing = find them with detectPeople(). All zeros when nobody is found.
  // Throws ml::ModelError when the networks are present but cannot be loaded or run.
  cv::Mat segment(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people = {});

 private:
  cv::Mat networkMask(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people);
  void segmentPerson(const cv::Mat& bgr, const cv::Rect& box, cv::Mat& mask);
  void load();
  void loadNetworks();

  std::optional<std::string> folder_;
  std::optional<std::string> detectorPath_;
  std::unique_ptr<ml::Model> square_, landscape_;
  std::unique_ptr<PeopleDetector> detector_;
  std::shared_future<void> loading_;  // set by prepare(); the members above are the loader's until it is ready
};

}  // namespace tovrin::vision
