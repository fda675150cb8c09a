#include "vision/person.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "harness.h"
#include "ml/model.h"

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer crashes at exit while scanning the dynamic TLS of libtorch's OpenMP worker
// threads (a sanitizer fault, not a leak); this test process keeps libtorch single-threaded.
[[maybe_unused]] static const int kSingleThreadedTorch = setenv("OMP_NUM_THREADS", "1", 0);
#endif

using tovrin::vision::detectPeople;
using tovrin::vision::grabCutPeople;
using tovrin::vision::PersonSegmenter;
namespace fs = std::filesystem;

namespace {

// A textured background (fixed noise over a gradient), the same every time.
cv::Mat background(cv::Size size) {
  cv::Mat bg(size, CV_8UC3);
  cv::RNG rng(7);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      int base = 150 + 60 * x / size.width;
      bg.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(base + rng.uniform(-12, 12)),
                                         cv::saturate_cast<uint8_t>(base - 10 + rng.uniform(-12, 12)),
                                         cv::saturate_cast<uint8_t>(base - 20 + rng.uniform(-12, 12)));
    }
  return bg;
}

// A standing figure of height h with its feet at (cx, bottom): head, torso, arms, legs.
void drawFigure(cv::Mat& img, int cx, int bottom, int h, cv::Scalar colour) {
  const double u = h / 270.0;
  auto px = [&](double v) { return static_cast<int>(std::lround(v * u)); };
  const int top = bottom - h;
  cv::circle(img, {cx, top + px(24)}, px(24), colour, cv::FILLED);
  cv::rectangle(img, cv::Rect(cx - px(30), top + px(50), px(60), px(115)), colour, cv::FILLED);
  cv::rectangle(img, cv::Rect(cx - px(48), top + px(56), px(16), px(104)), colour, cv::FILLED);
  cv::rectangle(img, cv::Rect(cx + px(32), top + px(56), px(16), px(104)), colour, cv::FILLED);
  cv::rectangle(img, cv::Rect(cx - px(26), top + px(165), px(22), px(105)), colour, cv::FILLED);
  cv::rectangle(img, cv::Rect(cx + px(4), top + px(165), px(22), px(105)), colour, cv::FILLED);
}

cv::Mat redPixels(const cv::Mat& bgr) {
  cv::Mat m;
  cv::inRange(bgr, cv::Scalar(0, 0, 150), cv::Scalar(90, 90, 255), m);
  return m;
}

double iou(const cv::Mat& a, const cv::Mat& b) {
  int inter = cv::countNonZero(a & b), uni = cv::countNonZero(a | b);
  return uni == 0 ? 1.0 : static_cast<double>(inter) / uni;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  return true;
}

int outside(const cv::Mat& mask, const cv::Rect& r) {
  cv::Mat m = mask.clone();
  m(r & cv::Rect(0, 0, m.cols, m.rows)).setTo(0);
  return cv::countNonZero(m);
}

}  // namespace

TEST(PersonDetector, FindsStandingFiguresAtTheirPlaceInFramesOfEveryShape) {
  struct Case {
    cv::Size frame;
    int cx, bottom, h;
  } cases[] = {
      {{480, 360}, 240, 340, 300},     // filling the picture
      {{1920, 1080}, 600, 900, 330},   // HD, person a third of the height
      {{1080, 1920}, 540, 1500, 600},  // portrait
      {{768, 576}, 200, 560, 260},     // PAL, near the bottom edge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame);
    cv::Mat img = background(c.frame);
    drawFigure(img, c.cx, c.bottom, c.h, cv::Scalar(60, 45, 40));
    auto boxes = detectPeople(img);
    ASSERT_FALSE(boxes.empty());
    bool hit = false;
    for (const auto& b : boxes) hit |= b.contains({c.cx, c.bottom - c.h / 2});
    EXPECT_TRUE(hit);
    for (const auto& b : boxes) EXPECT_EQ(b & cv::Rect(0, 0, img.cols, img.rows), b);
    EXPECT_EQ(detectPeople(img), boxes);
  }
  // A 4:3 picture stretched to 16:9 (people a third wider than they are): still found.
  cv::Mat pal = background({768, 576});
  drawFigure(pal, 300, 500, 260, cv::Scalar(60, 45, 40));
  cv::Mat wide;
  cv::resize(pal, wide, {1920, 1080});
  auto boxes = detectPeople(wide);
  bool hit = false;
  for (const auto& b : boxes) hit |= b.contains({750, 703});
  EXPECT_TRUE(hit);
  // Nobody: no box.
  EXPECT_TRUE(detectPeople(background({1280, 720})).empty());
}

TEST(PersonFallback, GrabCutIsDeterministicAndStaysInsideTheBoxes) {
  cv::Mat img = background({960, 540});
  drawFigure(img, 300, 500, 360, cv::Scalar(40, 40, 200));   // the person
  cv::rectangle(img, cv::Rect(600, 40, 24, 480), cv::Scalar(40, 40, 200), cv::FILLED);  // a post
  const cv::Rect box(220, 120, 160, 400);
  cv::Mat first = grabCutPeople(img, {box});
  ASSERT_EQ(first.size(), img.size());
  ASSERT_EQ(first.type(), CV_8U);
  EXPECT_EQ(outside(first, box), 0);
  cv::Mat figure = redPixels(img);
  figure(cv::Rect(500, 0, 460, 540)).setTo(0);  // the post is not the person
  EXPECT_GT(iou(first, figure), 0.8);
  // The same picture gives the same bytes, whatever state OpenCV's random generator is in.
  for (uint64_t state : {0ULL, 12345ULL, ~0ULL}) {
    cv::theRNG().state = state;
    EXPECT_TRUE(sameBytes(grabCutPeople(img, {box}), first));
  }
  // Boxes past the edges are clipped; tiny and empty boxes add nothing.
  cv::Mat clippedMask = grabCutPeople(img, {cv::Rect(-50, -50, 20, 20), cv::Rect(950, 530, 40, 40)});
  EXPECT_EQ(cv::countNonZero(clippedMask), 0);
}

