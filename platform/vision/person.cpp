#include "vision/person.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>
#include <tuple>

#include "files/files.h"
#include "ml/model.h"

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
constexpr size_t kMaxCrops = 16;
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

// The detector network: its input side, the score (after the logistic function) a detection
// needs, the overlap of head boxes and of body boxes above which the weaker of two is the same
// person, the
// tiles of the fine scan (a third of the picture's shorter side, three quarters of a tile
// apart) and how many pictures one run takes.
constexpr int kDetectorSide = 224;
constexpr double kDetectorScore = 0.5;
constexpr double kSameHead = 0.3;
constexpr double kSameBody = 0.5;
constexpr double kTileFraction = 1.0 / 3.0;
constexpr double kTileStep = 0.75;
constexpr int kDetectorBatch = 8;
// Tiles smaller than this (in picture pixels) hold no person the whole picture's scan misses.
constexpr double kMinTile = 96;
// Threads of one network run at most.
constexpr int kMaxThreads = 4;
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

// The network's mask of `bgr` (stretched to the network's input), as bytes at `size`.
cv::Mat networkPass(ml::Model& model, const cv::Mat& bgr, int w, int h, cv::Size size) {
  auto out = model.run({{"image", networkInput(bgr, w, h)}}, {"mask"});
  auto it = out.find("mask");
  if (it == out.end() || it->second.data.size() != static_cast<size_t>(w) * h)
    throw ml::ModelError("the person segmentation network gave no " + std::to_string(w) + "x" +
                         std::to_string(h) + " mask");
  cv::Mat prob(h, w, CV_32F, it->second.data.data());
  cv::Mat bytes;
  prob.convertTo(bytes, CV_8U, 255.0);  // rounds and saturates
  cv::Mat big;
  cv::resize(bytes, big, size, 0, 0, cv::INTER_LINEAR);
  return big;
}

// The networks run a few times per picture: no graph rewriting over the first runs (it costs
// more than it saves), and a few threads (two at least: the runtime's fast convolutions of
// 1 x 1 kernels need them; few enough not to wait on each other on a busy machine).
ml::ModelOptions networkOptions() {
  ml::ModelOptions o;
  o.threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, kMaxThreads);
  o.optimize = false;
  return o;
}

// Where one detector input comes from: the picture region it shows is the input's pixels
// divided by `scale` and moved by `origin` (both in picture pixels).
struct DetectorView {
  cv::Point2d origin;
  double scale = 1;
};

// The anchors of a side x side input: the cells of the 8, 16 and 32 pixel grids, rows from the
// top, with 2, 2 and 6 anchors per cell, each at its cell's centre (input pixels).
const std::vector<cv::Point2f>& detectorAnchors() {
  static const std::vector<cv::Point2f> anchors = [] {
    std::vector<cv::Point2f> out;
    for (auto [stride, count] : {std::pair{8, 2}, std::pair{16, 2}, std::pair{32, 6}}) {
      const int cells = kDetectorSide / stride;
      for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x)
          for (int k = 0; k < count; ++k) out.emplace_back((x + 0.5f) * stride, (y + 0.5f) * stride);
    }
    return out;
  }();
  return anchors;
}

// Tile origins along one side of `length` pixels for tiles of `tile` pixels: evenly spread,
// at most kTileStep tiles apart, the first at 0 and the last at the far end.
std::vector<double> tileOrigins(double length, double tile) {
  if (length <= tile) return {0.0};
  const int n = static_cast<int>(std::ceil((length - tile) / (kTileStep * tile))) + 1;
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back((length - tile) * i / (n - 1));
  return out;
}

double overlap(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double inter = (a & b).area();
  const double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0.0;
}

}  // namespace

PeopleDetector::PeopleDetector(const std::string& modelPath)
    : model_(ml::Model::load(modelPath, networkOptions())) {}

PeopleDetector::~PeopleDetector() = default;

void PeopleDetector::warmUp() {
  const size_t values = static_cast<size_t>(3) * kDetectorSide * kDetectorSide;
  model_->run({{"image", ml::Tensor({kDetectorBatch, 3, kDetectorSide, kDetectorSide},
                                    std::vector<float>(kDetectorBatch * values))}},
              {"boxes", "scores"});
}

