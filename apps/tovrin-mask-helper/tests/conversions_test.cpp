// Frames and masks into the models' square and back.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "conversions.h"
#include "errors.h"
#include "maskTestSupport.h"
#include "seed.h"

using namespace tovrin::mask;
using tovrin::test::fixture;

namespace {

float at(const tovrin::ml::Tensor& t, int plane, int row, int col) {
  return t.data[(static_cast<size_t>(plane) * 1024 + row) * 1024 + col];
}

}  // namespace

TEST(MaskConversions, ModelInputPlanesAreRgbWithRowsFromTheTop) {
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
  frame(cv::Rect(0, 0, 200, 200)).setTo(cv::Scalar(0, 0, 255));          // red, top-left
  frame(cv::Rect(1720, 0, 200, 200)).setTo(cv::Scalar(0, 255, 0));       // green, top-right
  frame(cv::Rect(0, 880, 200, 200)).setTo(cv::Scalar(255, 0, 0));        // blue, bottom-left
  frame(cv::Rect(1720, 880, 200, 200)).setTo(cv::Scalar(255, 255, 255)); // white, bottom-right
  auto t = modelInput(frame);
  ASSERT_EQ(t.shape, (std::vector<int64_t>{1, 3, 1024, 1024}));
  ASSERT_EQ(t.data.size(), 3u * 1024 * 1024);
  struct Corner {
    int row, col;
    float r, g, b;
  } corners[] = {{0, 0, 1, 0, 0}, {0, 1023, 0, 1, 0}, {1023, 0, 0, 0, 1}, {1023, 1023, 1, 1, 1},
                 {512, 512, 0, 0, 0}};
  for (const auto& c : corners) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
    EXPECT_FLOAT_EQ(at(t, 0, c.row, c.col), c.r);
    EXPECT_FLOAT_EQ(at(t, 1, c.row, c.col), c.g);
    EXPECT_FLOAT_EQ(at(t, 2, c.row, c.col), c.b);
  }
  // A grey value keeps its exact fraction.
  cv::Mat grey(10, 10, CV_8UC3, cv::Scalar(51, 51, 51));
  EXPECT_FLOAT_EQ(modelInput(grey).data[5], 51.0f / 255.0f);
}

// The model input equals the plain route (drop alpha, stretch, convert, split) value for value,
// for every kind of stretch, BGR or BGRA input, and with buffers reused from a larger frame.
TEST(MaskConversions, ModelInputMatchesPlainConversion) {
  auto plain = [](const cv::Mat& frame) {
    cv::Mat bgr = frame;
    if (frame.channels() == 4) cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat floats, planes[3];
    stretch(bgr, {1024, 1024}).convertTo(floats, CV_32FC3, 1.0 / 255.0);
    cv::split(floats, planes);
    std::vector<float> out;
    for (int c : {2, 1, 0}) out.insert(out.end(), planes[c].begin<float>(), planes[c].end<float>());
    return out;
  };
  cv::RNG rng(7);
  tovrin::ml::Tensor reused;
  ModelInputScratch scratch;
  const cv::Size sizes[] = {{1920, 1080}, {2048, 2048}, {1024, 1024}, {640, 360},
                            {1024, 768},  {3000, 500},  {7, 5},       {1023, 1025}};
  for (cv::Size size : sizes) {
    for (int type : {CV_8UC3, CV_8UC4}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " channels " +
                   std::to_string(CV_MAT_CN(type)));
      cv::Mat frame(size, type);
      rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
      const std::vector<float> expected = plain(frame);
      EXPECT_EQ(modelInput(frame).data, expected);
      fillModelInput(frame, reused, scratch);
      EXPECT_EQ(reused.shape, (std::vector<int64_t>{1, 3, 1024, 1024}));
      EXPECT_EQ(reused.data, expected);
    }
  }
  // Halving averages 2 x 2 blocks, rounding halves up.
  cv::Mat big(2048, 2048, CV_8UC4, cv::Scalar(0, 0, 0, 255));
  big.at<cv::Vec4b>(0, 0) = {0, 0, 10, 255};
  big.at<cv::Vec4b>(1, 1) = {0, 0, 3, 255};
  big.at<cv::Vec4b>(0, 2) = {0, 0, 1, 255};
  big.at<cv::Vec4b>(1, 3) = {0, 0, 1, 255};
  fillModelInput(big, reused, scratch);
  EXPECT_FLOAT_EQ(at(reused, 0, 0, 0), 3.0f / 255.0f);  // 13 / 4 = 3.25
  EXPECT_FLOAT_EQ(at(reused, 0, 0, 1), 1.0f / 255.0f);  // 2 / 4 = 0.5 rounds up
  EXPECT_FLOAT_EQ(at(reused, 1, 0, 0), 0.0f);
}

