// Percentile, health statistics, stage reports and the merge of breath candidates.
#include "breathTypes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovrin::audio;

// A fractional rank is interpolated between its neighbours in sorted order: for five values and p
// 0.2 the position is 0.2 * 4 = 0.8, giving 1 + 0.8 = 1.8. A p outside 0 to 1 takes the nearest
// end, and an empty list gives 0.
TEST(BreathPercentile, Table) {
  struct Case { std::vector<double> values; double p; double expected; };
  std::vector<double> hundredOne;
  // Filled from high to low, so the expected value only comes out if percentile orders its input
  // itself.
  for (int i = 100; i >= 0; --i) hundredOne.push_back(i * 1.5);
  const Case cases[] = {
      {{3, 1, 2}, 0.5, 2},   {{1, 2, 3, 4}, 0.5, 2.5}, {{1, 2, 3, 4, 5}, 0.2, 1.8},
      {{7}, 0.0, 7},         {{7}, 0.99, 7},           {{}, 0.5, 0},
      {{1, 2}, 1.5, 2},      {{1, 2}, -1, 1},
      {hundredOne, 0.99, 99 * 1.5},  // the 100th smallest exactly
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(percentile(c.values, c.p), c.expected);
}

// NaN compares false with everything, which breaks the ordering std::sort relies on, so the sort
// needs a rule for it. NaN still counts towards the length: the median position here is 2 of 0 to
// 4.
TEST(BreathPercentile, NaNSortsLastWithoutCrashing) {
  std::vector<double> v = {NAN, 3, 1, NAN, 2};
  EXPECT_DOUBLE_EQ(percentile(v, 0.0), 1);
  EXPECT_DOUBLE_EQ(percentile(v, 0.5), 3);  // 1, 2, 3, NaN, NaN
}

namespace {
std::vector<VelminEvent> withDurations(const std::vector<double>& durations) {
  // All start at 0 so every duration is exactly the given double.
  std::vector<VelminEvent> events;
  // The events overlap completely, yet the coverage expected below is the plain sum of durations,
  // not their union.
  for (double d : durations) events.push_back({0, d, 0.5});
  return events;
}
}  // namespace

// In the long outlier case the distances from the median 0.3 are 0.1, 0, 0, 0.1 and 2.7, so the
// MAD is 0.1 and 3.0 lies 27 MADs out. The outlier share is by time, 3.0 of 4.2 s, not one event
// in five. A MAD of 0 gives no outliers and an analysed length of 0 gives coverage 0, so neither
// is divided by. Coverage of exactly 0.25 is still healthy.
TEST(BreathHealth, Table) {
  struct Case {
    const char* name;
    std::vector<double> durations;
    double analyzed;
    double median, mad;
    int outliers;
    double outlierShare, coverage;
    bool healthy;
  };
  const Case cases[] = {
      {"no events", {}, 10, 0, 0, 0, 0, 0, true},
      {"mad zero: no outliers", {0.3, 0.3, 0.3, 0.3, 2.0}, 100, 0.3, 0, 0, 0, 3.2 / 100, true},
      {"one long outlier", {0.2, 0.3, 0.3, 0.4, 3.0}, 100, 0.3, 0.1, 1, 3.0 / 4.2, 4.2 / 100, false},
      {"coverage exactly a quarter", {1.0, 1.5}, 10, 1.25, 0.25, 0, 0, 0.25, true},
      {"coverage over a quarter", {1.0, 1.51}, 10, 1.255, 0.255, 0, 0, 0.251, false},
      {"no analysed length", {0.5}, 0, 0.5, 0, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BreathHealth h = breathHealth(withDurations(c.durations), c.analyzed);
    EXPECT_NEAR(h.durationMedianSeconds, c.median, 1e-12);
    EXPECT_NEAR(h.durationMadSeconds, c.mad, 1e-12);
    EXPECT_EQ(h.outlierCount, c.outliers);
    EXPECT_NEAR(h.outlierShare, c.outlierShare, 1e-12);
    EXPECT_NEAR(h.coverageShare, c.coverage, 1e-12);
    EXPECT_EQ(h.healthy, c.healthy);
  }
}

TEST(BreathHealth, StageReportKeysAndTypes) {
  const BreathHealth h = breathHealth(withDurations({0.2, 0.3, 0.3, 0.4, 3.0}), 100);
  const auto raw = breathStageReport("raw", h, std::nullopt);
  // A stage without thresholds omits the key altogether instead of writing null.
  EXPECT_FALSE(raw.contains("adaptiveThresholds"));
  EXPECT_EQ(raw.size(), 9u);
  EXPECT_EQ(raw["name"], "raw");
  EXPECT_EQ(raw["modifiedZThreshold"], 3.5);
  EXPECT_TRUE(raw["outlierCount"].is_number_integer());
  EXPECT_EQ(raw["outlierCount"], 1);
  EXPECT_TRUE(raw["healthy"].is_boolean());
  const auto level = breathStageReport("level", h, BreathThresholds{{"rmsDbfs", -50}, {"highBandDb", -60}});
  EXPECT_EQ(level["adaptiveThresholds"]["rmsDbfs"], -50.0);
  EXPECT_EQ(level["adaptiveThresholds"].size(), 2u);
}

// Events are ordered by start, then joined across gaps up to the limit. A joined event takes the
// later end and the higher peak, so a contained event can neither shorten the outer one nor lower
// its score.
TEST(BreathMerge, Table) {
  struct Case {
    const char* name;
    std::vector<VelminEvent> in;
    std::vector<VelminEvent> out;
  };
  const Case cases[] = {
      {"gap of 0.02 joins", {{1.00, 1.30, 0.2}, {1.32, 1.50, 0.3}}, {{1.00, 1.50, 0.3}}},
      {"gap of 0.04 keeps two", {{1.00, 1.30, 0.2}, {1.34, 1.50, 0.3}}, {{1.00, 1.30, 0.2}, {1.34, 1.50, 0.3}}},
      {"contained keeps the outer end", {{1.0, 2.0, 0.9}, {1.2, 1.5, 0.1}}, {{1.0, 2.0, 0.9}}},
      {"unsorted input, overlap", {{5.0, 5.5, 0.1}, {1.0, 1.4, 0.7}, {1.3, 1.6, 0.2}}, {{1.0, 1.6, 0.7}, {5.0, 5.5, 0.1}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = mergeVelminEvents(c.in, 0.03);
    ASSERT_EQ(merged.size(), c.out.size());
    for (size_t i = 0; i < merged.size(); ++i) {
      EXPECT_DOUBLE_EQ(merged[i].startSeconds, c.out[i].startSeconds);
      EXPECT_DOUBLE_EQ(merged[i].endSeconds, c.out[i].endSeconds);
      EXPECT_DOUBLE_EQ(merged[i].scorePeak, c.out[i].scorePeak);
    }
  }
}
