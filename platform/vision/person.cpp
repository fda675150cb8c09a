#include "vision/person.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <climits>
#include <cmath>
#include <future>
#include <map>
#include <thread>
#include <tuple>

#include "files/files.h"
#include "ml/model.h"
#include "ml/onnx.h"

namespace tovrin::vision {

namespace {

// The detector works on the picture scaled evenly to at most this many pixels on its longer
// side: its cost grows with the area, while people of 96 pixels and more (the smallest its
// window holds) stay findable in HD pictures.
constexpr int kDetectSide = 960;
// A person: a group of at least kStrongGroup overlapping detector windows, or of two whose best
// score (distance from the detector's decision boundary) reaches kMinScore. A lone window, or
// a weak pair, is most often a post, a sign or a car.
constexpr int kStrongGroup = 3;
constexpr double kMinScore = 0.3;
// Crops around people: this much wider than the person's box, and at least the network's
// side in picture pixels so that a small person keeps some of their surroundings.
constexpr double kCropMargin = 1.6;
constexpr int kMinCropSide = 160;
// Bars around a picture: whole rows and columns at its edges with no channel above this
// level, leaving at least kMinPicture of the frame.
constexpr double kBarLevel = 24;
constexpr double kMinPicture = 0.25;
// A region in a person's core smaller than this part of the largest there is not theirs.
constexpr double kPiece = 0.15;
// A crop whose person still touches one of its inner edges grows at most this many times.
constexpr int kMaxGrowth = 4;
// A crop at least this much wider than tall goes through the landscape network.
constexpr double kLandscapeAspect = 1.4;
// A person whose box is already this much covered by the people segmented before is not
// segmented again (a second detection of the same person).
constexpr double kCoveredBox = 0.6;

// The pose network: the side of the pictures it was made for, the size its input's sides are
// multiples of, and its outputs: kPoseChannels planes on a grid of one cell per kPoseCell x
// kPoseCell input pixels.
constexpr int kPoseSide = 256;
constexpr int kPoseMultiple = 32;
constexpr int kPoseCell = 4;
constexpr int kPoseChannels = 86;
// The picture is scanned whole at a few scales: first with kPoseTile picture pixels to
// kPoseSide input pixels, then at half that scale, and so on down to the scale at which the
// whole picture fits kPoseSide. A person 60 px tall is then 40 input pixels tall, as large as
// the small people the network knows; people too large for one scale (more than kMaxPerson
// input pixels tall or wide) are taken from the next, where they are half as large.
constexpr double kPoseTile = 384;
// A scaled picture larger than kPoseRunArea input pixels is seen in tiles of one size (at most
// kPoseTileLong x kPoseTileShort, turned with the picture) overlapping by kPoseOverlap, more
// than the largest person a scale takes (kMaxPerson): a run's memory grows with its area (1.7
// GB for 2560 x 1440), and tiles bound it whatever the picture's size, in about the same time.
constexpr double kPoseRunArea = 1920.0 * 1088;
constexpr int kPoseTileLong = 1376;
constexpr int kPoseTileShort = 832;
constexpr int kPoseOverlap = 192;
constexpr double kMaxPerson = 160;
constexpr double kNearWhole = 1.5;
// A person centre: a cell whose centre score reaches kCentreScore and is the largest within
// kPeakRadius cells. Key points are looked for within kSearch cells of where the centre places
// them, weighted by a Gaussian of this spread (in cells, as the network's makers decode at
// the size it was made for).
constexpr double kCentreScore = 0.3;
constexpr int kPeakRadius = 2;
constexpr double kKeyPointSpread = 0.3 * kPoseSide / kPoseCell;
constexpr int kSearch = 16;
// A person: the mean of their kKeyPointsOfPerson best key point scores reaches
// kPersonKeyPoints. A face-like pattern (an animal, a carving) gives a centre but few key
// points; somebody turned away still shows shoulders, hips, elbows and knees.
constexpr int kKeyPointsOfPerson = 5;
constexpr double kPersonKeyPoints = 0.45;
// Key points scoring this much are where the person is.
constexpr double kKeyPointScore = 0.25;
// Two detections are one person when their boxes overlap this much (intersection over
// union), or when one lies this much inside the other and their heights differ less than
// kSameHeight times.
constexpr double kSamePerson = 0.45;
constexpr double kInsidePerson = 0.75;
constexpr double kSameHeight = 1.6;
// A limb the segmentation network left out is taken by GrabCut from the limb's line (this
// part of the person's height thick) out to this part of their height around it; hands and
// feet reach this part of the forearm or shin past the wrist or ankle.
constexpr double kLimbLine = 0.015;
constexpr double kLimbBand = 0.06;
constexpr double kLimbReach = 0.3;
// The object detector's people: a detection scoring this much is a person; it claims a place
// (for a person or for an animal) that its box overlaps this much or whose centre it holds. A
// pose is a person's where the detector claims it for a person at least this much, and more
// than for an animal: an ape, a statue or a tree can show a person's key points.
constexpr double kPersonObject = 0.4;
// A weaker detection (scoring this much) counts beside a person found: as their whole where it
// holds kHoldsPerson of a person's box and is at most kWholePerson times its size, or as a
// person standing next to them (heights within kSameHeight, feet within kSameGround of the
// taller one's height).
constexpr double kWeakPerson = 0.3;
constexpr double kHoldsPerson = 0.9;
constexpr double kWholePerson = 4;
constexpr double kSameGround = 0.5;
// A person the detector alone finds scores this much more than the animals there.
constexpr double kClearPerson = 0.15;
constexpr double kClaimOverlap = 0.3;
constexpr double kConfirmPose = 0.2;
// A pose is confirmed only where the detector sees its person at least this many input pixels
// tall: a smaller one it cannot tell from anything else. A smaller one is still an animal's where
// the detector is sure of an animal there (kSureAnimal), more than of a person.
constexpr double kConfirmable = 48;
constexpr double kSureAnimal = 0.4;
// A person the detector alone finds is at least this many picture pixels tall, and one less
// than kSmallObjectPerson tall scores at least kSmallPersonObject: a small one scoring less is
// as often a cone, a post or a bag.
constexpr double kSmallestObjectPerson = 20;
constexpr double kSmallObjectPerson = 30;
constexpr double kSmallPersonObject = 0.5;
// A face of a close-up: one the face detector scores this much (people's faces score more, apes'
// and monkeys' less), at least this part of the picture's shorter side wide.
constexpr double kHumanFace = 0.88;
constexpr double kCloseUpFace = 0.25;
// A person the object detector alone finds whose box covers this part of the picture or more.
constexpr double kCloseUpObject = 0.4;
// The single-person segmentation network: its input's side, how much larger than the person's
// box the square it sees is, the smallest person it is run for (smaller ones the selfie
// networks see whole in their crops) and how far past the box what it marks may reach (this
// part of the box's width and height).
constexpr int kOutlineSide = 256;
constexpr double kOutlineMargin = 1.25;
constexpr double kOutlineHeight = 120;
constexpr double kOutlineReach = 0.05;
// A region of the outline running past the reach by at most this part of what it has inside is
// the person's own outline past a box drawn tight: kept whole, it ends where the network ends it,
// not on the reach's straight edge.
constexpr double kOutlinePast = 0.1;
// On a small frame (under 480 rows) a person a quarter of its height or more is outlined too,
// as they would be in the same picture at a larger size: there the selfie networks' crops, no
// smaller than kMinCropSide, take in much of the frame around them.
constexpr double kOutlineShare = 0.25;
// The smallest person it outlines on its own (see segmentPerson()): smaller, the selfie
// networks' finding nothing is the surer answer (a sign on a post the detector takes for a
// distant walker).
constexpr double kOutlineAloneHeight = 40;
// A person less than this many pixels tall is theirs only where the selfie networks see them in
// the picture and in its mirror image alike (see networkPass()).
constexpr double kMirroredHeight = 40;
// Its logits: the person it outlines scores about 100 and the ring around them about -100; past
// that ring, where it does not know, about 0 (background, a second person half in the square).
// Only what scores this much is taken.
constexpr double kOutlineSure = 4;
// A person's mask that spread to more than kSpreadMask times their box stands where people are
// seen: at least kBackedMask of it lies in the detector's people or in the boxes of the others
// found, each box widened by kBackedMargin of its size on every side. Once the selfie networks'
// crop has grown around a "person" the pose network saw in a minaret or a painted figure, they
// mark the whole building or the painting's background, hardly any of it near a person; the
// masks of a crowd join and spread as far, but over people, their instruments and the arms and
// legs a box leaves out (the detector often boxes only the head and shoulders it sees best).
constexpr double kSpreadMask = 2;
constexpr double kBackedMask = 0.4;
constexpr double kBackedMargin = 0.25;
// Key points scoring this much anchor the person's mask regions.
constexpr double kAnchorScore = 0.35;
// People segmented at the same time at most.
const size_t kPeopleThreads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
// GrabCut works on each person at most this many pixels tall.
constexpr int kGrabCutHeight = 240;
constexpr int kGrabCutIterations = 3;
// GrabCut seeds its colour models with k-means++, which draws from OpenCV's random generator:
// every person starts from this state, so the result depends on the picture alone.
constexpr uint64_t kRandomState = 0x5eed5eedULL;

bool boxOrder(const cv::Rect& a, const cv::Rect& b) {
  return std::tie(a.y, a.x, a.height, a.width) < std::tie(b.y, b.x, b.height, b.width);
}

cv::Mat resized(const cv::Mat& src, cv::Size size) {
  if (src.size() == size) return src;
  const bool shrinking = size.width < src.cols || size.height < src.rows;
  cv::Mat out;
  cv::resize(src, out, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  return out;
}

std::vector<cv::Rect> clipped(const std::vector<cv::Rect>& boxes, cv::Size size) {
  std::vector<cv::Rect> out;
  for (cv::Rect r : boxes) {
    r &= cv::Rect(0, 0, size.width, size.height);
    if (r.area() > 0) out.push_back(r);
  }
  std::sort(out.begin(), out.end(), boxOrder);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// One picture of a network input: `small` (BGR, w x h) as R, G, B planes of the bytes / 255
// at `out`.
void fillInput(const cv::Mat& small, float* out) {
  const int w = small.cols, h = small.rows;
  const size_t plane = static_cast<size_t>(w) * h;
  float* r = out;
  float* g = r + plane;
  float* b = g + plane;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = small.ptr<uint8_t>(y);
    const size_t o = static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x, p += 3) {
      b[o + x] = p[0] / 255.0f;
      g[o + x] = p[1] / 255.0f;
      r[o + x] = p[2] / 255.0f;
    }
  }
}

// The network input: the picture stretched to w x h.
ml::Tensor networkInput(const cv::Mat& bgr, int w, int h) {
  ml::Tensor t({1, 3, h, w}, std::vector<float>(static_cast<size_t>(3) * w * h));
  fillInput(resized(bgr, {w, h}), t.data.data());
  return t;
}

// Groups overlapping windows as OpenCV's own grouping does (similar rectangles, averaged), keeps
// the groups that make a person (see kStrongGroup) and drops a group lying inside a stronger one.
void groupWindows(std::vector<cv::Rect>& windows, const std::vector<double>& scores) {
  if (windows.empty()) return;  // cv::partition takes the address of the first element
  std::vector<int> labels;
  const int n = cv::partition(windows, labels, cv::SimilarRects(0.2));
  std::vector<cv::Rect2d> sum(n, cv::Rect2d(0, 0, 0, 0));
  std::vector<int> count(n, 0);
  std::vector<double> best(n, -1e300);
  for (size_t i = 0; i < windows.size(); ++i) {
    const int l = labels[i];
    sum[l].x += windows[i].x;
    sum[l].y += windows[i].y;
    sum[l].width += windows[i].width;
    sum[l].height += windows[i].height;
    ++count[l];
    if (i < scores.size()) best[l] = std::max(best[l], scores[i]);
  }
  std::vector<cv::Rect> groups;
  std::vector<int> sizes;
  for (int l = 0; l < n; ++l) {
    if (count[l] < 2 || (count[l] < kStrongGroup && best[l] < kMinScore)) continue;
    const double c = count[l];
    groups.emplace_back(static_cast<int>(std::lround(sum[l].x / c)), static_cast<int>(std::lround(sum[l].y / c)),
                        static_cast<int>(std::lround(sum[l].width / c)),
                        static_cast<int>(std::lround(sum[l].height / c)));
    sizes.push_back(count[l]);
  }
  windows.clear();
  for (size_t i = 0; i < groups.size(); ++i) {
    bool inside = false;
    for (size_t j = 0; j < groups.size() && !inside; ++j) {
      if (i == j || sizes[j] < sizes[i]) continue;
      const int dx = static_cast<int>(std::lround(groups[j].width * 0.2));
      const int dy = static_cast<int>(std::lround(groups[j].height * 0.2));
      inside = groups[i].x >= groups[j].x - dx && groups[i].y >= groups[j].y - dy &&
               groups[i].br().x <= groups[j].br().x + dx && groups[i].br().y <= groups[j].br().y + dy &&
               groups[i] != groups[j];
    }
    if (!inside) windows.push_back(groups[i]);
  }
}

// A segmentation network's `output` for `bgr` (stretched to its w x h input), w x h floats;
// `network` names it in the error thrown when it gives none.
cv::Mat maskOutput(ml::Model& model, const cv::Mat& bgr, int w, int h, const std::string& output,
                   const std::string& network) {
  auto out = model.run({{"image", networkInput(bgr, w, h)}}, {output});
  auto it = out.find(output);
  if (it == out.end() || it->second.data.size() != static_cast<size_t>(w) * h)
    throw ml::ModelError("the " + network + " gave no " + std::to_string(w) + "x" + std::to_string(h) + " mask");
  return cv::Mat(h, w, CV_32F, it->second.data.data()).clone();
}

// The network's mask of `bgr` (stretched to the network's input), as bytes at `size`: the mean of
// its masks of the picture and of its mirror image. Either alone wavers with the side a person
// faces and with the picture's size (a leg in dark trousers kept at one size and lost at
// another); the mean follows the person more closely and alike at every size. `both`, where
// asked for: where both masks take the pixel for a person's (their smaller value), at `size`.
cv::Mat networkPass(ml::Model& model, const cv::Mat& bgr, int w, int h, cv::Size size, cv::Mat* both) {
  const cv::Mat prob = maskOutput(model, bgr, w, h, "mask", "person segmentation network");
  cv::Mat mirror;
  cv::flip(bgr, mirror, 1);
  cv::Mat mirrored = maskOutput(model, mirror, w, h, "mask", "person segmentation network");
  cv::flip(mirrored, mirrored, 1);
  auto bytes = [&](const cv::Mat& p) {
    cv::Mat b, big;
    p.convertTo(b, CV_8U, 255.0);  // rounds and saturates
    cv::resize(b, big, size, 0, 0, cv::INTER_LINEAR);
    return big;
  };
  if (both) *both = bytes(cv::min(prob, mirrored));
  return bytes((prob + mirrored) * 0.5);
}

// How likely at least one of several kinds is, from each kind's own likelihood (the detector
// scores each kind on its own).
double anyOf(const std::map<int, double>& kinds) {
  double none = 1;
  for (const auto& [kind, score] : kinds) none *= 1 - score;
  return 1 - none;
}

double overlap(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double inter = (a & b).area();
  const double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0.0;
}

// How likely the detector takes the place of `box` for a person (`animal` false), or for some
// animal: its best detection of each kind there among `objects` (overlapping the box, or
// holding its centre), the animal kinds' together.
double claims(const std::vector<DetectedObject>& objects, const cv::Rect2d& box, bool animal) {
  const cv::Point2d centre(box.x + box.width / 2, box.y + box.height / 2);
  std::map<int, double> best;
  for (const DetectedObject& o : objects)
    if ((animal ? isAnimalKind(o.kind) : o.kind == kPersonKind) &&
        (overlap(o.box, box) > kClaimOverlap || o.box.contains(centre)))
      best[o.kind] = std::max(best[o.kind], o.score);
  return anyOf(best);
}

// One run of the pose network over the picture scaled by `scale`: the part of the scaled
// picture it sees starts at `origin` (scaled pixels) and the person centres it keeps lie in
// `owned` (scaled pixels, the run's own part where runs overlap).
struct PoseRun {
  double scale = 1;
  cv::Point origin;
  cv::Rect owned;
};

// The people in the network's output for one run (`heads`: kPoseChannels planes of gw x gh
// cells; the picture covers the first cellsX x cellsY), in picture pixels. `largest`: whether
// this is the smallest scale (every size of person taken).
void decodePoses(const float* heads, int gw, int gh, int cellsX, int cellsY, const PoseRun& run, bool largest,
                 std::vector<PersonPose>& out) {
  const double scale = run.scale;
  const size_t plane = static_cast<size_t>(gw) * gh;
  const float* centre = heads;
  auto at = [&](int channel, int y, int x) { return heads[channel * plane + static_cast<size_t>(y) * gw + x]; };
  const double cell = kPoseCell / scale;  // picture pixels per cell
  for (int y = 0; y < cellsY; ++y)
    for (int x = 0; x < cellsX; ++x) {
      const float c = centre[y * gw + x];
      if (c < kCentreScore) continue;
      if (!run.owned.contains(run.origin + cv::Point(x * kPoseCell + kPoseCell / 2, y * kPoseCell + kPoseCell / 2)))
        continue;  // another run's person
      bool peak = true;
      for (int dy = -kPeakRadius; dy <= kPeakRadius && peak; ++dy)
        for (int dx = -kPeakRadius; dx <= kPeakRadius && peak; ++dx) {
          const int yy = y + dy, xx = x + dx;
          if ((dy == 0 && dx == 0) || yy < 0 || xx < 0 || yy >= gh || xx >= gw) continue;
          const float o = centre[yy * gw + xx];
          // Of equal neighbours, the first in reading order is the peak.
          peak = o < c || (o == c && (dy > 0 || (dy == 0 && dx > 0)));
        }
      if (!peak) continue;
      PersonPose p;
      std::array<double, kKeyPoints> best{};
      for (int k = 0; k < kKeyPoints; ++k) {
        const double ry = y + at(1 + kKeyPoints + 2 * k, y, x);
        const double rx = x + at(1 + kKeyPoints + 2 * k + 1, y, x);
        const int y0 = std::clamp(static_cast<int>(std::floor(ry)) - kSearch, 0, cellsY - 1);
        const int y1 = std::clamp(static_cast<int>(std::ceil(ry)) + kSearch, 0, cellsY - 1);
        const int x0 = std::clamp(static_cast<int>(std::floor(rx)) - kSearch, 0, cellsX - 1);
        const int x1 = std::clamp(static_cast<int>(std::ceil(rx)) + kSearch, 0, cellsX - 1);
        double top = -1;
        int by = y, bx = x;
        for (int yy = y0; yy <= y1; ++yy)
          for (int xx = x0; xx <= x1; ++xx) {
            const double d2 = (yy - ry) * (yy - ry) + (xx - rx) * (xx - rx);
            const double v = at(1 + k, yy, xx) * std::exp(-d2 / kKeyPointSpread);
            if (v > top) {
              top = v;
              by = yy;
              bx = xx;
            }
          }
        const double ky = by + at(1 + 3 * kKeyPoints + 2 * k, by, bx);
        const double kx = bx + at(1 + 3 * kKeyPoints + 2 * k + 1, by, bx);
        p.points[k] = cv::Point2d(kx * cell + run.origin.x / scale, ky * cell + run.origin.y / scale);
        p.scores[k] = at(1 + k, by, bx);
        best[k] = p.scores[k];
      }
      std::sort(best.begin(), best.end(), std::greater<>());
      double sum = 0;
      for (int k = 0; k < kKeyPointsOfPerson; ++k) sum += best[k];
      p.score = sum / kKeyPointsOfPerson;
      if (p.score < kPersonKeyPoints) continue;
      double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
      for (int k = 0; k < kKeyPoints; ++k) {
        if (p.scores[k] < kKeyPointScore) continue;
        x0 = std::min(x0, p.points[k].x);
        y0 = std::min(y0, p.points[k].y);
        x1 = std::max(x1, p.points[k].x);
        y1 = std::max(y1, p.points[k].y);
      }
      if (x1 < x0) continue;
      const cv::Rect2d box(x0, y0, x1 - x0, y1 - y0);
      // Too large for this scale: the next one sees them whole, at half the size.
      if (!largest && std::max(box.width, box.height) * scale > kMaxPerson) continue;
      // The box of the key points found, grown to hold the head above the eyes, the feet
      // below the ankles and the hands past the wrists.
      const double size = std::max({box.height, box.width, 4 * cell});
      p.box = cv::Rect2d(box.x - 0.15 * size, box.y - 0.2 * size, box.width + 0.3 * size, box.height + 0.3 * size);
      out.push_back(p);
    }
}
}  // namespace

// A stretch of the scaled picture that one run of the pose network sees along one axis: where
// it starts, its length (a multiple of kPoseMultiple) and the part of the axis whose person
// centres are its own.
struct Span {
  int start = 0;
  int length = 0;
  int ownedFrom = 0;
  int ownedTo = 0;
};

// The runs along an axis `length` scaled pixels long: one over all of it when `tile` is 0, else
// the fewest runs of at most `tile` pixels, all of one length, each overlapping the next by at
// least kPoseOverlap, each owning the centres up to the middle of its overlaps.
std::vector<Span> spans(int length, int tile) {
  auto multiple = [](int v) { return (v + kPoseMultiple - 1) / kPoseMultiple * kPoseMultiple; };
  if (tile == 0 || length <= tile) return {{0, multiple(length), INT_MIN / 2, INT_MAX / 2}};
  const int n = (length - kPoseOverlap + tile - kPoseOverlap - 1) / (tile - kPoseOverlap);
  const int each = multiple((length + (n - 1) * kPoseOverlap + n - 1) / n);
  std::vector<Span> out(n);
  for (int k = 0; k < n; ++k) {
    // Starts on the network's cells; the last ends at or past the picture's end.
    const int at = static_cast<int>((static_cast<int64_t>(k) * std::max(0, length - each) + n - 2) / std::max(1, n - 1));
    out[k].start = (at + kPoseCell - 1) / kPoseCell * kPoseCell;
    out[k].length = each;
  }
  for (int k = 0; k < n; ++k) {
    out[k].ownedFrom = k == 0 ? INT_MIN / 2 : out[k - 1].ownedTo;
    out[k].ownedTo = k + 1 == n ? INT_MAX / 2 : (out[k + 1].start + out[k].start + each) / 2;
  }
  return out;
}

PoseDetector::PoseDetector(const std::string& modelPath)
    : model_(ml::loadOnnxModel(modelPath)) {}

PoseDetector::~PoseDetector() = default;

std::vector<PersonPose> PoseDetector::detect(const cv::Mat& bgr) {
  if (bgr.empty()) return {};
  CV_Assert(bgr.type() == CV_8UC3);
  // The scales: kPoseTile picture pixels to kPoseSide input pixels, halved until the whole
  // picture fits kPoseSide, which is the last. A halved scale less than kNearWhole times the
  // last is left to it: the people too large for the scale before are at least a third of its
  // largest size there, and a run of the network costs a fixed amount however small its input.
  const double longer = std::max(bgr.cols, bgr.rows);
  const double whole = kPoseSide / longer;
  std::vector<double> scales;
  for (double s = kPoseSide / kPoseTile; s > whole * 1.001; s /= 2)
    if (s == kPoseSide / kPoseTile || s >= whole * kNearWhole) scales.push_back(s);
  scales.push_back(whole);
  // One scale after another, in order, each run with all the cores: OpenCV runs a parallel loop
  // on one thread while another is running anywhere in the process, so runs side by side would
  // only take turns.
  std::vector<PersonPose> found;
  for (size_t i = 0; i < scales.size(); ++i) {
    const double s = scales[i];
    const cv::Size part(std::max(1, static_cast<int>(std::lround(bgr.cols * s))),
                        std::max(1, static_cast<int>(std::lround(bgr.rows * s))));
    const cv::Mat scaled = resized(bgr, part);
    const bool tall = part.height > part.width;
    const bool tiled = static_cast<double>(part.width) * part.height > kPoseRunArea;
    const std::vector<Span> columns = spans(part.width, tiled ? (tall ? kPoseTileShort : kPoseTileLong) : 0);
    const std::vector<Span> rows = spans(part.height, tiled ? (tall ? kPoseTileLong : kPoseTileShort) : 0);
    for (const Span& row : rows)
      for (const Span& column : columns) {
        const int w = column.length, h = row.length;
        // The run's part of the picture at its top left, black beyond it.
        const cv::Rect seen = cv::Rect(column.start, row.start, w, h) & cv::Rect(cv::Point(0, 0), part);
        cv::Mat canvas = cv::Mat::zeros(h, w, CV_8UC3);
        scaled(seen).copyTo(canvas(cv::Rect(cv::Point(0, 0), seen.size())));
        ml::Tensor input({1, 3, h, w}, std::vector<float>(static_cast<size_t>(3) * w * h));
        cv::flip(canvas, canvas, -1);  // the network takes the picture turned half a turn
        fillInput(canvas, input.data.data());
        auto out = model_->run({{"image", input}}, {"heads"});
        auto heads = out.find("heads");
        const int gw = w / kPoseCell, gh = h / kPoseCell;
        if (heads == out.end() || heads->second.data.size() != static_cast<size_t>(kPoseChannels) * gw * gh)
          throw ml::ModelError("the person pose network gave no " + std::to_string(gw) + "x" + std::to_string(gh) +
                               " heatmaps");
        for (int c = 0; c < kPoseChannels; ++c) {  // and gives its heads turned so
          cv::Mat plane(gh, gw, CV_32F, heads->second.data.data() + static_cast<size_t>(c) * gw * gh);
          cv::flip(plane, plane, -1);
        }
        const int cellsX = std::min(gw, (seen.width + kPoseCell - 1) / kPoseCell);
        const int cellsY = std::min(gh, (seen.height + kPoseCell - 1) / kPoseCell);
        const PoseRun run{s, seen.tl(),
                          cv::Rect(cv::Point(column.ownedFrom, row.ownedFrom), cv::Point(column.ownedTo, row.ownedTo))};
        decodePoses(heads->second.data.data(), gw, gh, cellsX, cellsY, run, i + 1 == scales.size(), found);
      }
  }
  // Strongest first (ties in a fixed order); of two detections of one person the stronger stays.
  std::stable_sort(found.begin(), found.end(), [](const PersonPose& a, const PersonPose& b) {
    return std::tie(b.score, a.box.y, a.box.x) < std::tie(a.score, b.box.y, b.box.x);
  });
  std::vector<PersonPose> people;
  for (const auto& d : found) {
    bool same = false;
    for (const auto& kept : people) {
      const double inter = (d.box & kept.box).area();
      const double smaller = std::min(d.box.area(), kept.box.area());
      const double ratio = std::max(d.box.height, kept.box.height) / std::max(1e-9, std::min(d.box.height, kept.box.height));
      if (overlap(d.box, kept.box) > kSamePerson || (inter > kInsidePerson * smaller && ratio < kSameHeight)) {
        same = true;
        break;
      }
    }
    if (!same) people.push_back(d);
  }
  return people;
}

namespace {
// The object detector: the side of the pictures it was made for, its input's sides a multiple
// of kObjectMultiple, its levels' cell sizes, the classes it tells apart and the bins of each
// side's distance.
constexpr int kObjectSide = 416;
constexpr int kObjectMultiple = 32;
constexpr int kObjectStrides[] = {8, 16, 32};
constexpr const char* kObjectLevels[] = {"stride8", "stride16", "stride32"};
constexpr int kObjectClasses = 80;
constexpr int kObjectBins = 11;
constexpr int kObjectChannels = kObjectClasses + 4 * kObjectBins;
// A cell names a person, or its likeliest animal, when that one's score reaches this (low: a
// weak detection still says where a person or an animal may be).
constexpr double kObjectMin = 0.15;
// Two detections of one kind overlapping this much (intersection over union) are one object.
constexpr double kSameObject = 0.5;
// A picture larger than the network's side is seen again, whole, at twice the first scale (at
// most its own; twice the network's side at most, so one run's memory stays bounded whatever
// the picture's size); that pass keeps the objects at most kFineLargest input pixels tall or
// wide: larger ones the first pass sees whole, at half that size or more.
constexpr double kFineLargest = 320;
// How the lightness is evened out before the detector sees a picture: the contrast limit and
// the tiles across each side.
constexpr double kEvenLimit = 2.0;
constexpr int kEvenTiles = 8;
}  // namespace

bool isAnimalKind(int kind) {
  // COCO's bird, cat, dog, horse, sheep, cow, elephant, bear, zebra, giraffe, and teddy bear.
  return (kind >= 14 && kind <= 23) || kind == 77;
}

ObjectDetector::ObjectDetector(const std::string& modelPath) : model_(ml::loadOnnxModel(modelPath)) {}

ObjectDetector::~ObjectDetector() = default;

void ObjectDetector::pass(const cv::Mat& scaled, double scale, double largest, std::vector<DetectedObject>& out) {
  auto multiple = [](int v) { return (v + kObjectMultiple - 1) / kObjectMultiple * kObjectMultiple; };
  const int w = multiple(scaled.cols), h = multiple(scaled.rows);
  cv::Mat canvas = cv::Mat::zeros(h, w, CV_8UC3);
  scaled.copyTo(canvas(cv::Rect(0, 0, scaled.cols, scaled.rows)));
  ml::Tensor input({1, 3, h, w}, std::vector<float>(static_cast<size_t>(3) * w * h));
  fillInput(canvas, input.data.data());
  auto result = model_->run({{"image", input}}, {kObjectLevels[0], kObjectLevels[1], kObjectLevels[2]});
  for (int level = 0; level < 3; ++level) {
    const int stride = kObjectStrides[level];
    const int gw = w / stride, gh = h / stride;
    auto it = result.find(kObjectLevels[level]);
    if (it == result.end() || it->second.data.size() != static_cast<size_t>(kObjectChannels) * gw * gh)
      throw ml::ModelError(std::string("the object detector gave no ") + kObjectLevels[level] + " output");
    const float* heads = it->second.data.data();
    const size_t plane = static_cast<size_t>(gw) * gh;
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) {
        const size_t cell = static_cast<size_t>(y) * gw + x;
        // The person's score and the best animal's, each its own detection: where both are
        // likely, the one must not hide the other.
        int animal = -1;
        float animalBest = -1e30f;
        for (int c = 0; c < kObjectClasses; ++c)
          if (isAnimalKind(c) && heads[c * plane + cell] > animalBest) {
            animalBest = heads[c * plane + cell];
            animal = c;
          }
        const float personBest = heads[kPersonKind * plane + cell];
        const double personScore = 1.0 / (1.0 + std::exp(-static_cast<double>(personBest)));
        const double animalScore = 1.0 / (1.0 + std::exp(-static_cast<double>(animalBest)));
        if (personScore < kObjectMin && animalScore < kObjectMin) continue;
        // Each side's distance: the mean of its bins under their softmax, in cells.
        double side[4];
        for (int k = 0; k < 4; ++k) {
          const float* bins = heads + (kObjectClasses + k * kObjectBins) * plane + cell;
          double top = -1e30, sum = 0, mean = 0;
          for (int b = 0; b < kObjectBins; ++b) top = std::max(top, static_cast<double>(bins[b * plane]));
          for (int b = 0; b < kObjectBins; ++b) {
            const double e = std::exp(bins[b * plane] - top);
            sum += e;
            mean += b * e;
          }
          side[k] = mean / sum * stride;
        }
        const double cx = x * stride, cy = y * stride;
        const cv::Rect2d inInput(cx - side[0], cy - side[1], side[0] + side[2], side[1] + side[3]);
        if (std::max(inInput.width, inInput.height) > largest) continue;
        // Past the picture (into the black the input was filled with) the box is cut.
        const cv::Rect2d seen = inInput & cv::Rect2d(0, 0, scaled.cols, scaled.rows);
        if (seen.area() <= 0) continue;
        const cv::Rect2d box(seen.x / scale, seen.y / scale, seen.width / scale, seen.height / scale);
        if (personScore >= kObjectMin) out.push_back({box, kPersonKind, personScore});
        if (animalScore >= kObjectMin) out.push_back({box, animal, animalScore});
      }
  }
}

