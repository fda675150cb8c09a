#pragma once
// Helpers shared by the mask tool's tests.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "image/image.h"

namespace masktest {

using tovrin::test::ProcessResult;

// Runs the tool with HOME pointing at `home` (so no run touches the real support folder).
inline ProcessResult runMask(const std::vector<std::string>& args, const std::string& home,
                             double timeout = 120) {
  return tovrin::test::runProcess(tovrin::test::toolPath("tovrin-mask-helper"), args,
                                  {{"HOME", home}}, timeout);
}

// A PNG/JPEG read back as 8-bit grey (first channel) and as BGR.
inline cv::Mat readGrey(const std::string& path) {
  tovrin::image::Image img = tovrin::image::readImage(path);
  tovrin::image::convertLayout(img, tovrin::image::PixelLayout::rgba);
  cv::Mat g(img.height, img.width, CV_8U);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) g.at<uint8_t>(y, x) = img.row(y)[x * 4];
  return g;
}
inline cv::Mat readBgr(const std::string& path) {
  tovrin::image::Image img = tovrin::image::readImage(path);
  tovrin::image::convertLayout(img, tovrin::image::PixelLayout::rgba);
  cv::Mat m(img.height, img.width, CV_8UC3);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.row(y) + x * 4;
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(p[2], p[1], p[0]);
    }
  return m;
}

// 255 where the BGR pixel is clearly red.
inline cv::Mat redPixels(const cv::Mat& bgr) {
  cv::Mat m;
  cv::inRange(bgr, cv::Scalar(0, 0, 150), cv::Scalar(90, 90, 255), m);
  return m;
}

inline double iou(const cv::Mat& a, const cv::Mat& b) {
  int inter = cv::countNonZero(a & b), uni = cv::countNonZero(a | b);
  return uni == 0 ? 1.0 : static_cast<double>(inter) / uni;
}

inline bool onlyZeroAnd255(const cv::Mat& g) {
  return cv::countNonZero((g != 0) & (g != 255)) == 0;
}

// Centre of the non-zero pixels, as fractions of the picture.
inline cv::Point2d centreFraction(const cv::Mat& mask) {
  cv::Moments m = cv::moments(mask, true);
  return {m.m10 / m.m00 / mask.cols, m.m01 / m.m00 / mask.rows};
}

inline std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

inline bool fixtureExists(const std::string& name) {
  return std::filesystem::exists(std::string(TOVRIN_FIXTURE_DIR) + "/" + name);
}

}  // namespace masktest