TEST(MaskConversions, BinaryMaskFromMaskFiles) {
  auto ones = [](const std::vector<float>& m, cv::Rect r) {
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) n += m[static_cast<size_t>(y) * 1024 + x] > 0;
    return n;
  };
  auto total = [](const std::vector<float>& m) {
    int n = 0;
    for (float v : m) {
      EXPECT_TRUE(v == 0.0f || v == 1.0f);
      n += v > 0;
    }
    return n;
  };
  // Columns of 127 and 128: 127 is outside, 128 inside.
  auto cols = seedMask(fixture("mask-grey-cols.png"));
  EXPECT_EQ(ones(cols, {0, 0, 511, 1024}), 0);
  EXPECT_EQ(ones(cols, {513, 0, 511, 1024}), 511 * 1024);
  // Transparent white is black; the opaque block is white (320x180 -> x * 3.2, y * 5.69).
  auto rgba = seedMask(fixture("mask-rgba.png"));
  EXPECT_EQ(ones(rgba, {66, 173, 316, 336}), 316 * 336);
  EXPECT_NEAR(total(rgba), 320 * 341, 1024 * 2 + 341 * 4);
  // 16-bit grey.
  auto deep = seedMask(fixture("mask-grey16.png"));
  EXPECT_EQ(ones(deep, {642, 571, 316, 336}), 316 * 336);
  EXPECT_NEAR(total(deep), 320 * 341, 1024 * 2 + 341 * 4);

  // A 1920x1080 black picture with a white 960x540 rectangle in the middle.
  cv::Mat big(1080, 1920, CV_8U, cv::Scalar(0));
  big(cv::Rect(480, 270, 960, 540)).setTo(255);
  auto m = binaryMask(big);
  EXPECT_EQ(ones(m, {257, 257, 510, 510}), 510 * 510);
  EXPECT_NEAR(total(m), 512 * 512, 4 * 512 + 4);
  EXPECT_EQ(total(binaryMask(cv::Mat(5, 7, CV_8U, cv::Scalar(255)))), 1024 * 1024);
  EXPECT_EQ(total(binaryMask(cv::Mat(500, 700, CV_8U, cv::Scalar(127)))), 0);
}

TEST(MaskConversions, UnreadableSeedMaskMessage) {
  tovrin::test::TempDir dir;
  tovrin::test::writeFile(dir.file("text.png"), "not a picture");
  for (const std::string& path : {dir.file("missing.png"), dir.file("text.png"), dir.path().string()}) {
    try {
      seedMask(path);
      ADD_FAILURE() << path;
    } catch (const MaskHelperError& e) {
      EXPECT_EQ(e.kind(), MaskHelperError::Kind::failure);
      EXPECT_EQ(std::string(e.what()), "cannot read seed mask " + path);
    }
  }
}

// The seed's frame is the picture as displayed: every rotation gives what the ffmpeg command
// shows, with width and height swapped for quarter turns.
TEST(MaskConversions, SeedFrameIsUpright) {
  cv::Mat plain = readSeedFrame(fixture("mask-sq.mov"), 0);
  ASSERT_EQ(plain.size(), cv::Size(320, 180));
  for (int r : {90, 180, 270}) {
    SCOPED_TRACE(r);
    cv::Mat frame = readSeedFrame(fixture("mask-rot" + std::to_string(r) + ".mov"), 0);
    cv::Mat ref = masktest::readBgr(fixture("mask-rot" + std::to_string(r) + "-ref.png"));
    ASSERT_EQ(frame.size(), ref.size());
    EXPECT_EQ(frame.size(), r == 180 ? cv::Size(320, 180) : cv::Size(180, 320));
    cv::Mat diff;
    cv::absdiff(frame, ref, diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 2.0);
    EXPECT_GT(masktest::iou(masktest::redPixels(frame), masktest::redPixels(ref)), 0.99);
  }
}