namespace {
// The picture with its lightness evened out region by region (contrast-limited histogram
// equalisation of its luma), its colours kept: people in the dark parts of a dim room, or
// against a bright window or screen, stand out as they do in a well-lit picture. (Luma rather
// than CIE lightness: OpenCV builds its 8-bit Lab tables on first use, a quarter of a second.)
cv::Mat evened(const cv::Mat& bgr) {
  cv::Mat ycc;
  cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
  std::vector<cv::Mat> channels;
  cv::split(ycc, channels);
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(kEvenLimit, cv::Size(kEvenTiles, kEvenTiles));
  clahe->apply(channels[0], channels[0]);
  cv::merge(channels, ycc);
  cv::Mat out;
  cv::cvtColor(ycc, out, cv::COLOR_YCrCb2BGR);
  return out;
}

// The scales of the detector's passes over a picture of `size`: the whole picture fitting the
// network, then, on a larger picture, twice that (at most the picture's own).
std::pair<double, std::optional<double>> objectScales(cv::Size size) {
  const double longer = std::max(size.width, size.height);
  const double whole = std::min(1.0, kObjectSide / longer);
  if (longer <= kObjectSide) return {whole, std::nullopt};
  return {whole, std::min(1.0, 2 * whole)};
}
}  // namespace

