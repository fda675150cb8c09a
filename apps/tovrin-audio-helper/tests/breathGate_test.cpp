// Frame measurements and the level and shape gates.
#include "breathGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tovrin::audio;

TEST(BreathGateFrames, FrameCountsAndSilence) {
  EXPECT_TRUE(breathGateFrames(std::vector<float>(399), 16000).empty());
  EXPECT_EQ(breathGateFrames(std::vector<float>(400), 16000).size(), 1u);
  EXPECT_EQ(breathGateFrames(std::vector<float>(560), 16000).size(), 2u);
  EXPECT_EQ(breathGateFrames(std::vector<float>(16000), 16000).size(), 98u);

  const auto silent = breathGateFrames(std::vector<float>(400), 16000);
  EXPECT_EQ(silent[0].rmsDb, -240);
  EXPECT_EQ(silent[0].highBandDb, -240);
  EXPECT_EQ(silent[0].zcr, 0);
  EXPECT_NEAR(silent[0].flatness, 1, 1e-9);
}

TEST(BreathGateFrames, LevelsOfKnownSignals) {
  std::vector<float> square(800);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i % 2) ? -1.0f : 1.0f;
  const auto sq = breathGateFrames(square, 16000);
  EXPECT_DOUBLE_EQ(sq[0].zcr, 1.0);
  EXPECT_NEAR(sq[0].rmsDb, 0.0, 1e-9);

  // A 1 kHz sine of amplitude 0.5: RMS -9.03 dB; zero crossings twice per period
  // (about 2000 per second over 399 pairs); a tone is far from flat and has no high band.
  std::vector<float> sine(1600);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 16000.0));
  const auto s = breathGateFrames(sine, 16000);
  EXPECT_NEAR(s[0].rmsDb, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.05);
  EXPECT_NEAR(s[0].zcr, 50.0 / 399, 1.5 / 399);
  EXPECT_LT(s[0].flatness, 0.05);
  EXPECT_LT(s[0].highBandDb, s[0].rmsDb - 30);

  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0, 0.1f);
  std::vector<float> white(1600);
  for (auto& v : white) v = noise(rng);
  const auto w = breathGateFrames(white, 16000);
  EXPECT_GT(w[0].flatness, 0.4);
  EXPECT_NEAR(w[0].zcr, 0.5, 0.1);
}

TEST(BreathGateFrames, LevelsAloneMatchTheFullMeasurement) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> x(16000 + 123);
  for (auto& v : x) v = u(rng);
  for (size_t i = 4000; i < 5000; ++i) x[i] = 0;
  const auto frames = breathGateFrames(x, 16000);
  const auto levels = breathFrameLevels(x, 16000);
  ASSERT_EQ(levels.size(), frames.size());
  for (size_t i = 0; i < levels.size(); ++i) ASSERT_EQ(levels[i], frames[i].rmsDb) << i;
  EXPECT_TRUE(breathFrameLevels(std::vector<float>(399), 16000).empty());
}