std::vector<PersonDetection> PeopleDetector::detect(const cv::Mat& bgr) {
  if (bgr.empty()) return {};
  CV_Assert(bgr.type() == CV_8UC3);
  const int side = kDetectorSide;
  const double W = bgr.cols, H = bgr.rows;

  // The inputs: the whole picture letterboxed (centred on black), then the tiles.
  std::vector<cv::Mat> inputs;
  std::vector<DetectorView> views;
  {
    const double s = side / std::max(W, H);
    const cv::Size fit(std::max(1, static_cast<int>(std::lround(W * s))),
                       std::max(1, static_cast<int>(std::lround(H * s))));
    cv::Mat canvas = cv::Mat::zeros(side, side, CV_8UC3);
    const cv::Point at((side - fit.width) / 2, (side - fit.height) / 2);
    resized(bgr, fit).copyTo(canvas(cv::Rect(at, fit)));
    inputs.push_back(canvas);
    views.push_back({{-at.x / s, -at.y / s}, s});
  }
  const double tile = std::min(W, H) * kTileFraction;
  if (tile >= kMinTile) {
    const int t = static_cast<int>(std::lround(tile));
    for (double y : tileOrigins(H, t))
      for (double x : tileOrigins(W, t)) {
        const cv::Rect r(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), t, t);
        inputs.push_back(resized(bgr(r & cv::Rect(0, 0, bgr.cols, bgr.rows)), {side, side}));
        views.push_back({{static_cast<double>(r.x), static_cast<double>(r.y)}, static_cast<double>(side) / t});
      }
  }

  const auto& anchors = detectorAnchors();
  const size_t values = static_cast<size_t>(3) * side * side;
  std::vector<PersonDetection> found;
  for (size_t first = 0; first < inputs.size(); first += kDetectorBatch) {
    const size_t n = std::min<size_t>(kDetectorBatch, inputs.size() - first);
    // Every run takes kDetectorBatch pictures (the last filled up with black ones), a single
    // picture too: the runtime prepares its convolutions once per input shape, which costs more
    // than the extra pictures.
    const size_t runBatch = kDetectorBatch;
    ml::Tensor batch({static_cast<int64_t>(runBatch), 3, side, side}, std::vector<float>(runBatch * values));
    for (size_t i = 0; i < n; ++i) fillInput(inputs[first + i], batch.data.data() + i * values);
    auto out = model_->run({{"image", batch}}, {"boxes", "scores"});
    auto boxes = out.find("boxes");
    auto scores = out.find("scores");
    if (boxes == out.end() || scores == out.end() || scores->second.data.size() != runBatch * anchors.size() ||
        boxes->second.data.size() != runBatch * anchors.size() * 12)
      throw ml::ModelError("the person detector network gave no " + std::to_string(anchors.size()) + " anchors");
    for (size_t i = 0; i < n; ++i) {
      const DetectorView& v = views[first + i];
      const float* score = scores->second.data.data() + i * anchors.size();
      const float* box = boxes->second.data.data() + i * anchors.size() * 12;
      for (size_t a = 0; a < anchors.size(); ++a) {
        // The logistic function of the raw score, clipped as the network's makers do.
        const double p = 1.0 / (1.0 + std::exp(-std::clamp<double>(score[a], -100.0, 100.0)));
        if (p < kDetectorScore) continue;
        const float* r = box + a * 12;
        auto point = [&](int k) {
          return cv::Point2d(v.origin.x + (anchors[a].x + r[k]) / v.scale,
                             v.origin.y + (anchors[a].y + r[k + 1]) / v.scale);
        };
        const cv::Point2d centre = point(0);
        const double hw = r[2] / v.scale, hh = r[3] / v.scale;
        const cv::Point2d hips = point(4), reach = point(6);
        // Upright people only (the body's axis within 45 degrees of the vertical, the head
        // above the hips): in video they are the people, while a tile that shows a part of a
        // close-up also gives turned and upside-down guesses.
        if (!(reach.y < hips.y && std::abs(reach.x - hips.x) <= hips.y - reach.y)) continue;
        // The body: the hips in the middle, the body's radius up to the head and down to the
        // feet, and about half of it to either side.
        const double radius = std::hypot(reach.x - hips.x, reach.y - hips.y);
        PersonDetection d;
        d.head = cv::Rect2d(centre.x - hw / 2, centre.y - hh / 2, hw, hh);
        d.body = cv::Rect2d(hips.x - 0.55 * radius, hips.y - 1.1 * radius, 1.1 * radius, 2.15 * radius) | d.head;
        d.score = p;
        found.push_back(d);
      }
    }
  }
  // Strongest first; of two detections of one person (heads that overlap or lie one in the
  // other, or bodies that mostly overlap) the stronger stays.
  std::stable_sort(found.begin(), found.end(), [](const PersonDetection& a, const PersonDetection& b) {
    return std::tie(b.score, a.head.y, a.head.x) < std::tie(a.score, b.head.y, b.head.x);
  });
  std::vector<PersonDetection> people;
  for (const auto& d : found) {
    bool same = false;
    for (const auto& kept : people) {
      const cv::Point2d c(d.head.x + d.head.width / 2, d.head.y + d.head.height / 2);
      const cv::Point2d k(kept.head.x + kept.head.width / 2, kept.head.y + kept.head.height / 2);
      if (overlap(d.head, kept.head) > kSameHead || kept.head.contains(c) || d.head.contains(k) ||
          overlap(d.body, kept.body) > kSameBody) {
        same = true;
        break;
      }
    }
    if (!same) people.push_back(d);
  }
  return people;
}