double ObjectDetector::finestScale(cv::Size size) {
  auto [whole, fine] = objectScales(size);
  return fine.value_or(whole);
}

std::vector<DetectedObject> ObjectDetector::detect(const cv::Mat& bgr) {
  if (bgr.empty()) return {};
  CV_Assert(bgr.type() == CV_8UC3);
  std::vector<DetectedObject> found;
  const auto [whole, fineScale] = objectScales(bgr.size());
  auto scaledBy = [&](double s) {
    return evened(resized(bgr, {std::max(1, static_cast<int>(std::lround(bgr.cols * s))),
                                std::max(1, static_cast<int>(std::lround(bgr.rows * s)))}));
  };
  pass(scaledBy(whole), whole, 1e30, found);
  if (fineScale) pass(scaledBy(*fineScale), *fineScale, kFineLargest, found);
  std::stable_sort(found.begin(), found.end(), [](const DetectedObject& a, const DetectedObject& b) {
    return std::tie(b.score, a.box.y, a.box.x, a.kind) < std::tie(a.score, b.box.y, b.box.x, b.kind);
  });
  std::vector<DetectedObject> kept;
  for (const DetectedObject& d : found)
    if (std::none_of(kept.begin(), kept.end(), [&](const DetectedObject& k) {
          return k.kind == d.kind && overlap(k.box, d.box) > kSameObject;
        }))
      kept.push_back(d);
  return kept;
}