TEST(BreathGateRuns, Table) {
  auto range = [](int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
  };
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case { const char* name; std::vector<int> kept; std::vector<std::pair<double, double>> events; };
  const Case cases[] = {
      {"21 frames kept", range(100, 120), {{1.00, 1.20}}},
      {"20 frames dropped", range(100, 119), {}},
      {"step 6 bridged", join(range(100, 110), range(116, 126)), {{1.00, 1.26}}},
      {"step 7 splits, both short", join(range(100, 110), range(117, 127)), {}},
      {"two long runs", join(range(0, 30), range(50, 80)), {{0.0, 0.30}, {0.50, 0.80}}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = gateRunsToEvents(c.kept, {});
    ASSERT_EQ(events.size(), c.events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_NEAR(events[i].startSeconds, c.events[i].first, 1e-12);
      EXPECT_NEAR(events[i].endSeconds, c.events[i].second, 1e-12);
      EXPECT_DOUBLE_EQ(events[i].scorePeak, 0.064);  // no input event overlaps
    }
  }
  // The peak comes from the overlapping input events only.
  const auto peaked = gateRunsToEvents(range(100, 130), {{0.5, 0.99, 0.9}, {1.1, 1.2, 0.3}, {1.25, 1.4, 0.4}});
  ASSERT_EQ(peaked.size(), 1u);
  EXPECT_DOUBLE_EQ(peaked[0].scorePeak, 0.4);
}

namespace {
// Three seconds: silence, then white noise from `noiseFrom` to `noiseTo` seconds.
std::vector<float> noiseBetween(double noiseFrom, double noiseTo, float amplitude = 0.1f) {
  std::vector<float> x(48000, 0.0f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  for (size_t i = static_cast<size_t>(noiseFrom * 16000); i < static_cast<size_t>(noiseTo * 16000); ++i) x[i] = u(rng);
  return x;
}
}  // namespace

TEST(BreathGate, EventSnapsOutwardToTheFrameGrid) {
  const auto x = noiseBetween(1.0, 1.7);
  const auto gated = gateBreathEvents({{1.005, 1.505, 0.7}}, x, 16000, false);
  ASSERT_EQ(gated.events.size(), 1u);
  EXPECT_NEAR(gated.events[0].startSeconds, 1.00, 1e-12);
  EXPECT_NEAR(gated.events[0].endSeconds, 1.51, 1e-12);
  EXPECT_DOUBLE_EQ(gated.events[0].scorePeak, 0.7);
  // Quiet seconds are digital silence, so the level thresholds are the silence level.
  EXPECT_EQ(gated.thresholds.at("rmsDbfs"), -240);
  EXPECT_EQ(gated.thresholds.at("highBandDb"), -240);
  EXPECT_EQ(gated.thresholds.size(), 2u);
}

TEST(BreathGate, LevelGateDropsCandidatesInSilence) {
  const auto x = noiseBetween(1.0, 1.7);
  // The second candidate lies in digital silence: nothing there rises above the quiet level.
  const auto gated = gateBreathEvents({{1.1, 1.6, 0.7}, {2.2, 2.8, 0.9}}, x, 16000, false);
  ASSERT_EQ(gated.events.size(), 1u);
  EXPECT_NEAR(gated.events[0].startSeconds, 1.10, 1e-12);
}

TEST(BreathGate, ThresholdsWithoutEventsAndShapeDefaults) {
  const auto x = noiseBetween(1.0, 1.7);
  const auto none = gateBreathEvents({}, x, 16000, true);
  EXPECT_TRUE(none.events.empty());
  EXPECT_EQ(none.thresholds.size(), 4u);
  EXPECT_EQ(none.thresholds.at("zcr"), 0);
  EXPECT_EQ(none.thresholds.at("spectralFlatness"), 0);

  // Only long candidates: no short-mask frames, so T = U = 0 and the shape test always passes.
  const auto longOnly = gateBreathEvents({{0.9, 2.0, 0.5}}, x, 16000, true);
  EXPECT_EQ(longOnly.thresholds.at("zcr"), 0);
  ASSERT_EQ(longOnly.events.size(), 1u);

  // A short candidate sets T and U from its own frames (noise: zcr about 0.5).
  const auto shortOne = gateBreathEvents({{1.1, 1.5, 0.5}}, x, 16000, true);
  EXPECT_NEAR(shortOne.thresholds.at("zcr"), 0.5, 0.1);
  EXPECT_GT(shortOne.thresholds.at("spectralFlatness"), 0.3);
}

TEST(BreathGate, ShortRecordingCountsEveryFrameAsQuiet) {
  // Under one second there is one block entry of 0, so every frame is quiet and L is the
  // 99th percentile of all frames: a steady signal then passes nowhere.
  std::vector<float> x(12000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 200 * i / 16000.0));
  const auto gated = gateBreathEvents({{0.1, 0.5, 0.5}}, x, 16000, false);
  EXPECT_TRUE(gated.events.empty());
  EXPECT_GT(gated.thresholds.at("rmsDbfs"), -15);
}
