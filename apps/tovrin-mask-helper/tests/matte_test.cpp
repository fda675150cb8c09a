#include "matte.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <opencv2/imgproc.hpp>

using namespace tovrin::mask;

namespace {

// Logits +10 left of column `edge` of the 1024 square, -10 from it on.
std::vector<float> halfPlane(int edge) {
  std::vector<float> v(1024 * 1024);
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1024; ++x) v[y * 1024 + x] = x < edge ? 10.0f : -10.0f;
  return v;
}

}  // namespace

TEST(Matte, HardEdgeLiesOnTheScaledZeroCrossing) {
  MatteRenderer r;
  cv::Mat m;
  auto logits = halfPlane(512);
  for (double feather : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
    r.render(logits.data(), 1920, 1080, feather, m);
    ASSERT_EQ(m.type(), CV_8UC1);
    ASSERT_EQ(m.cols, 1920);
    ASSERT_EQ(m.rows, 1080);
    std::set<int> values;
    for (int y = 0; y < m.rows; y += 7)
      for (int x = 0; x < m.cols; ++x) values.insert(m.at<uint8_t>(y, x));
    EXPECT_EQ(values, (std::set<int>{0, 255})) << feather;
    // The edge of the 1024 square at 512 maps to column 960 (+-1 for the filter).
    for (int y : {0, 540, 1079}) {
      EXPECT_EQ(m.at<uint8_t>(y, 958), 255);
      EXPECT_EQ(m.at<uint8_t>(y, 962), 0);
    }
  }
}

TEST(Matte, FeatherGivesGreyEdgeAndKeepsTheInside) {
  MatteRenderer r;
  cv::Mat m;
  auto logits = halfPlane(512);
  r.render(logits.data(), 640, 360, 4.0, m);
  EXPECT_EQ(m.at<uint8_t>(180, 100), 255);
  EXPECT_EQ(m.at<uint8_t>(180, 600), 0);
  int grey = 0;
  for (int x = 300; x < 340; ++x) {
    const int v = m.at<uint8_t>(180, x);
    if (v > 10 && v < 245) ++grey;
    EXPECT_GE(int(m.at<uint8_t>(180, x - 1)), v);  // falls from inside to outside
  }
  EXPECT_GE(grey, 8);  // a 4-pixel feather spreads over about +-2 sigma
}

TEST(Matte, NanLogitsAreOutside) {
  MatteRenderer r;
  cv::Mat m;
  std::vector<float> logits(1024 * 1024, std::numeric_limits<float>::quiet_NaN());
  r.render(logits.data(), 64, 48, 0, m);
  EXPECT_EQ(cv::countNonZero(m), 0);
}

TEST(Matte, WideFeatherIsBoundedAndCloseToTheExactBlur) {
  EXPECT_EQ(effectiveFeather(1e6, 1920, 1080), 1920);
  EXPECT_EQ(effectiveFeather(2.5, 1920, 1080), 2.5);
  EXPECT_EQ(effectiveFeather(std::numeric_limits<double>::infinity(), 31, 47), 47);

  MatteRenderer r;
  cv::Mat m;
  auto logits = halfPlane(512);
  // The reduced blur stays within a few grey levels of the exact one.
  r.render(logits.data(), 640, 360, 20.0, m);
  cv::Mat hard, exact;
  MatteRenderer().render(logits.data(), 640, 360, 0, hard);
  cv::GaussianBlur(hard, exact, cv::Size(0, 0), 20.0, 20.0, cv::BORDER_REPLICATE);
  cv::Mat diff;
  cv::absdiff(m, exact, diff);
  double maxDiff = 0;
  cv::minMaxLoc(diff, nullptr, &maxDiff);
  EXPECT_LE(maxDiff, 12) << "reduced blur strays from the exact one";

  // A feather of a million pixels finishes and gives an even picture (no hang, no crash).
  r.render(logits.data(), 1920, 1080, 1e6, m);
  ASSERT_EQ(m.cols, 1920);
  double lo = 0, hi = 0;
  cv::minMaxLoc(m, &lo, &hi);
  EXPECT_LT(hi - lo, 200);
}