namespace {
// The face detector: its input's side, its anchors (per cell of each grid) and how many
// numbers each anchor gives.
constexpr int kFaceSide = 128;
constexpr struct {
  const char* scores;
  const char* boxes;
  int grid;
  int anchors;
} kFaceLevels[] = {{"scores16", "boxes16", 16, 2}, {"scores8", "boxes8", 8, 6}};
constexpr int kFaceValues = 16;
// Two detections of one face overlap this much.
constexpr double kSameFace = 0.3;
}  // namespace

FaceDetector::FaceDetector(const std::string& modelPath) : model_(ml::loadOnnxModel(modelPath)) {}

FaceDetector::~FaceDetector() = default;

std::vector<DetectedFace> FaceDetector::detect(const cv::Mat& bgr, double minScore) {
  if (bgr.empty()) return {};
  CV_Assert(bgr.type() == CV_8UC3);
  // The picture scaled to fit the input, in the middle of a black square (scaled first: a
  // square of a large picture's own size would be a copy of many megabytes).
  const double scale = static_cast<double>(std::max(bgr.cols, bgr.rows)) / kFaceSide;  // picture px per input px
  const cv::Size fit(std::clamp(static_cast<int>(std::lround(bgr.cols / scale)), 1, kFaceSide),
                     std::clamp(static_cast<int>(std::lround(bgr.rows / scale)), 1, kFaceSide));
  const cv::Point2d at((kFaceSide - fit.width) / 2, (kFaceSide - fit.height) / 2);  // input pixels
  cv::Mat square = cv::Mat::zeros(kFaceSide, kFaceSide, CV_8UC3);
  resized(bgr, fit).copyTo(square(cv::Rect(cv::Point(static_cast<int>(at.x), static_cast<int>(at.y)), fit)));
  ml::Tensor input({1, 3, kFaceSide, kFaceSide}, std::vector<float>(static_cast<size_t>(3) * kFaceSide * kFaceSide));
  fillInput(square, input.data.data());
  auto out = model_->run({{"image", input}}, {"scores16", "boxes16", "scores8", "boxes8"});
  std::vector<DetectedFace> found;
  for (const auto& level : kFaceLevels) {
    const size_t plane = static_cast<size_t>(level.grid) * level.grid;
    auto scores = out.find(level.scores), boxes = out.find(level.boxes);
    if (scores == out.end() || boxes == out.end() || scores->second.data.size() != level.anchors * plane ||
        boxes->second.data.size() != level.anchors * kFaceValues * plane)
      throw ml::ModelError(std::string("the face detector gave no ") + level.scores + " output");
    const double cell = static_cast<double>(kFaceSide) / level.grid;
    for (int y = 0; y < level.grid; ++y)
      for (int x = 0; x < level.grid; ++x)
        for (int a = 0; a < level.anchors; ++a) {
          const size_t i = static_cast<size_t>(y) * level.grid + x;
          const double logit = std::clamp<double>(scores->second.data[a * plane + i], -100, 100);
          const double score = 1.0 / (1.0 + std::exp(-logit));
          if (score < minScore) continue;
          const float* v = boxes->second.data.data() + static_cast<size_t>(a) * kFaceValues * plane + i;
          const double cx = (x + 0.5) * cell + v[0], cy = (y + 0.5) * cell + v[plane];
          const double w = v[2 * plane], h = v[3 * plane];
          found.push_back({cv::Rect2d((cx - w / 2 - at.x) * scale, (cy - h / 2 - at.y) * scale, w * scale, h * scale),
                           score});
        }
  }
  std::stable_sort(found.begin(), found.end(), [](const DetectedFace& a, const DetectedFace& b) {
    return std::tie(b.score, a.box.y, a.box.x) < std::tie(a.score, b.box.y, b.box.x);
  });
  std::vector<DetectedFace> kept;
  for (const DetectedFace& f : found)
    if (std::none_of(kept.begin(), kept.end(), [&](const DetectedFace& k) { return overlap(k.box, f.box) > kSameFace; }))
      kept.push_back(f);
  return kept;
}

std::vector<cv::Rect> detectPeople(const cv::Mat& bgr) {
  if (bgr.empty()) return {};
  CV_Assert(bgr.type() == CV_8UC3);
  const int side = std::max(bgr.cols, bgr.rows);
  const double s = side > kDetectSide ? static_cast<double>(kDetectSide) / side : 1.0;
  cv::Mat img = s == 1.0 ? bgr
                         : resized(bgr, {std::max(1, static_cast<int>(std::lround(bgr.cols * s))),
                                         std::max(1, static_cast<int>(std::lround(bgr.rows * s)))});
  const double sx = static_cast<double>(bgr.cols) / img.cols;
  const double sy = static_cast<double>(bgr.rows) / img.rows;
  // The detector's window holds a person with a margin around them, so a person filling the
  // picture or touching its edge would not fit any window. The picture is extended by
  // repeating its edges: an eighth of its longer side, and enough for one 64 x 128 window on a
  // small picture.
  const int border = std::max(img.cols, img.rows) / 8;
  const int padX = std::max(border, (72 - img.cols + 1) / 2);
  const int padY = std::max(border, (136 - img.rows + 1) / 2);
  cv::Mat padded;
  cv::copyMakeBorder(img, padded, padY, padY, padX, padX, cv::BORDER_REPLICATE);
  cv::HOGDescriptor hog;
  hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
  std::vector<cv::Rect> found;
  std::vector<double> weights;
  // Every window that fires, grouped here rather than by the detector, so that a group's
  // size and best score are both known.
  hog.detectMultiScale(padded, found, weights, 0.0, cv::Size(8, 8), cv::Size(0, 0), 1.05, 0.0);
  groupWindows(found, weights);
  std::vector<cv::Rect> out;
  for (size_t i = 0; i < found.size(); ++i) {
    const cv::Rect& r = found[i];
    const double x0 = (r.x - padX) * sx, y0 = (r.y - padY) * sy;
    const double x1 = (r.x + r.width - padX) * sx, y1 = (r.y + r.height - padY) * sy;
    out.emplace_back(cv::Point(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0))),
                     cv::Point(static_cast<int>(std::ceil(x1)), static_cast<int>(std::ceil(y1))));
  }
  return clipped(out, bgr.size());
}

cv::Mat grabCutPeople(const cv::Mat& bgr, const std::vector<cv::Rect>& boxes) {
  CV_Assert(bgr.type() == CV_8UC3);
  cv::Mat mask = cv::Mat::zeros(bgr.size(), CV_8U);
  const cv::Rect frame(0, 0, bgr.cols, bgr.rows);
  for (const cv::Rect& r : clipped(boxes, bgr.size())) {
    if (r.width < 8 || r.height < 8) continue;
    // GrabCut learns the background from the pixels around the box: a margin of a tenth of
    // the box (the detector's boxes carry their own margin as well).
    const int mx = std::max(4, r.width / 10), my = std::max(4, r.height / 10);
    const cv::Rect roi = cv::Rect(r.x - mx, r.y - my, r.width + 2 * mx, r.height + 2 * my) & frame;
    const double t = std::min(1.0, static_cast<double>(kGrabCutHeight) / roi.height);
    const cv::Size small(std::max(8, static_cast<int>(std::lround(roi.width * t))),
                         std::max(8, static_cast<int>(std::lround(roi.height * t))));
    const double tx = static_cast<double>(small.width) / roi.width;
    const double ty = static_cast<double>(small.height) / roi.height;
    cv::Mat sub = resized(bgr(roi), small);
    cv::Rect inner(static_cast<int>(std::floor((r.x - roi.x) * tx)),
                   static_cast<int>(std::floor((r.y - roi.y) * ty)),
                   static_cast<int>(std::ceil(r.width * tx)), static_cast<int>(std::ceil(r.height * ty)));
    // Some background must remain around the box, even where it touches the picture's edge.
    inner &= cv::Rect(1, 1, small.width - 2, small.height - 2);
    if (inner.width < 4 || inner.height < 4) continue;
    cv::Mat labels, bgModel, fgModel;
    cv::theRNG().state = kRandomState;
    try {
      cv::grabCut(sub, labels, inner, bgModel, fgModel, kGrabCutIterations, cv::GC_INIT_WITH_RECT);
    } catch (const cv::Exception&) {
      continue;  // a box GrabCut cannot model adds nothing
    }
    cv::Mat person = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    cv::Mat full = resized(person, roi.size());
    cv::threshold(full, full, 127, 255, cv::THRESH_BINARY);
    // Only the box itself is the person's.
    const cv::Rect inRoi(r.x - roi.x, r.y - roi.y, r.width, r.height);
    cv::Mat target = mask(r);
    cv::max(target, full(inRoi), target);
  }
  return mask;
}