TEST(PersonFallback, SegmenterWithoutNetworksFindsAndCutsThePeople) {
  fs::path empty = fs::temp_directory_path() / "tovrin-no-networks";
  PersonSegmenter fallback(empty.string());
  EXPECT_FALSE(fallback.usesNetwork());
  EXPECT_FALSE(PersonSegmenter(std::nullopt).usesNetwork());
  cv::Mat img = background({1920, 1080});
  drawFigure(img, 700, 950, 360, cv::Scalar(50, 40, 40));
  cv::rectangle(img, cv::Rect(1500, 100, 30, 900), cv::Scalar(50, 40, 40), cv::FILLED);  // a post
  cv::Mat m = fallback.segment(img);
  cv::Mat figure;
  cv::inRange(img, cv::Scalar(0, 0, 0), cv::Scalar(70, 70, 70), figure);
  cv::Mat post = cv::Mat::zeros(img.size(), CV_8U);
  post(cv::Rect(1500, 100, 30, 900)).setTo(255);
  figure.setTo(0, post);
  EXPECT_GT(iou(m, figure), 0.7);
  EXPECT_EQ(cv::countNonZero(m & post), 0);
  EXPECT_TRUE(sameBytes(fallback.segment(img), m));
  // Nobody: all zeros.
  EXPECT_EQ(cv::countNonZero(fallback.segment(background({640, 360}))), 0);
}

TEST(PersonNetwork, NothingIsSegmentedWhereNobodyIsFound) {
  PersonSegmenter net(tovrin::test::modelPath("person"));
  ASSERT_TRUE(net.usesNetwork());
  // The stand-in networks mark red pixels, and a red blob lies in the middle of each picture, but
  // nobody the detector knows is in them: no network pass runs, and the mask is empty
  // (landscape, portrait, square).
  for (cv::Size size : {cv::Size(1920, 1080), cv::Size(720, 1280), cv::Size(500, 500)}) {
    SCOPED_TRACE(testing::Message() << size);
    cv::Mat img = background(size);
    const int r = std::min(size.width, size.height) / 3;
    cv::ellipse(img, {size.width / 2, size.height / 2}, {r, r / 2}, 0, 0, 360, cv::Scalar(30, 30, 220), cv::FILLED);
    ASSERT_TRUE(net.findPeople(img).empty());
    cv::Mat m = net.segment(img);
    ASSERT_EQ(m.size(), size);
    ASSERT_EQ(m.type(), CV_8U);
    EXPECT_EQ(cv::countNonZero(m), 0);
  }
}

TEST(PersonNetwork, WideShotsAreCutAroundEachPersonAndNowhereElse) {
  PersonSegmenter net(tovrin::test::modelPath("person"));
  cv::Mat img = background({1920, 1080});
  drawFigure(img, 400, 900, 120, cv::Scalar(30, 30, 220));   // the person the caller names
  drawFigure(img, 1500, 900, 120, cv::Scalar(30, 30, 220));  // somebody else
  const cv::Rect box(350, 770, 100, 140);
  cv::Mat m = net.segment(img, std::vector<cv::Rect>{box}) >= 128;
  cv::Mat left = redPixels(img);
  left(cv::Rect(960, 0, 960, 1080)).setTo(0);
  EXPECT_GT(iou(m, left), 0.9);
  // The crop is a square around the box (at least 256 px): nothing beyond it.
  EXPECT_EQ(outside(m, cv::Rect(400 - 128, 840 - 128, 256, 256)), 0);
  // A box at the picture's corner: the crop reaches past the edges and still fits.
  cv::Mat corner = background({640, 360});
  cv::circle(corner, {10, 10}, 30, cv::Scalar(30, 30, 220), cv::FILLED);
  cv::Mat c = net.segment(corner, std::vector<cv::Rect>{cv::Rect(0, 0, 40, 40)}) >= 128;
  EXPECT_GT(iou(c, redPixels(corner)), 0.9);
  // No boxes at all: nothing.
  EXPECT_EQ(cv::countNonZero(net.segment(img, std::vector<cv::Rect>{})), 0);
}

TEST(PersonNetwork, BrokenNetworkFilesFailClearly) {
  tovrin::test::TempDir dir;
  fs::create_directories(dir.path() / "SelfieSegmentation.mlmodelc");
  fs::create_directories(dir.path() / "SelfieSegmentationLandscape.mlmodelc");
  tovrin::test::writeFile(dir.file(tovrin::vision::kSquareNetwork), "not a model");
  // One of the two missing: the fallback.
  EXPECT_FALSE(PersonSegmenter(dir.path().string()).usesNetwork());
  tovrin::test::writeFile(dir.file(tovrin::vision::kLandscapeNetwork), "not a model");
  PersonSegmenter broken(dir.path().string());
  EXPECT_TRUE(broken.usesNetwork());
  try {
    broken.segment(background({320, 180}));
    FAIL() << "a broken network file was used";
  } catch (const tovrin::ml::ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("SelfieSegmentation"), std::string::npos) << e.what();
  }
}
