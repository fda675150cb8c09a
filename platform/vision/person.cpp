#include "vision/person.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>

namespace tovrin::vision {

namespace {

// Work on at most this many pixels on the longer side: HOG and GrabCut cost grows with area,
// and people the detector can find are large enough at this size.
constexpr int kWorkSide = 640;

double workScale(const cv::Mat& bgr) {
  int side = std::max(bgr.cols, bgr.rows);
  return side > kWorkSide ? static_cast<double>(kWorkSide) / side : 1.0;
}

cv::Mat workImage(const cv::Mat& bgr, double scale) {
  if (scale == 1.0) return bgr;
  cv::Mat small;
  cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
  return small;
}

std::vector<cv::Rect> detectScaled(const cv::Mat& img) {
  // The detector's window holds a person with a margin around them, so a person filling the
  // picture (the usual seed shot) or touching its edge would not fit any window. The picture
  // is padded by repeating its edges: an eighth of its longer side, and enough for one
  // 64 x 128 window on a small picture.
  int border = std::max(img.cols, img.rows) / 8;
  int padX = std::max(border, (72 - img.cols + 1) / 2);
  int padY = std::max(border, (136 - img.rows + 1) / 2);
  cv::Mat padded;
  cv::copyMakeBorder(img, padded, padY, padY, padX, padX, cv::BORDER_REPLICATE);
  cv::HOGDescriptor hog;
  hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
  std::vector<cv::Rect> found;
  std::vector<double> weights;
  hog.detectMultiScale(padded, found, weights, 0.0, cv::Size(8, 8), cv::Size(16, 16), 1.05, 1.0);
  std::vector<cv::Rect> out;
  cv::Rect bounds(0, 0, img.cols, img.rows);
  for (cv::Rect r : found) {
    r.x -= padX;
    r.y -= padY;
    r &= bounds;
    if (r.area() > 0) out.push_back(r);
  }
  return out;
}

}  // namespace

std::vector<cv::Rect> detectPeople(const cv::Mat& bgr) {
  CV_Assert(bgr.type() == CV_8UC3);
  double s = workScale(bgr);
  std::vector<cv::Rect> out;
  for (const cv::Rect& r : detectScaled(workImage(bgr, s))) {
    cv::Rect full(static_cast<int>(std::floor(r.x / s)), static_cast<int>(std::floor(r.y / s)),
                  static_cast<int>(std::ceil(r.width / s)), static_cast<int>(std::ceil(r.height / s)));
    full &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (full.area() > 0) out.push_back(full);
  }
  return out;
}

cv::Mat segmentPeople(const cv::Mat& bgr) {
  CV_Assert(bgr.type() == CV_8UC3);
  double s = workScale(bgr);
  cv::Mat img = workImage(bgr, s);
  cv::Mat hard = cv::Mat::zeros(img.size(), CV_8U);
  for (const cv::Rect& box : detectScaled(img)) {
    // The detection box carries a margin around the person, which GrabCut takes as background
    // to learn from; a box touching the picture's edge is shrunk by a pixel so some remains.
    cv::Rect r = box & cv::Rect(1, 1, img.cols - 2, img.rows - 2);
    if (r.width < 8 || r.height < 8) continue;
    cv::Mat labels, bgModel, fgModel;
    try {
      cv::grabCut(img, labels, r, bgModel, fgModel, 4, cv::GC_INIT_WITH_RECT);
    } catch (const cv::Exception&) {
      continue;  // a box GrabCut cannot model adds nothing
    }
    cv::Mat person = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    hard |= person;
  }
  // Back to the frame's size with soft edges.
  cv::Mat soft;
  if (s != 1.0)
    cv::resize(hard, soft, bgr.size(), 0, 0, cv::INTER_LINEAR);
  else
    soft = hard;
  cv::GaussianBlur(soft, soft, cv::Size(3, 3), 0);
  return soft;
}

}  // namespace tovrin::vision