std::vector<cv::Rect> bodyBoxes(const std::vector<PersonDetection>& people, cv::Size size) {
  const cv::Rect frame(0, 0, size.width, size.height);
  std::vector<cv::Rect> out;
  for (const auto& p : people) {
    cv::Rect r(cv::Point(static_cast<int>(std::floor(p.body.x)), static_cast<int>(std::floor(p.body.y))),
               cv::Point(static_cast<int>(std::ceil(p.body.br().x)), static_cast<int>(std::ceil(p.body.br().y))));
    r &= frame;
    if (r.area() > 0) out.push_back(r);
  }
  return out;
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
    if (files::isRegularFile(*modelFolder + "/" + kDetectorNetwork))
      detectorPath_ = *modelFolder + "/" + kDetectorNetwork;
    folder_ = std::move(modelFolder);
  }
}

PersonSegmenter::~PersonSegmenter() = default;

void PersonSegmenter::loadNetworks() {
  const ml::ModelOptions options = networkOptions();
  square_ = ml::Model::load(*folder_ + "/" + kSquareNetwork, options);
  landscape_ = ml::Model::load(*folder_ + "/" + kLandscapeNetwork, options);
  if (detectorPath_) detector_ = std::make_unique<PeopleDetector>(*detectorPath_);
  // The runtime prepares each convolution on its first run with a new input shape, which
  // costs more than the run itself: done here, while the caller reads its picture.
  const cv::Mat black = cv::Mat::zeros(kDetectorSide, kDetectorSide, CV_8UC3);
  if (detector_) detector_->warmUp();
  networkPass(*square_, black, 256, 256, black.size());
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

std::vector<cv::Rect> PersonSegmenter::findPeople(const cv::Mat& bgr) {
  if (bgr.empty()) return {};
  CV_Assert(bgr.type() == CV_8UC3);
  if (!detectorPath_) return detectPeople(bgr);
  load();
  std::vector<cv::Rect> boxes = bodyBoxes(detector_->detect(bgr), bgr.size());
  // The network finds people by their heads; a figure without a face to see (drawn, masked,
  // seen from far behind) may still stand up the way HOG knows.
  if (boxes.empty()) boxes = detectPeople(bgr);
  return boxes;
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

}  // namespace

void PersonSegmenter::segmentPerson(const cv::Mat& bgr, const cv::Rect& box, cv::Mat& mask) {
  const cv::Rect frame(0, 0, bgr.cols, bgr.rows);
  // The person's own part of the box: the mask regions reaching into it are theirs.
  const cv::Rect core = cv::Rect(box.x + box.width / 4, box.y + box.height / 5, std::max(1, box.width / 2),
                                 std::max(1, box.height * 3 / 5)) & frame;
  if (core.empty()) return;
  // A square around the person with room around them; where it would not fit the picture, as
  // close to square as the picture allows, and no wider than the room the person needs.
  const double side = std::max<double>(kMinCropSide, kCropMargin * std::max(box.width, box.height));
  const double shorter = std::min(frame.height, frame.width);
  const double w = std::min(side, std::max({double{kMinCropSide}, kCropMargin * box.width, shorter}));
  const double h = std::min(side, std::max({double{kMinCropSide}, kCropMargin * box.height, shorter}));
  const cv::Point2d centre(box.x + box.width / 2.0, box.y + box.height / 2.0);
  cv::Rect crop = cropAround(centre, {w, h}, frame);
  for (int round = 0;; ++round) {
    const bool landscape = crop.width >= kLandscapeAspect * crop.height;
    cv::Mat soft = landscape ? networkPass(*landscape_, bgr(crop), 256, 144, crop.size())
                             : networkPass(*square_, bgr(crop), 256, 256, crop.size());
    cv::Mat inside = soft >= 128;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(inside, labels, stats, centroids, 8, CV_32S);
    // The regions that reach into the person's core are the person.
    std::vector<uint8_t> keep(n, 0);
    const cv::Rect coreInCrop = (core & crop) - crop.tl();
    for (int y = coreInCrop.y; y < coreInCrop.br().y; ++y) {
      const int* row = labels.ptr<int>(y);
      for (int x = coreInCrop.x; x < coreInCrop.br().x; ++x) keep[row[x]] = row[x] != 0;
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
    if (largest == 0) return;  // nobody there after all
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
    if ((left || top || right || bottom) && round < kMaxGrowth) {
      // Grow around the person as found so far, by a quarter of the crop on each side they
      // touch.
      const cv::Rect found = person + crop.tl();
      const int gx = crop.width / 4, gy = crop.height / 4;
      cv::Rect grown(cv::Point(std::min(crop.x, found.x) - (left ? gx : 0), std::min(crop.y, found.y) - (top ? gy : 0)),
                     cv::Point(std::max(crop.br().x, found.br().x) + (right ? gx : 0),
                               std::max(crop.br().y, found.br().y) + (bottom ? gy : 0)));
      // Kept square where the picture allows, so the person is not squeezed.
      const double side = std::max(grown.width, grown.height);
      grown = cropAround({grown.x + grown.width / 2.0, grown.y + grown.height / 2.0}, {side, side}, frame) |
              (grown & frame);
      if (grown != crop) {
        crop = grown;
        continue;
      }
    }
    // The person's regions with their soft rim, folded into the mask.
    cv::Mat mine = cv::Mat::zeros(inside.size(), CV_8U);
    for (int y = 0; y < labels.rows; ++y) {
      const int* row = labels.ptr<int>(y);
      uint8_t* out = mine.ptr<uint8_t>(y);
      for (int x = 0; x < labels.cols; ++x) out[x] = keep[row[x]] ? 255 : 0;
    }
    cv::dilate(mine, mine, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
    cv::Mat part;
    soft.copyTo(part, mine);
    cv::Mat target = mask(crop);
    cv::max(target, part, target);
    return;
  }
}

cv::Mat PersonSegmenter::networkMask(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people) {
  // Loading the runtime and the networks runs on a thread of its own: HOG, when it finds the
  // people, runs meanwhile.
  prepare();
  std::vector<cv::Rect> boxes;
  try {
    if (people) {
      boxes = clipped(*people, bgr.size());
    } else {
      boxes = findPeople(bgr);
    }
  } catch (...) {
    loading_.wait();
    throw;
  }
  load();
  if (people && boxes.empty()) return cv::Mat::zeros(bgr.size(), CV_8U);  // the caller knows nobody
  if (boxes.empty()) {
    // Nobody found: the whole picture, the landscape network for wide pictures.
    if (bgr.cols >= kLandscapeAspect * bgr.rows) return networkPass(*landscape_, bgr, 256, 144, bgr.size());
    return networkPass(*square_, bgr, 256, 256, bgr.size());
  }
  // The largest people first (ties in the order found), at most kMaxCrops of them.
  std::stable_sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
  if (boxes.size() > kMaxCrops) boxes.resize(kMaxCrops);
  cv::Mat mask = cv::Mat::zeros(bgr.size(), CV_8U);
  for (const cv::Rect& b : boxes) {
    // A person the crops so far found whole is not segmented again.
    if (cv::countNonZero(mask(b) >= 128) >= kCoveredBox * b.area()) continue;
    segmentPerson(bgr, b, mask);
  }
  return mask;
}

}  // namespace tovrin::vision
