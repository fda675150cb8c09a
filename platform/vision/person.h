#pragma once
// Person segmentation: a soft mask of the people in a picture.
//
// Two engines, chosen by what is installed:
//  - the networks: MediaPipe's selfie segmentation networks converted to ONNX (a square
//    256 x 256 one and a landscape 256 x 144 one, each "image" [1,3,H,W] RGB in [0,1] ->
//    "mask", the person probability [1,1,H,W]) and, when installed beside them, Google's MoveNet MultiPose
//    pose network (see PoseDetector), the NanoDet object detector (see ObjectDetector) and
//    the BlazeFace face detector (see FaceDetector). Black bars around the picture are set
//    aside first. The people are found: the pose network's, where the object detector (when
//    it can see them at their size) takes them for a person rather than for an animal; the
//    object detector's own people the pose network missed; and a close-up's face that neither
//    saw (HOG without any of these networks); each is segmented on a crop around
//    them at the picture's own resolution, keeping the mask regions that reach into the middle
//    of their box or hold one of their key points (and a companion standing beside them), and
//    the crop grows until those regions no longer touch an edge of the crop that lies inside
//    the picture, so that no mask edge is a crop's edge. A close-up's crop is the whole
//    picture. Where nobody is found, nothing is segmented: the mask is empty;
//  - the fallback, when the segmentation networks are absent: the HOG people detector finds
//    standing people and GrabCut separates each from its background inside its box, nowhere
//    else.
// Both are deterministic: the same picture gives the same mask, byte for byte.
#include <opencv2/core.hpp>

#include <array>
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
inline constexpr const char* kSquareNetwork = "SelfieSegmentation.mlmodelc/model.onnx";
inline constexpr const char* kLandscapeNetwork = "SelfieSegmentationLandscape.mlmodelc/model.onnx";
inline constexpr const char* kPoseNetwork = "PoseDetector.mlmodelc/model.onnx";
inline constexpr const char* kObjectNetwork = "ObjectDetector.mlmodelc/model.onnx";
inline constexpr const char* kFaceNetwork = "FaceDetector.mlmodelc/model.onnx";
inline constexpr const char* kOutlineNetwork = "PersonSegmentation.mlmodelc/model.onnx";

// The key points of a person the pose network reports: nose, left and right eye, ear,
// shoulder, elbow, wrist, hip, knee, ankle (in that order, left before right).
inline constexpr int kKeyPoints = 17;

// A person the pose network found, in picture pixels: each key point's place and score (0 to
// 1), the box around the key points found, grown to hold the head, hands and feet (it may
// reach past the picture where the person is cut by its edge), and the person's score.
struct PersonPose {
  std::array<cv::Point2d, kKeyPoints> points{};
  std::array<double, kKeyPoints> scores{};
  cv::Rect2d box;
  double score = 0;
};

// Google's MoveNet MultiPose (Lightning) converted to ONNX: "image" [1,3,H,W] RGB in [0,1], H
// and W multiples of 32 -> heads [1,86,H/4,W/4] (the centre heatmap, 17 key point heatmaps,
// each key point's offset from a centre, each key point's offset within its cell), both turned
// half a turn (rows and columns in reverse order: the converted network pads as the original
// does without a copy of its input that way). It finds whole bodies whatever their facing
// (turned away, seen from behind). The picture is scanned whole at a few scales, the first
// fixed in picture pixels (384 of them to the 256 the network was made for, in tiles of one
// size on a large picture), each next one half the last, down to the picture fitting 256: a
// person of a given size in pixels is found alike in a small frame and in a large one holding
// many such frames.
class PoseDetector {
 public:
  // Loads the network now. Throws ml::ModelError.
  explicit PoseDetector(const std::string& modelPath);
  ~PoseDetector();
  PoseDetector(const PoseDetector&) = delete;
  PoseDetector& operator=(const PoseDetector&) = delete;