PersonSegmenter::PersonSegmenter(std::optional<std::string> modelFolder) {
  if (modelFolder && files::isRegularFile(*modelFolder + "/" + kSquareNetwork) &&
      files::isRegularFile(*modelFolder + "/" + kLandscapeNetwork)) {
    if (files::isRegularFile(*modelFolder + "/" + kPoseNetwork)) posePath_ = *modelFolder + "/" + kPoseNetwork;
    if (files::isRegularFile(*modelFolder + "/" + kObjectNetwork)) objectPath_ = *modelFolder + "/" + kObjectNetwork;
    if (files::isRegularFile(*modelFolder + "/" + kFaceNetwork)) facePath_ = *modelFolder + "/" + kFaceNetwork;
    if (files::isRegularFile(*modelFolder + "/" + kOutlineNetwork))
      outlinePath_ = *modelFolder + "/" + kOutlineNetwork;
    folder_ = std::move(modelFolder);
  }
}

PersonSegmenter::~PersonSegmenter() = default;

void PersonSegmenter::loadNetworks() {
  square_ = ml::loadOnnxModel(*folder_ + "/" + kSquareNetwork);
  landscape_ = ml::loadOnnxModel(*folder_ + "/" + kLandscapeNetwork);
  if (posePath_) poses_ = std::make_unique<PoseDetector>(*posePath_);
  if (objectPath_) objects_ = std::make_unique<ObjectDetector>(*objectPath_);
  if (facePath_) faces_ = std::make_unique<FaceDetector>(*facePath_);
  if (outlinePath_) outline_ = ml::loadOnnxModel(*outlinePath_);
  // The runtime prepares each convolution on its first run with a new input shape, which
  // costs more than the run itself: done here for the crops' shape, while the caller reads its
  // picture. The pose network runs at the picture's own shapes, unknown here, on threads of
  // their own: a run now would prepare nothing that it uses.
  const cv::Mat black = cv::Mat::zeros(256, 256, CV_8UC3);
  maskOutput(*square_, black, 256, 256, "mask", "person segmentation network");
}

void PersonSegmenter::prepare() {
  if (!folder_ || loading_.valid()) return;
  loading_ = std::async(std::launch::async, [this] { loadNetworks(); }).share();
}

void PersonSegmenter::prepareHere() {
  if (!folder_ || loading_.valid()) return;
  std::promise<void> done;
  try {
    loadNetworks();
    done.set_value();
  } catch (...) {
    done.set_exception(std::current_exception());
  }
  loading_ = done.get_future().share();
}

void PersonSegmenter::load() {
  prepare();
  loading_.get();  // throws what loading threw
}

cv::Rect pictureArea(const cv::Mat& bgr) {
  CV_Assert(bgr.type() == CV_8UC3);
  const cv::Rect all(0, 0, bgr.cols, bgr.rows);
  if (bgr.empty()) return all;
  auto dark = [&](const cv::Mat& line) {
    double lo, hi;
    cv::minMaxLoc(line.reshape(1), &lo, &hi);
    return hi <= kBarLevel;
  };
  int left = 0, right = bgr.cols, top = 0, bottom = bgr.rows;
  while (left < right && dark(bgr.col(left))) ++left;
  while (right > left && dark(bgr.col(right - 1))) --right;
  while (top < bottom && dark(bgr(cv::Rect(left, top, right - left, 1)))) ++top;
  while (bottom > top && dark(bgr(cv::Rect(left, bottom - 1, right - left, 1)))) --bottom;
  const cv::Rect picture(left, top, right - left, bottom - top);
  // A picture dark all over, or all but a sliver, has no bars.
  if (picture.area() < kMinPicture * all.area()) return all;
  return picture;
}

cv::Mat PersonSegmenter::segment(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people) {
  if (bgr.empty()) return cv::Mat::zeros(bgr.size(), CV_8U);
  CV_Assert(bgr.type() == CV_8UC3);
  if (!folder_) return grabCutPeople(bgr, people ? *people : detectPeople(bgr));
  // Black bars around the picture (a letterboxed or pillar-boxed frame) are not looked at: the
  // picture's edges are where its people are cut, and the networks see the picture alone, as
  // they would the same picture without bars.
  const cv::Rect picture = pictureArea(bgr);
  if (picture == cv::Rect(0, 0, bgr.cols, bgr.rows)) return networkMask(bgr, people);
  std::optional<std::vector<cv::Rect>> inPicture;
  if (people) {
    inPicture.emplace();
    for (const cv::Rect& r : *people) inPicture->push_back(r - picture.tl());
  }
  cv::Mat mask = cv::Mat::zeros(bgr.size(), CV_8U);
  networkMask(bgr(picture).clone(), inPicture).copyTo(mask(picture));
  return mask;
}

std::vector<PersonSegmenter::Found> PersonSegmenter::find(const cv::Mat& bgr,
                                                          std::optional<std::vector<cv::Rect>>* detected,
                                                          std::vector<DetectedObject>* seen,
                                                          const std::vector<DetectedObject>* given) {
  std::vector<Found> out;
  if (bgr.empty()) return out;
  CV_Assert(bgr.type() == CV_8UC3);
  if (!posePath_ && !objectPath_ && !facePath_) {
    for (const cv::Rect& r : detectPeople(bgr)) out.push_back({r, {}, std::nullopt});
    return out;
  }
  load();
  const cv::Rect frame(0, 0, bgr.cols, bgr.rows);
  auto pixels = [&](const cv::Rect2d& b) {
    return cv::Rect(cv::Point(static_cast<int>(std::floor(b.x)), static_cast<int>(std::floor(b.y))),
                    cv::Point(static_cast<int>(std::ceil(b.br().x)), static_cast<int>(std::ceil(b.br().y)))) &
           frame;
  };
  const std::vector<DetectedObject> found =
      given ? *given : objects_ ? objects_->detect(bgr) : std::vector<DetectedObject>{};
  // The detector's people and animals. A person detection is an animal's where the detector
  // takes the same object (boxes overlapping as one object's) more likely for some animal: its
  // animal kinds' scores together (an ape is called a bit of a dog, a bear and a cat at once).
  std::vector<DetectedObject> objects;
  for (const DetectedObject& o : found)
    if (isAnimalKind(o.kind)) objects.push_back(o);
  for (const DetectedObject& o : found) {
    if (o.kind != kPersonKind) continue;
    std::map<int, double> animal;
    for (const DetectedObject& a : found)
      if (isAnimalKind(a.kind) && overlap(a.box, o.box) > kSameObject) animal[a.kind] = std::max(animal[a.kind], a.score);
    if (anyOf(animal) <= o.score) objects.push_back(o);
  }
  if (seen) *seen = objects;
  if (detected && objects_) {
    detected->emplace();
    for (const DetectedObject& o : objects)
      if (o.kind == kPersonKind && o.score >= kWeakPerson)
        if (const cv::Rect box = pixels(o.box); !box.empty()) (*detected)->push_back(box);
  }
  auto claims = [&](const cv::Rect2d& box, bool animal) { return vision::claims(objects, box, animal); };
  if (poses_)
    for (const PersonPose& p : poses_->detect(bgr)) {
      const double person = claims(p.box, false), animal = claims(p.box, true);
      if (objects_ && p.box.height * objects_->finestScale(bgr.size()) >= kConfirmable) {
        if (person < kConfirmPose || animal > person) continue;
      } else if (animal >= kSureAnimal && animal > person) {
        continue;
      }
      Found f;
      f.sure = person >= kPersonObject && animal <= person - kClearPerson;
      f.box = pixels(p.box);
      if (f.box.empty()) continue;
      for (int k = 0; k < kKeyPoints; ++k) {
        const cv::Point at(static_cast<int>(std::lround(p.points[k].x)), static_cast<int>(std::lround(p.points[k].y)));
        if (p.scores[k] >= kAnchorScore && frame.contains(at)) f.anchors.push_back(at);
      }
      f.pose = p;
      out.push_back(std::move(f));
    }
  // People the pose network missed (turned away, in the dark, small, hidden in part): the
  // detector's, where it takes the place for a person clearly more than for any animal (a
  // kangaroo, a heron or a bee it calls a bit of both) and no person found already stands. One
  // filling much of the picture shows a person's face where the face detector sees one: an
  // animal's face close up (a monkey's) is taken for a person by the detector, not by the face
  // detector.
  const std::vector<DetectedFace> faces = faces_ ? faces_->detect(bgr, kHumanFace) : std::vector<DetectedFace>{};
  auto showsFace = [&](const cv::Rect2d& box) {
    return std::any_of(faces.begin(), faces.end(), [&](const DetectedFace& f) {
      return box.contains(cv::Point2d(f.box.x + f.box.width / 2, f.box.y + f.box.height / 2));
    });
  };
  const size_t withPoses = out.size();
  // Whether `o` is a person the detector alone finds, and their box: the detector's larger box
  // of them (a weaker detection holding theirs nearly whole, no animal more likely there) where
  // it drew a first one around the part of them it saw best, the head and shoulders above a
  // railing.
  auto objectPerson = [&](const DetectedObject& o) -> std::optional<cv::Rect> {
    if (o.kind != kPersonKind || o.box.height < kSmallestObjectPerson) return std::nullopt;
    if (o.box.height < kSmallObjectPerson && o.score < kSmallPersonObject) return std::nullopt;
    if (claims(o.box, true) > o.score - kClearPerson) return std::nullopt;
    if (faces_ && o.box.area() >= kCloseUpObject * bgr.total() && !showsFace(o.box)) return std::nullopt;
    for (size_t i = 0; i < withPoses; ++i) {
      const cv::Rect2d& pose = out[i].pose->box;
      const cv::Point2d centre(pose.x + pose.width / 2, pose.y + pose.height / 2);
      if (overlap(pose, o.box) > kSamePerson || (o.box.contains(centre) && pose.height > o.box.height / kSameHeight))
        return std::nullopt;
    }
    cv::Rect2d whole = o.box;
    for (const DetectedObject& w : objects)
      if (w.kind == kPersonKind && w.score < o.score && w.score >= kWeakPerson &&
          (w.box & o.box).area() >= kHoldsPerson * o.box.area() && w.box.area() <= kWholePerson * o.box.area() &&
          claims(w.box, true) <= w.score)
        whole |= w.box;
    const cv::Rect box = pixels(whole);
    if (box.empty()) return std::nullopt;
    return box;
  };
  for (const DetectedObject& o : objects)
    if (o.score >= kPersonObject)
      if (auto box = objectPerson(o)) out.push_back({*box, {}, std::nullopt, true});
  // A weaker detection is a person beside one the detector is sure of: about as tall, standing
  // on about the same ground, no farther from them than the wider one is wide (students in a row
  // of a dim hall).
  const size_t foundBefore = out.size();
  for (const DetectedObject& o : objects) {
    if (o.kind != kPersonKind || o.score >= kPersonObject || o.score < kWeakPerson) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Found& f) { return overlap(f.box, o.box) > kSamePerson; }))
      continue;  // one found already
    const auto end = out.begin() + static_cast<std::ptrdiff_t>(foundBefore);
    const bool beside = std::any_of(out.begin(), end, [&](const Found& f) {
      if (!f.sure) return false;
      const double taller = std::max<double>(f.box.height, o.box.height);
      const double wider = std::max<double>(f.box.width, o.box.width);
      const double gap = std::max({0.0, f.box.x - o.box.br().x, o.box.x - f.box.br().x});
      return taller <= kSameHeight * std::min<double>(f.box.height, o.box.height) && gap <= wider &&
             std::abs(f.box.br().y - o.box.br().y) <= kSameGround * taller;
    });
    if (beside)
      if (auto box = objectPerson(o)) out.push_back({*box, {}, std::nullopt, true});
  }
  // A close-up whose face fills much of the picture: neither network sees a body there. The
  // face, where nobody found already holds it and no animal is more likely, is a person: the
  // face and what lies below it, as wide again on each side.
  for (const DetectedFace& face : faces) {
    if (face.box.width < kCloseUpFace * std::min(bgr.cols, bgr.rows)) continue;
    const cv::Point2d centre(face.box.x + face.box.width / 2, face.box.y + face.box.height / 2);
    if (std::any_of(out.begin(), out.end(), [&](const Found& f) { return f.box.contains(centre); })) continue;
    if (claims(face.box, true) > claims(face.box, false)) continue;
    const cv::Rect2d person(face.box.x - face.box.width / 2, face.box.y - face.box.height / 4, 2 * face.box.width,
                            bgr.rows);
    const cv::Rect box = pixels(person);
    if (!box.empty()) out.push_back({box, {centre}, std::nullopt});
  }
  return out;
}

