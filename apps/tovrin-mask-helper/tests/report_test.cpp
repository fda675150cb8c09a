#include "trackReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tovrin::mask;

namespace {

std::vector<double> timesFor(size_t n, double fps) {
  std::vector<double> t(n);
  for (size_t i = 0; i < n; ++i) t[i] = double(i) / fps;
  return t;
}

// Margins of `n` frames at 1 with the given frames raised.
std::vector<float> margins(size_t n, std::vector<std::pair<size_t, float>> raised) {
  std::vector<float> m(n, 1.0f);
  m[0] = 0;
  for (auto [i, v] : raised) m[i] = v;
  return m;
}

struct Expected {
  size_t start, end, peak;
  int64_t frames;
};

struct RangeCase {
  const char* name;
  std::vector<float> margins;
  double fps;
  std::vector<Expected> want;  // frame indices, in the order listed
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class HesitantRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(HesitantRanges, FlagsJoinsAndOrders) {
  const RangeCase& c = GetParam();
  const auto times = timesFor(c.margins.size(), c.fps);
  auto got = hesitantRanges(c.margins, times, c.fps);
  ASSERT_EQ(got.size(), c.want.size());
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_DOUBLE_EQ(got[k].startSeconds, times[c.want[k].start]) << k;
    EXPECT_DOUBLE_EQ(got[k].endSeconds, times[c.want[k].end]) << k;
    EXPECT_DOUBLE_EQ(got[k].peakSeconds, times[c.want[k].peak]) << k;
    EXPECT_EQ(got[k].frames, c.want[k].frames) << k;
  }
}

const float kNaN = std::nanf("");

INSTANTIATE_TEST_SUITE_P(
    Table, HesitantRanges,
    ::testing::Values(
        // Fewer than 9 frames in all say nothing, however wild; 9 frames are enough.
        RangeCase{"eightFrames", {0, 1, 1, 1, 1, 1, 1, 50}, 30, {}},
        RangeCase{"nineFrames", {0, 1, 1, 1, 1, 1, 1, 1, 50}, 30, {{8, 8, 8, 1}}},
        // 0, 1 x 8, 5: q1 = q3 = 1, fence 1; frame 9 alone.
        RangeCase{"single", {0, 1, 1, 1, 1, 1, 1, 1, 1, 5}, 30, {{9, 9, 9, 1}}},
        // A frame equal to the fence is not an outlier.
        RangeCase{"allEqual", std::vector<float>(40, 2.0f), 30, {}},
        // The seed frame never counts, even when it is the largest.
        RangeCase{"seedIgnored", margins(20, {{0, 100.0f}}), 30, {}},
        // Gap 3 at 30 fps: 10 and 12 join, 16 stands alone (16 - 12 > 3).
        RangeCase{"gap30", margins(30, {{10, 5}, {12, 6}, {16, 4}}), 30, {{10, 12, 12, 3}, {16, 16, 16, 1}}},
        // 24 fps: gap 2, so 10-12 join and 15 does not (15 - 12 = 3).
        RangeCase{"gap24", margins(30, {{10, 5}, {12, 6}, {15, 4}}), 24, {{10, 12, 12, 3}, {15, 15, 15, 1}}},
        // 25 fps: gap round(2.5) = 3 (halves away from zero), so 15 joins.
        RangeCase{"gap25", margins(30, {{10, 5}, {12, 6}, {15, 4}}), 25, {{10, 15, 12, 6}}},
        // 5 fps: gap 1, so 10 and 12 stay apart.
        RangeCase{"gap5", margins(30, {{10, 5}, {12, 6}}), 5, {{12, 12, 12, 1}, {10, 10, 10, 1}}},
        // A tie keeps the earlier peak.
        RangeCase{"tie", margins(30, {{10, 4}, {12, 4}}), 30, {{10, 12, 10, 3}}},
        // Larger peak first, whatever the time order; equal peaks keep time order.
        RangeCase{"order", margins(40, {{5, 3}, {20, 7}, {30, 3}}), 30,
                  {{20, 20, 20, 1}, {5, 5, 5, 1}, {30, 30, 30, 1}}},
        // NaN margins sort last, are never outliers and do not break the ordering.
        RangeCase{"nan", margins(30, {{3, kNaN}, {10, 5}, {11, kNaN}, {20, kNaN}}), 30, {{10, 10, 10, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stability, PercentileCountsAndEmpty) {
  Stability empty = stabilityOf({});
  EXPECT_EQ(empty.minFrameIoU, 1);
  EXPECT_EQ(empty.p5FrameIoU, 1);
  EXPECT_EQ(empty.framesBelow0_9, 0);
  EXPECT_EQ(empty.framesBelow0_8, 0);

  // Values 0.01 .. n/100 in reverse order: the k-th smallest is k/100.
  struct Row {
    size_t n;
    double p5;
  };
  for (Row row : {Row{19, 0.01}, Row{20, 0.02}, Row{100, 0.06}}) {
    std::vector<double> v;
    for (size_t i = row.n; i >= 1; --i) v.push_back(double(i) / 100.0);
    Stability s = stabilityOf(v);
    EXPECT_DOUBLE_EQ(s.minFrameIoU, 0.01) << row.n;
    EXPECT_DOUBLE_EQ(s.p5FrameIoU, row.p5) << row.n;
  }

  // "Below" is strict: 0.9 is not counted, 0.85 only below 0.9, 0.8 only below 0.9.
  Stability s = stabilityOf({0.9, 0.85, 0.8, 0.79, 1.0});
  EXPECT_EQ(s.framesBelow0_9, 3);
  EXPECT_EQ(s.framesBelow0_8, 1);
  EXPECT_DOUBLE_EQ(s.minFrameIoU, 0.79);
}

TEST(Report, PeakMemoryIsInBytes) {
  // A KiB figure would be far below 20 MB for any process that links the test framework.
  std::vector<char> touch(32 << 20, 1);
  volatile char sink = touch[touch.size() / 2];
  (void)sink;
  const int64_t rss = peakRssBytes();
  EXPECT_GT(rss, int64_t(20) << 20);
  EXPECT_LT(rss, int64_t(8) << 30);
}

TEST(Report, PreviewObjectAndKeys) {
  TrackReport r;
  r.path = "/tmp/m.mov";
  r.frameCount = 3;
  r.width = 320;
  r.height = 180;
  for (int i = 0; i < 9; ++i) r.flagged.push_back({double(i), double(i), double(i) + 0.5, 1});

  auto noPreview = reportJson(r);
  EXPECT_TRUE(noPreview["preview"].is_null());
  EXPECT_EQ(noPreview["flagged"].size(), 9u);
  EXPECT_EQ(noPreview["provider"], "edgetam-coreml");
  for (const char* key : {"anchorAgreement", "corrections", "elapsedSeconds", "featherPixels", "flagged",
                          "frameCount", "height", "loadSeconds", "lostFrames", "path", "peakRssBytes",
                          "preview", "provider", "sourceStartSeconds", "stability", "width"})
    EXPECT_TRUE(noPreview.contains(key)) << key;
  EXPECT_EQ(noPreview.size(), 16u);
  EXPECT_TRUE(noPreview["frameCount"].is_number_integer());
  EXPECT_TRUE(noPreview["stability"]["framesBelow0_9"].is_number_integer());

  r.previewPath = "/tmp/p.jpg";
  auto withPreview = reportJson(r);
  ASSERT_TRUE(withPreview["preview"].is_object());
  EXPECT_EQ(withPreview["preview"]["path"], "/tmp/p.jpg");
  EXPECT_TRUE(withPreview["preview"]["times"].empty());
  const auto& ft = withPreview["preview"]["flaggedTimes"];
  ASSERT_EQ(ft.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(ft[i].get<double>(), double(i) + 0.5);
}

}  // namespace