  // The people in `bgr` (CV_8UC3), strongest first (ties in a fixed order); a person seen in
  // several tiles once. Throws ml::ModelError when the network cannot run.
  std::vector<PersonPose> detect(const cv::Mat& bgr);

 private:
  std::unique_ptr<ml::Model> model_;
};

// An object the object detector found, in picture pixels: its box, its kind (one of the 80
// COCO classes, 0 being a person) and score (0 to 1).
struct DetectedObject {
  cv::Rect2d box;
  int kind = 0;
  double score = 0;
};

// The kinds of object that matter to finding people: a person, and the animals a person could
// be taken for (or an animal for a person).
inline constexpr int kPersonKind = 0;
bool isAnimalKind(int kind);

// NanoDet, an object detector trained on COCO's 80 classes, converted to ONNX: "image"
// [1,3,H,W] RGB in [0,1], H and W multiples of 32 -> "stride8", "stride16", "stride32"
// [1,124,H/s,W/s] (each cell's 80 class scores before the logistic function, then the
// distances of the box's left, top, right and bottom sides from the cell's corner, each as 11
// logits over 0..10 cells). It sees people the way it sees any object, whatever their facing,
// pose or light, and tells them from animals. The whole picture is seen at once, scaled to
// fit the network's size, and, on a larger picture, again at twice that scale, for people too
// small for the first pass; its lightness is evened out region by region first, so that people
// in the dark parts of a dim room are seen too.
class ObjectDetector {
 public:
  // Loads the network now. Throws ml::ModelError.
  explicit ObjectDetector(const std::string& modelPath);
  ~ObjectDetector();
  ObjectDetector(const ObjectDetector&) = delete;
  ObjectDetector& operator=(const ObjectDetector&) = delete;

  // The people and animals in `bgr` (CV_8UC3), strongest first (ties in a fixed order), one
  // detection per object and kind: an object may be both a person and an animal, each with its
  // own score. Throws ml::ModelError when the network cannot run.
  std::vector<DetectedObject> detect(const cv::Mat& bgr);
  // The finest scale (input pixels per picture pixel) at which detect() sees a picture of `size`.
  static double finestScale(cv::Size size);

 private:
  // One run over `scaled` (the picture scaled by `scale`), keeping objects at most `largest`
  // input pixels tall or wide.
  void pass(const cv::Mat& scaled, double scale, double largest, std::vector<DetectedObject>& out);
  std::unique_ptr<ml::Model> model_;
};

// A face the face detector found, in picture pixels, and its score (0 to 1).
struct DetectedFace {
  cv::Rect2d box;
  double score = 0;
};

// MediaPipe's BlazeFace for close pictures converted to ONNX: "image" [1,3,128,128] RGB in
// [0,1] -> "scores16" [1,2,16,16], "boxes16" [1,32,16,16], "scores8" [1,6,8,8], "boxes8"
// [1,96,8,8] (for each anchor, two a cell of 8 input pixels and six a cell of 16, its score
// before the logistic function and the face's centre relative to the anchor's, width and
// height, in input pixels, then six key points). It sees the whole picture at once, set in a
// square: the faces it finds are those of a close-up, at least a tenth of the picture across.
class FaceDetector {
 public:
  // Loads the network now. Throws ml::ModelError.
  explicit FaceDetector(const std::string& modelPath);
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  // The faces in `bgr` (CV_8UC3) scoring at least `minScore`, strongest first, one detection
  // per face. Throws ml::ModelError when the network cannot run.
  std::vector<DetectedFace> detect(const cv::Mat& bgr, double minScore);

 private:
  std::unique_ptr<ml::Model> model_;
};