std::vector<cv::Rect> PersonSegmenter::findPeople(const cv::Mat& bgr) {
  std::vector<cv::Rect> out;
  for (const Found& f : find(bgr)) out.push_back(f.box);
  return out;
}

namespace {

// A rectangle of `size` around `centre`, moved inside `frame` where it fits and cut to it
// where it does not.
cv::Rect cropAround(cv::Point2d centre, cv::Size2d size, const cv::Rect& frame) {
  auto axis = [](double c, double len, int lo, int hi) {
    len = std::min(len, static_cast<double>(hi - lo));
    double a = std::clamp(c - len / 2, static_cast<double>(lo), hi - len);
    const int first = static_cast<int>(std::lround(a));
    return std::pair{first, std::min(hi, first + static_cast<int>(std::lround(len)))};
  };
  auto [x0, x1] = axis(centre.x, size.width, frame.x, frame.br().x);
  auto [y0, y1] = axis(centre.y, size.height, frame.y, frame.br().y);
  return cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1));
}

// The person's own part of their box: the mask regions reaching into it are theirs.
cv::Rect personCore(const cv::Rect& box) {
  return cv::Rect(box.x + box.width / 4, box.y + box.height / 5, std::max(1, box.width / 2),
                  std::max(1, box.height * 3 / 5));
}

// `box` widened by `part` of its width and height on every side.
cv::Rect widened(const cv::Rect& box, double part) {
  const int dx = static_cast<int>(std::lround(part * box.width));
  const int dy = static_cast<int>(std::lround(part * box.height));
  return cv::Rect(box.x - dx, box.y - dy, box.width + 2 * dx, box.height + 2 * dy);
}

// Flags in `keep` (one per label of `labels`) the regions reaching into `area`; the background
// (label 0) never.
void markRegionsIn(const cv::Mat& labels, const cv::Rect& area, std::vector<uint8_t>& keep) {
  for (int y = area.y; y < area.br().y; ++y) {
    const int* row = labels.ptr<int>(y);
    for (int x = area.x; x < area.br().x; ++x) keep[row[x]] = row[x] != 0;
  }
}

// The regions flagged in `keep`, as a mask.
cv::Mat regionsOf(const cv::Mat& labels, const std::vector<uint8_t>& keep) {
  cv::Mat mask = cv::Mat::zeros(labels.size(), CV_8U);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    uint8_t* m = mask.ptr<uint8_t>(y);
    for (int x = 0; x < labels.cols; ++x) m[x] = keep[row[x]] ? 255 : 0;
  }
  return mask;
}

// The pieces of `pieces` that a mask cut to `area` would end on a straight edge with: those on
// an edge of `area` inside the picture (not on its border), short of the person's `core`.
cv::Mat cutPieces(const cv::Mat& pieces, const cv::Rect& area, const cv::Rect& core) {
  cv::Mat labels;
  std::vector<uint8_t> cut(cv::connectedComponents(pieces, labels, 8, CV_32S), 0);
  auto mark = [&](int x, int y) { cut[labels.at<int>(y, x)] = 1; };
  for (int x = area.x; x < area.br().x; ++x) {
    if (area.y > 0) mark(x, area.y);
    if (area.br().y < labels.rows) mark(x, area.br().y - 1);
  }
  for (int y = area.y; y < area.br().y; ++y) {
    if (area.x > 0) mark(area.x, y);
    if (area.br().x < labels.cols) mark(area.br().x - 1, y);
  }
  const cv::Rect in = core & cv::Rect(0, 0, labels.cols, labels.rows);
  for (int y = in.y; y < in.br().y; ++y) {
    const int* row = labels.ptr<int>(y);
    for (int x = in.x; x < in.br().x; ++x) cut[row[x]] = 0;
  }
  cut[0] = 0;
  return regionsOf(labels, cut);
}

// Carries a person's mask `found` (on `foundCrop`, which ran into that crop's edges) on with
// `soft`, what the network sees over `crop` around it. Inside the old crop, what `soft` does not
// see and that meets the old crop's edges is dropped, short of the person's `core`; past it, what
// `soft` marks joined to the mask is `carried` (on `crop`). Else the edges would cut the mask
// straight: through a neighbour the crop took in half, or through a wall between two heads.
void extendPast(const cv::Mat& soft, const cv::Rect& crop, const cv::Rect& core, cv::Mat& found,
                const cv::Rect& foundCrop, cv::Mat& carried) {
  const cv::Rect inner = foundCrop - crop.tl();
  cv::Mat doubt = cv::Mat::zeros(soft.size(), CV_8U);
  doubt(inner).setTo(255, (found >= 128) & (soft(inner) < 128));
  found.setTo(0, cutPieces(doubt, inner, core - crop.tl())(inner));
  cv::Mat joined = soft.clone();
  found.copyTo(joined(inner));
  cv::Mat labels;
  std::vector<uint8_t> keep(cv::connectedComponents(joined >= 128, labels, 8, CV_32S), 0);
  markRegionsIn(labels, inner, keep);
  cv::Mat past = regionsOf(labels, keep);
  past(inner).setTo(0);
  if (cv::countNonZero(past) == 0) return;
  // With their soft rim.
  cv::dilate(past, past, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
  past(inner).setTo(0);
  carried = cv::Mat::zeros(soft.size(), CV_8U);
  soft.copyTo(carried, past);
}

}  // namespace

void PersonSegmenter::addLimbs(const cv::Mat& bgr, const PersonPose& pose, const cv::Rect& crop, cv::Mat& soft) {
  // The limbs: shoulder to elbow to wrist, hip to knee to ankle, each side; a hand or a foot
  // reaches past the wrist or ankle by kLimbReach of the limb's last segment.
  static constexpr int kLimbs[][3] = {{5, 7, 9}, {6, 8, 10}, {11, 13, 15}, {12, 14, 16}};
  auto in = [&](int k) { return pose.points[k] - cv::Point2d(crop.tl()); };
  auto sure = [&](int k) { return pose.scores[k] >= kAnchorScore; };
  auto inMask = [&](cv::Point2d q) {
    const cv::Point at(static_cast<int>(std::lround(q.x)), static_cast<int>(std::lround(q.y)));
    return at.x >= 0 && at.y >= 0 && at.x < soft.cols && at.y < soft.rows && soft.at<uint8_t>(at) >= 128;
  };
  // The lines of the limbs found, and whether the network left any of their joints out.
  std::vector<std::pair<cv::Point2d, cv::Point2d>> lines;
  bool missing = false;
  for (const auto& limb : kLimbs)
    for (int j = 0; j < 2; ++j) {
      const int a = limb[j], b = limb[j + 1];
      if (!sure(a) || !sure(b)) continue;
      cv::Point2d end = in(b);
      if (j == 1) end += (in(b) - in(a)) * kLimbReach;
      lines.emplace_back(in(a), end);
      missing = missing || !inMask(in(b)) || !inMask(end);
    }
  if (!missing) return;
  double height = 0;
  for (int k = 0; k < kKeyPoints; ++k)
    for (int l = 0; l < kKeyPoints; ++l)
      if (sure(k) && sure(l)) height = std::max(height, std::abs(pose.points[k].y - pose.points[l].y));
  if (height <= 0) return;
  // GrabCut over the crop (at most kGrabCutHeight tall): the limbs' lines and the network's
  // sure person are the person, what it marked the probable person, a band around the limbs
  // probable background, the rest background.
  const double t = std::min(1.0, static_cast<double>(kGrabCutHeight) / crop.height);
  const cv::Size small(std::max(8, static_cast<int>(std::lround(crop.width * t))),
                       std::max(8, static_cast<int>(std::lround(crop.height * t))));
  const double sx = static_cast<double>(small.width) / crop.width, sy = static_cast<double>(small.height) / crop.height;
  auto scaled = [&](cv::Point2d q) { return cv::Point(static_cast<int>(std::lround(q.x * sx)), static_cast<int>(std::lround(q.y * sy))); };
  cv::Mat softSmall = resized(soft, small);
  cv::Mat labels(small, CV_8U, cv::Scalar(cv::GC_BGD));
  cv::Mat band = cv::Mat::zeros(small, CV_8U);
  const int reach = std::max(2, static_cast<int>(std::lround(kLimbBand * height * sy)));
  const int thick = std::max(1, static_cast<int>(std::lround(kLimbLine * height * sy)));
  for (const auto& [a, b] : lines) cv::line(band, scaled(a), scaled(b), cv::Scalar(255), 2 * reach + 1);
  labels.setTo(cv::GC_PR_BGD, band);
  labels.setTo(cv::GC_PR_FGD, softSmall >= 64);
  labels.setTo(cv::GC_FGD, softSmall >= 224);
  for (const auto& [a, b] : lines) cv::line(labels, scaled(a), scaled(b), cv::Scalar(cv::GC_FGD), thick);
  // GrabCut decides only in the band: it works on the band's surroundings, as far again around
  // it, rather than on the whole crop.
  const cv::Rect bandBox = cv::boundingRect(band);
  const cv::Rect around = cv::Rect(bandBox.x - 2 * reach, bandBox.y - 2 * reach, bandBox.width + 4 * reach,
                                   bandBox.height + 4 * reach) &
                          cv::Rect(cv::Point(0, 0), small);
  cv::Mat bgModel, fgModel;
  cv::theRNG().state = kRandomState;
  try {
    cv::Mat aroundLabels = labels(around);
    cv::grabCut(resized(bgr(crop), small)(around), aroundLabels, cv::Rect(), bgModel, fgModel, kGrabCutIterations,
                cv::GC_INIT_WITH_MASK);
  } catch (const cv::Exception&) {
    return;  // colours GrabCut cannot model add nothing
  }
  // What it adds near the limbs is the person's.
  cv::Mat person = ((labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD)) & band;
  cv::Mat full = resized(person, soft.size());
  cv::threshold(full, full, 127, 255, cv::THRESH_BINARY);
  cv::max(soft, full, soft);
}

