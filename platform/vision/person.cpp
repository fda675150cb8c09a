#include "vision/person.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <future>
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
// A close-up: the tallest person found is at least this fraction of the picture's height.
constexpr double kCloseUpHeight = 0.5;
// Crops around people: this much wider than the person's box, and at least the network's
// side in picture pixels so that a small person keeps some of their surroundings.
constexpr double kCropMargin = 1.25;
constexpr int kMinCropSide = 256;
constexpr size_t kMaxCrops = 16;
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

// The network input: the picture stretched to w x h, R, G, B planes of the bytes / 255.
ml::Tensor networkInput(const cv::Mat& bgr, int w, int h) {
  cv::Mat small = resized(bgr, {w, h});
  ml::Tensor t({1, 3, h, w}, std::vector<float>(static_cast<size_t>(3) * w * h));
  const size_t plane = static_cast<size_t>(w) * h;
  float* r = t.data.data();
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

}  // namespace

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
      files::isRegularFile(*modelFolder + "/" + kLandscapeNetwork))
    folder_ = std::move(modelFolder);
}

PersonSegmenter::~PersonSegmenter() = default;

void PersonSegmenter::load() {
  if (square_) return;
  auto square = ml::Model::load(*folder_ + "/" + kSquareNetwork);
  auto landscape = ml::Model::load(*folder_ + "/" + kLandscapeNetwork);
  square_ = std::move(square);
  landscape_ = std::move(landscape);
}

cv::Mat PersonSegmenter::segment(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people) {
  if (bgr.empty()) return cv::Mat::zeros(bgr.size(), CV_8U);
  CV_Assert(bgr.type() == CV_8UC3);
  if (!folder_) return grabCutPeople(bgr, people ? *people : detectPeople(bgr));
  return networkMask(bgr, people);
}

namespace {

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

}  // namespace

cv::Mat PersonSegmenter::networkMask(const cv::Mat& bgr, const std::optional<std::vector<cv::Rect>>& people) {
  std::future<void> loading;
  if (!square_) {
    // Loading the runtime and the networks is mostly single-threaded work: the detector runs
    // meanwhile.
    loading = std::async(std::launch::async, [this] { load(); });
  }
  const cv::Rect frame(0, 0, bgr.cols, bgr.rows);
  std::vector<cv::Rect> boxes;
  try {
    boxes = people ? clipped(*people, bgr.size()) : detectPeople(bgr);
  } catch (...) {
    if (loading.valid()) loading.wait();
    throw;
  }
  if (loading.valid()) loading.get();
  if (people && boxes.empty()) return cv::Mat::zeros(bgr.size(), CV_8U);  // the caller knows nobody
  bool crops = !boxes.empty();
  if (!people) {
    int tallest = 0;
    for (const auto& b : boxes) tallest = std::max(tallest, b.height);
    if (tallest >= kCloseUpHeight * bgr.rows) crops = false;
  }
  if (!crops) {
    // The whole picture: the landscape network for wide pictures, the square one otherwise.
    if (bgr.cols > bgr.rows) return networkPass(*landscape_, bgr, 256, 144, bgr.size());
    return networkPass(*square_, bgr, 256, 256, bgr.size());
  }
  if (boxes.size() > kMaxCrops) {
    // The largest people; ties go to the earlier box, so the choice is fixed.
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
    boxes.resize(kMaxCrops);
    std::sort(boxes.begin(), boxes.end(), boxOrder);
  }
  cv::Mat mask = cv::Mat::zeros(bgr.size(), CV_8U);
  for (const cv::Rect& b : boxes) {
    const int side = std::max(kMinCropSide,
                              static_cast<int>(std::lround(kCropMargin * std::max(b.width, b.height))));
    const cv::Point centre(b.x + b.width / 2, b.y + b.height / 2);
    const cv::Rect want(centre.x - side / 2, centre.y - side / 2, side, side);
    const cv::Rect inside = want & frame;
    if (inside.empty()) continue;
    // The square around the person, the picture's edges repeated where it reaches past them.
    cv::Mat crop;
    cv::copyMakeBorder(bgr(inside), crop, inside.y - want.y, want.br().y - inside.br().y,
                       inside.x - want.x, want.br().x - inside.br().x, cv::BORDER_REPLICATE);
    cv::Mat m = networkPass(*square_, crop, 256, 256, crop.size());
    cv::Mat target = mask(inside);
    cv::max(target, m(inside - want.tl()), target);
  }
  return mask;
}

}  // namespace tovrin::vision