// The picture inside a frame (BGR CV_8UC3) with black bars around it (letterboxed or
// pillar-boxed): the frame less its whole rows and columns at the edges that are black or
// nearly so; the whole frame when it has no bars or is dark all over.
cv::Rect pictureArea(const cv::Mat& bgr);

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
  // Whether people are found by the pose network (installed beside the segmentation
  // networks) rather than by HOG.
  bool usesPoseNetwork() const { return posePath_.has_value(); }

  // The people boxes the segmenter works from when the caller names none, in picture pixels:
  // the networks' (clipped), else HOG's.
  std::vector<cv::Rect> findPeople(const cv::Mat& bgr);

  // A soft mask of the people in `bgr` (CV_8UC3): CV_8U at its size, 255 on a person, 0
  // elsewhere, grey along the edges. `people`: boxes the caller knows the people are in (in
  // picture pixels); nothing = find them (findPeople()). All zeros when nobody is found: no
  // part of the picture is segmented where nobody was found or named.
  // Throws ml::ModelError when the networks are present but cannot be loaded or run.
  cv::Mat segment(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people = {});

 private:
  cv::Mat networkMask(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people);
  // A person to segment: their box, the key points that anchor their regions and, when the
  // pose network found them, their pose.
  struct Found {
    cv::Rect box;
    std::vector<cv::Point> anchors;
    std::optional<PersonPose> pose;
    // The object detector itself takes them for a person, clearly more than for an animal (or
    // for someone standing beside such a person).
    bool sure = false;
  };
  // `detected`, when given, gets the object detector's people (see kWeakPerson), the places it
  // takes for a person at all, in picture pixels; it is left unset where the detector did not run.
  // `seen`, when given, gets the detector's people and animals that find() weighs. `given`: the
  // detector's objects in `bgr` where the caller has run it already.
  std::vector<Found> find(const cv::Mat& bgr, std::optional<std::vector<cv::Rect>>* detected = nullptr,
                          std::vector<DetectedObject>* seen = nullptr,
                          const std::vector<DetectedObject>* given = nullptr);
  // The mask of the people `found` in `bgr`, each segmented and laid in turn; `detected`: the
  // detector's people, where it looked (see find()).
  cv::Mat peopleMask(const cv::Mat& bgr, std::vector<Found> found, const std::optional<std::vector<cv::Rect>>& detected);
  // What a person's mask that ran into its crop's edges carries on past them, on `crop`: not
  // the person's own (it may reach over the people beside them), so laid only after everyone's
  // own mask, and only for a person laid themselves.
  struct Carried {
    cv::Mat mask;
    cv::Rect crop;
  };
  // The person's mask (soft, CV_8U) on the crop around them, `crop` in picture pixels; empty
  // when the network finds nobody there.
  void segmentPerson(const cv::Mat& bgr, const Found& person, cv::Mat& found, cv::Rect& crop, Carried& carried);
  // The same from the selfie networks alone.
  void selfiePerson(const cv::Mat& bgr, const Found& person, cv::Mat& found, cv::Rect& crop, Carried& carried);
  // Adds to a person's mask (on `crop`, grown to hold it) what the single-person network marks
  // of them around their box; `alone`: the mask is empty, the outline is all there is of them
  // (and is taken for a person down to kOutlineAloneHeight tall).
  void addOutline(const cv::Mat& bgr, const cv::Rect& box, cv::Mat& found, cv::Rect& crop, bool alone);
  static void addLimbs(const cv::Mat& bgr, const PersonPose& pose, const cv::Rect& crop, cv::Mat& soft);
  void load();
  void loadNetworks();

  std::optional<std::string> folder_;
  std::optional<std::string> posePath_;
  std::unique_ptr<ml::Model> square_, landscape_;
  std::unique_ptr<PoseDetector> poses_;
  std::optional<std::string> objectPath_;
  std::unique_ptr<ObjectDetector> objects_;
  std::optional<std::string> facePath_;
  std::unique_ptr<FaceDetector> faces_;
  std::optional<std::string> outlinePath_;
  std::unique_ptr<ml::Model> outline_;
  std::shared_future<void> loading_;  // set by prepare(); the members above are the loader's until it is ready
};

}  // namespace tovrin::vision