void PersonSegmenter::segmentPerson(const cv::Mat& bgr, const Found& person, cv::Mat& found, cv::Rect& crop,
                                    Carried& carried) {
  selfiePerson(bgr, person, found, crop, carried);
  if (!outline_) return;
  // The single-person network adds to a person the selfie networks found. Where they found
  // nothing (someone small, dim or turned away), it outlines only a person the detector itself
  // is sure of: given any box it outlines something shaped like a person, a statue as readily
  // as a passer-by.
  if (!found.empty() || person.sure) addOutline(bgr, person.box, found, crop, found.empty());
}

void PersonSegmenter::addOutline(const cv::Mat& bgr, const cv::Rect& box, cv::Mat& found, cv::Rect& crop,
                                 bool alone) {
  // It was made for a body standing up in the middle of its square: a box wider than tall is a
  // head or a face more often than a body, and it outlines a body shape beside one.
  const double least = alone ? kOutlineAloneHeight : std::min(kOutlineHeight, kOutlineShare * bgr.rows);
  if (box.height < least || box.width > box.height) return;
  const cv::Rect frame(0, 0, bgr.cols, bgr.rows);
  // The network's input: a square around the person, black past the picture's edges.
  const double side = kOutlineMargin * std::max(box.width, box.height);
  const double scale = kOutlineSide / side;
  const cv::Point2d origin(box.x + box.width / 2.0 - side / 2, box.y + box.height / 2.0 - side / 2);
  auto toInput = [&](double v, double o) { return static_cast<int>(std::lround((v - o) * scale)); };
  const cv::Rect square(cv::Point(static_cast<int>(std::floor(origin.x)), static_cast<int>(std::floor(origin.y))),
                        cv::Point(static_cast<int>(std::ceil(origin.x + side)),
                                  static_cast<int>(std::ceil(origin.y + side))));
  const cv::Rect seen = square & frame;
  const cv::Rect into = cv::Rect(cv::Point(toInput(seen.x, origin.x), toInput(seen.y, origin.y)),
                                 cv::Point(toInput(seen.br().x, origin.x), toInput(seen.br().y, origin.y))) &
                        cv::Rect(0, 0, kOutlineSide, kOutlineSide);
  if (seen.empty() || into.empty()) return;
  cv::Mat input = cv::Mat::zeros(kOutlineSide, kOutlineSide, CV_8UC3);
  cv::resize(bgr(seen), input(into), into.size(), 0, 0, cv::INTER_AREA);
  const cv::Mat logits =
      maskOutput(*outline_, input, kOutlineSide, kOutlineSide, "segmentation", "person outline network");
  // Its logits back on the picture, as a soft mask of where it is sure (see kOutlineSure).
  cv::Mat back;
  cv::resize(logits(into), back, seen.size(), 0, 0, cv::INTER_LINEAR);
  cv::exp(kOutlineSure - back, back);
  back = 255.0 / (1.0 + back);
  cv::Mat soft;
  back.convertTo(soft, CV_8U);
  // What it marks reaching into the person's core, and no farther from their box than
  // kOutlineReach of it (see kOutlinePast), is theirs: the network marks a neighbour, a figure on
  // the wall behind or the seat under a person as readily.
  const cv::Rect core = (personCore(box) & seen) - seen.tl();
  const cv::Rect reach = (widened(box, kOutlineReach) & seen) - seen.tl();
  if (core.empty() || reach.empty()) return;
  cv::Mat labels;
  std::vector<uint8_t> keep(cv::connectedComponents(soft >= 128, labels, 8, CV_32S), 0);
  markRegionsIn(labels, core, keep);
  std::vector<int> inReach(keep.size(), 0), pastReach(keep.size(), 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    for (int x = 0; x < labels.cols; ++x)
      if (keep[row[x]]) ++(reach.contains({x, y}) ? inReach : pastReach)[row[x]];
  }
  // Regions running only a little past the reach are kept whole (see kOutlinePast); the others
  // are cut to it.
  std::vector<uint8_t> whole(keep.size(), 0), running(keep.size(), 0);
  for (size_t l = 1; l < keep.size(); ++l) {
    whole[l] = keep[l] && pastReach[l] > 0 && pastReach[l] <= kOutlinePast * inReach[l];
    running[l] = keep[l] && pastReach[l] > kOutlinePast * inReach[l];
    keep[l] = keep[l] && !whole[l];
  }
  cv::Mat inside = cv::Mat::zeros(soft.size(), CV_8U);
  regionsOf(labels(reach), keep).copyTo(inside(reach));
  // What a region running on past the reach (into a neighbour, a seat) adds to the person's mask
  // and that meets the reach's edge is not theirs, short of their core: cut there, it would end
  // in a straight line across the neighbour.
  cv::Mat extra = cv::Mat::zeros(soft.size(), CV_8U);
  regionsOf(labels(reach), running).copyTo(extra(reach));
  if (const cv::Rect both = crop & seen; !found.empty() && !both.empty())
    extra(both - seen.tl()).setTo(0, found(both - crop.tl()) >= 128);
  inside.setTo(0, cutPieces(extra, reach, core));
  const cv::Mat kept = regionsOf(labels, whole);
  cv::Mat mine = inside | kept;
  if (cv::countNonZero(mine) == 0) return;
  // With their soft rim, inside the reach or around the regions kept whole.
  cv::dilate(mine, mine, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
  cv::Mat limit;
  cv::dilate(kept, limit, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
  limit(reach).setTo(255);
  mine &= limit;
  cv::Mat added = cv::Mat::zeros(soft.size(), CV_8U);
  soft.copyTo(added, mine);
  // Laid on the person's mask, its crop grown to hold both.
  const cv::Rect addedAt = cv::boundingRect(mine) + seen.tl();
  if (found.empty()) {  // the person's mask is the outline's alone
    found = cv::Mat::zeros(addedAt.size(), CV_8U);
    crop = addedAt;
  }
  const cv::Rect both = crop | addedAt;
  if (both != crop) {
    cv::Mat grown = cv::Mat::zeros(both.size(), CV_8U);
    found.copyTo(grown(crop - both.tl()));
    found = grown;
    crop = both;
  }
  cv::Mat target = found(addedAt - crop.tl());
  cv::max(target, added(addedAt - seen.tl()), target);
}

void PersonSegmenter::selfiePerson(const cv::Mat& bgr, const Found& person, cv::Mat& found, cv::Rect& foundCrop,
                                   Carried& carried) {
  const cv::Rect& box = person.box;
  const std::optional<PersonPose>& pose = person.pose;
  const cv::Rect frame(0, 0, bgr.cols, bgr.rows);
  const cv::Rect core = personCore(box) & frame;
  if (core.empty()) return;
  // A square around the person with room around them, but no wider or taller than the room
  // the person needs: a crop reaching over to somebody else beside them would show the network
  // two people, and it marks the one that fills more of its input.
  const double side = std::max<double>(kMinCropSide, kCropMargin * std::max(box.width, box.height));
  const double w = std::min(side, std::max(double{kMinCropSide}, kCropMargin * box.width));
  const double h = std::min(side, std::max(double{kMinCropSide}, kCropMargin * box.height));
  const cv::Point2d centre(box.x + box.width / 2.0, box.y + box.height / 2.0);
  cv::Rect crop = cropAround(centre, {w, h}, frame);
  // `found`: the person's mask in the last crop that found them, carried on by a grown crop
  // that does not (see extendPast()).
  found.release();
  carried = {};
  // Whether both passes see the person matters only for someone small (see kMirroredHeight).
  const bool small = box.height < kMirroredHeight;
  auto pass = [&](const cv::Rect& area, cv::Mat* both) {
    return area.width >= kLandscapeAspect * area.height
               ? networkPass(*landscape_, bgr(area), 256, 144, area.size(), both)
               : networkPass(*square_, bgr(area), 256, 256, area.size(), both);
  };
  // Carries the person's mask on past the edges of its crop that it ran into (see extendPast()),
  // with `wider`, a pass over `around` (a larger crop holding that one). A larger crop shows the
  // person small, and the network may miss what lies beside them: crops the size of the last one,
  // moved across each such edge by half their size, add what it sees there at the same scale.
  auto carryOn = [&](const cv::Mat& wider, const cv::Rect& around) {
    const cv::Mat on = found >= 128;
    cv::Rect all = around;
    std::vector<std::pair<cv::Rect, cv::Mat>> slid;
    auto add = [&](int dx, int dy, bool touched) {
      if (!touched) return;
      const cv::Rect r = (foundCrop + cv::Point(dx, dy)) & frame;
      if (r.empty() || r == foundCrop) return;
      slid.emplace_back(r, pass(r, nullptr));
      all |= r;
    };
    add(-foundCrop.width / 2, 0, foundCrop.x > 0 && cv::countNonZero(on.col(0)) > 0);
    add(foundCrop.width / 2, 0, foundCrop.br().x < frame.width && cv::countNonZero(on.col(on.cols - 1)) > 0);
    add(0, -foundCrop.height / 2, foundCrop.y > 0 && cv::countNonZero(on.row(0)) > 0);
    add(0, foundCrop.height / 2, foundCrop.br().y < frame.height && cv::countNonZero(on.row(on.rows - 1)) > 0);
    cv::Mat canvas = cv::Mat::zeros(all.size(), CV_8U);
    wider.copyTo(canvas(around - all.tl()));
    for (const auto& [r, soft] : slid) {
      cv::Mat t = canvas(r - all.tl());
      cv::max(t, soft, t);
    }
    extendPast(canvas, all, core, found, foundCrop, carried.mask);
    carried.crop = all;
  };
  for (int round = 0;; ++round) {
    cv::Mat both;
    const cv::Mat soft = pass(crop, small ? &both : nullptr);
    cv::Mat inside = soft >= 128;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(inside, labels, stats, centroids, 8, CV_32S);
    // The regions that reach into the person's core are the person.
    std::vector<uint8_t> keep(n, 0);
    markRegionsIn(labels, (core & crop) - crop.tl(), keep);
    // And the regions on the person's key points: a hand, a foot, an arm held away.
    for (const cv::Point& a : person.anchors)
      if (crop.contains(a)) {
        const int l = labels.at<int>(a - crop.tl());
        if (l != 0) keep[l] = 1;
      }
    auto rectOf = [&](int l) {
      return cv::Rect(stats.at<int>(l, cv::CC_STAT_LEFT), stats.at<int>(l, cv::CC_STAT_TOP),
                      stats.at<int>(l, cv::CC_STAT_WIDTH), stats.at<int>(l, cv::CC_STAT_HEIGHT));
    };
    // Of those, the largest is the person; a small piece beside it (a cone, a sheet of paper
    // reaching into the core) is not theirs.
    int largest = 0;
    for (int l = 1; l < n; ++l)
      if (keep[l] && (largest == 0 || stats.at<int>(l, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)))
        largest = l;
    // A grown crop that no longer finds the person (too small in it now) carries on their mask
    // from the last crop.
    if (largest == 0) {  // nobody there (any more)
      if (!found.empty()) carryOn(soft, crop);
      return;
    }
    // Someone small is there only where the picture and its mirror image both show them: the
    // mean of the two also marks a sign on a post that one of them half takes for a walker.
    if (small) {
      bool seen = false;
      for (int y = 0; y < labels.rows && !seen; ++y) {
        const int* row = labels.ptr<int>(y);
        const uint8_t* b = both.ptr<uint8_t>(y);
        for (int x = 0; x < labels.cols && !seen; ++x) seen = keep[row[x]] && b[x] >= 128;
      }
      if (!seen) {
        if (!found.empty()) carryOn(soft, crop);
        return;
      }
    }
    cv::Rect person;
    for (int l = 1; l < n; ++l) {
      if (keep[l] && stats.at<int>(l, cv::CC_STAT_AREA) < kPiece * stats.at<int>(largest, cv::CC_STAT_AREA)) keep[l] = 0;
      if (keep[l]) person |= rectOf(l);
    }
    // Someone beside the person (a companion the detector missed) is kept too: a region standing
    // up like a person (taller than wide, not a post), as tall as the person within a third and
    // standing on about the same ground. Signs, cones, posts and litter are not.
    for (int l = 1; l < n; ++l) {
      const cv::Rect r = rectOf(l);
      if (keep[l] || r.height < 1.5 * r.width || r.height > 6 * r.width) continue;
      if (std::abs(r.height - person.height) > person.height / 3) continue;
      if (std::abs(r.br().y - person.br().y) > person.height / 4) continue;
      keep[l] = 1;
      person |= r;
    }
    // Edges of the crop inside the picture that the person touches: the crop was too small.
    const bool left = person.x == 0 && crop.x > frame.x;
    const bool top = person.y == 0 && crop.y > frame.y;
    const bool right = person.br().x == crop.width && crop.br().x < frame.br().x;
    const bool bottom = person.br().y == crop.height && crop.br().y < frame.br().y;
    // The person's regions with their soft rim.
    cv::Mat mine = regionsOf(labels, keep);
    cv::dilate(mine, mine, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
    found = cv::Mat::zeros(inside.size(), CV_8U);
    soft.copyTo(found, mine);
    foundCrop = crop;
    if (pose) addLimbs(bgr, *pose, crop, found);
    if (left || top || right || bottom) {
      // Grow around the person as found so far, by a quarter of the crop on each side they
      // touch.
      const cv::Rect seen = person + crop.tl();
      const int gx = crop.width / 4, gy = crop.height / 4;
      cv::Rect grown(cv::Point(std::min(crop.x, seen.x) - (left ? gx : 0), std::min(crop.y, seen.y) - (top ? gy : 0)),
                     cv::Point(std::max(crop.br().x, seen.br().x) + (right ? gx : 0),
                               std::max(crop.br().y, seen.br().y) + (bottom ? gy : 0)));
      // Kept square where the picture allows, so the person is not squeezed.
      const double side = std::max(grown.width, grown.height);
      grown = cropAround({grown.x + grown.width / 2.0, grown.y + grown.height / 2.0}, {side, side}, frame) |
              (grown & frame);
      if (grown != crop && round < kMaxGrowth) {
        crop = grown;
        continue;
      }
      // Grown as often as it may.
      if (grown != crop) carryOn(pass(grown, nullptr), grown);
    }
    return;
  }
}

namespace {

// Whether the mask `soft` (on `crop`) of found[index] spread no farther than kSpreadMask times
// their box, or lies enough (kBackedMask) where the detector saw people (`detected`) or around
// the boxes of the others found (kBackedMargin).
template <typename Found>
bool backedMask(const cv::Mat& soft, const cv::Rect& crop, size_t index, const std::vector<Found>& found,
                const std::vector<cv::Rect>& detected) {
  const cv::Mat mine = soft >= 128;
  const double area = cv::countNonZero(mine);
  if (area <= kSpreadMask * found[index].box.area()) return true;
  cv::Mat seen = cv::Mat::zeros(crop.size(), CV_8U);
  auto mark = [&](const cv::Rect& box) {
    if (const cv::Rect in = widened(box, kBackedMargin) & crop; !in.empty()) seen(in - crop.tl()).setTo(255);
  };
  for (const cv::Rect& box : detected) mark(box);
  for (size_t j = 0; j < found.size(); ++j)
    if (j != index) mark(found[j].box);
  return cv::countNonZero(mine & seen) >= kBackedMask * area;
}

}  // namespace

cv::Mat PersonSegmenter::networkMask(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people) {
  // Loading the runtime and the networks runs on a thread of its own: HOG, when it finds the
  // people, runs meanwhile.
  prepare();
  std::vector<Found> found;
  std::optional<std::vector<cv::Rect>> detected;  // the detector's people, when it looked
  std::vector<DetectedObject> seen;  // its people and animals
  try {
    if (people) {
      for (const cv::Rect& r : clipped(*people, bgr.size())) found.push_back({r, {}, std::nullopt});
    } else {
      found = find(bgr, &detected, &seen);
    }
  } catch (...) {
    loading_.wait();
    throw;
  }
  load();
  if (found.empty() && !people && objects_ && poses_) {
    // Nobody upright: someone lying down, or footage turned on its side (a phone's clip whose
    // turn was lost), shows its people across the frame, where the networks, which look for
    // people standing or sitting up, miss them. The frame turned a quarter each way is looked at
    // as it is. A person found there is taken only where both networks agree (the pose network's
    // person the detector is sure of) and the detector, upright, takes the place for no animal
    // more than for a person: turned, a rhinoceros or an ibex lies like a person. The turn with
    // more such people is taken, and its mask turned back. (Turned upside down, buildings show
    // people that are not there: that turn is not looked at.)
    std::vector<Found> best;
    std::optional<std::vector<cv::Rect>> bestDetected;
    cv::Mat bestTurned;
    int bestTurn = 0;
    for (const int turn : {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_90_COUNTERCLOCKWISE}) {
      cv::Mat turned;
      cv::rotate(bgr, turned, turn);
      // The detector alone first: where it is sure of nobody, neither is find().
      const std::vector<DetectedObject> objects = objects_->detect(turned);
      if (std::none_of(objects.begin(), objects.end(),
                       [](const DetectedObject& o) { return o.kind == kPersonKind && o.score >= kPersonObject; }))
        continue;
      std::optional<std::vector<cv::Rect>> turnedDetected;
      std::vector<Found> there = find(turned, &turnedDetected, nullptr, &objects);
      // A box in the turned frame, upright.
      auto upright = [&](const cv::Rect& r) {
        return turn == cv::ROTATE_90_CLOCKWISE ? cv::Rect2d(r.y, bgr.rows - r.br().x, r.height, r.width)
                                               : cv::Rect2d(bgr.cols - r.br().y, r.x, r.height, r.width);
      };
      std::erase_if(there, [&](const Found& f) {
        const cv::Rect2d box = upright(f.box);
        return !f.sure || !f.pose || claims(seen, box, true) > claims(seen, box, false);
      });
      if (there.size() > best.size()) {
        best = std::move(there);
        bestDetected = std::move(turnedDetected);
        bestTurned = turned;
        bestTurn = turn;
      }
    }
    if (!best.empty()) {
      cv::Mat back;
      cv::rotate(peopleMask(bestTurned, std::move(best), bestDetected), back,
                 bestTurn == cv::ROTATE_90_CLOCKWISE ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_90_CLOCKWISE);
      return back;
    }
  }
  return peopleMask(bgr, std::move(found), detected);
}

cv::Mat PersonSegmenter::peopleMask(const cv::Mat& bgr, std::vector<Found> found,
                                    const std::optional<std::vector<cv::Rect>>& detected) {
  // Nobody found, nobody named: nothing is segmented, so nothing can be taken for a person.
  cv::Mat mask = cv::Mat::zeros(bgr.size(), CV_8U);
  if (found.empty()) return mask;
  // The largest people first (ties in the order found), every one of them.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.box.area() > b.box.area(); });
  // Each person is segmented on their own (on a few threads: GrabCut and the small network
  // runs use a core or two each), then their masks are laid down in order; a person whom the
  // people before them already cover is not laid down (a second detection of the same person),
  // so the mask is the one a single thread would give.
  std::vector<cv::Mat> masks(found.size());
  std::vector<cv::Rect> crops(found.size());
  std::vector<Carried> carried(found.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < found.size();) segmentPerson(bgr, found[i], masks[i], crops[i], carried[i]);
  };
  const size_t helpers = std::min<size_t>(found.size(), kPeopleThreads) - 1;
  std::vector<std::future<void>> running;
  for (size_t i = 0; i < helpers; ++i) running.push_back(std::async(std::launch::async, work));
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
    next = found.size();
  }
  for (auto& r : running) try {
      r.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  if (failure) std::rethrow_exception(failure);
  std::vector<size_t> laid;
  for (size_t i = 0; i < found.size(); ++i) {
    const Found& f = found[i];
    if (cv::countNonZero(mask(f.box) >= 128) >= kCoveredBox * f.box.area()) continue;
    if (masks[i].empty()) continue;
    if (detected && !backedMask(masks[i], crops[i], i, found, *detected)) continue;
    cv::Mat target = mask(crops[i]);
    cv::max(target, masks[i], target);
    laid.push_back(i);
  }
  // Then what the masks of the people laid carried on past their crops: it decides nobody's
  // being covered already.
  for (size_t i : laid)
    if (!carried[i].mask.empty()) {
      cv::Mat target = mask(carried[i].crop);
      cv::max(target, carried[i].mask, target);
    }
  return mask;
}

}  // namespace tovrin::vision
