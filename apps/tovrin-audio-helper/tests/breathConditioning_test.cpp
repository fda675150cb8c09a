// Quiet blocks, hum search and notches, and the noise reducer.
#include "breathConditioning.h"
#include "breathGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tovrin::audio;

namespace {
// Level in dB of frequency f over x (Goertzel), relative to a full-scale sine.
double toneLevelDb(const std::vector<float>& x, size_t from, size_t to, double f, int rate) {
  double s1 = 0, s2 = 0;
  const double c = 2 * std::cos(2 * M_PI * f / rate);
  for (size_t i = from; i < to; ++i) {
    const double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 10 * std::log10(power / std::pow((to - from) / 2.0, 2));
}
}  // namespace

TEST(BreathHumPeaks, PickingOnASyntheticMedianSpectrum) {
  auto flat = [] { return std::vector<double>(401, -60.0); };
  struct Case { const char* name; std::vector<std::pair<int, double>> lines; std::vector<std::pair<double, double>> expected; };
  const Case cases[] = {
      {"6.0 dB kept", {{100, 6.0}}, {{100, -6}}},
      {"5.9 dB not", {{100, 5.9}}, {}},
      {"42 dB capped at -30", {{150, 42}}, {{150, -30}}},
      {"edges 35 and 400 never", {{35, 20}, {400, 20}}, {}},
      {"rounding half away", {{60, 12.5}}, {{60, -13}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto med = flat();
    for (auto [k, db] : c.lines) med[static_cast<size_t>(k)] += db;
    const auto peaks = humPeaksFromMedianSpectrum(med);
    ASSERT_EQ(peaks.size(), c.expected.size());
    for (size_t i = 0; i < peaks.size(); ++i) {
      EXPECT_EQ(peaks[i].frequency, c.expected[i].first);
      EXPECT_EQ(peaks[i].attenuation, c.expected[i].second);
    }
  }
  // Ten strong lines 5 Hz apart: strongest first, none closer than 8 Hz, at most 8.
  auto med = flat();
  for (int i = 0; i < 10; ++i) med[static_cast<size_t>(100 + 5 * i)] += 20 + i;  // 145 is the strongest
  for (int i = 0; i < 10; ++i) med[static_cast<size_t>(200 + 20 * i)] += 10 + i;
  const auto peaks = humPeaksFromMedianSpectrum(med);
  ASSERT_EQ(peaks.size(), 8u);
  EXPECT_EQ(peaks[0].frequency, 145);
  for (size_t i = 1; i < peaks.size(); ++i) EXPECT_GE(peaks[i - 1].prominence, peaks[i].prominence);
  for (size_t i = 0; i < peaks.size(); ++i)
    for (size_t j = i + 1; j < peaks.size(); ++j) EXPECT_GE(std::fabs(peaks[i].frequency - peaks[j].frequency), 8);
}

TEST(BreathConditioning, HumIsFoundAndNotched) {
  // 10 s: 50 Hz hum and harmonics over a low noise floor, with loud speech-like tones in some
  // seconds only, so the quiet seconds are hum and floor.
  const int rate = 16000;
  std::vector<float> x(10 * rate);
  std::mt19937 rng(5);
  std::normal_distribution<double> floorNoise(0, 0.001);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / rate;
    double v = 0.02 * std::sin(2 * M_PI * 50 * t) + 0.01 * std::sin(2 * M_PI * 100 * t) +
               0.008 * std::sin(2 * M_PI * 150 * t) + floorNoise(rng);
    const int second = static_cast<int>(t);
    if (second % 3 == 1) v += 0.3 * std::sin(2 * M_PI * 700 * t) * std::sin(M_PI * (t - second));
    x[i] = static_cast<float>(v);
  }
  const auto c = conditionBreathDetectionAudio(x, rate);
  ASSERT_EQ(c.samples.size(), x.size());
  const auto& notches = c.report["notches"];
  ASSERT_GE(notches.size(), 3u);
  std::vector<double> freqs;
  for (const auto& n : notches) freqs.push_back(n["frequencyHz"].get<double>());
  for (double f : {50.0, 100.0, 150.0}) EXPECT_NE(std::find(freqs.begin(), freqs.end(), f), freqs.end()) << f;
  EXPECT_EQ(c.report["maximumNoiseReductionDb"], 12);
  EXPECT_TRUE(c.report["maximumNoiseReductionDb"].is_number_integer());
  EXPECT_NEAR(c.report["noiseFloorDbfs"].get<double>(), 20 * std::log10(0.0172), 3);

  // The 50 Hz notch alone lowers the 50 Hz line by about its reported attenuation.
  double att50 = 0;
  for (const auto& n : notches)
    if (n["frequencyHz"] == 50.0) att50 = n["attenuationDb"].get<double>();
  const auto filtered = applyPeakingFilter(x, rate, 50, att50);
  const double before = toneLevelDb(x, 2 * rate, 3 * rate, 50, rate);
  const double after = toneLevelDb(filtered, 2 * rate, 3 * rate, 50, rate);
  EXPECT_NEAR(after - before, att50, 1.5);
}

TEST(BreathConditioning, NoiseReducerLimitsCutsAndKeepsLoudParts) {
  const int rate = 16000;
  std::vector<float> x(4 * rate);
  std::mt19937 rng(9);
  std::normal_distribution<float> noise(0, 0.01f);
  for (auto& v : x) v = noise(rng);
  // A loud burst in the third second, well above the steady noise.
  for (size_t i = 2 * rate + 4000; i < 2 * rate + 12000; ++i) x[i] += static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / rate));
  auto reducer = NoiseReducer::create();
  ASSERT_TRUE(reducer);
  const auto quiet = quietBlockIndices(x, rate);
  const auto y = reducer->reduce(x, rate, quiet.indices);
  ASSERT_EQ(y.size(), x.size());
  EXPECT_EQ(y[0], 0.0f);
  const size_t lastFrameEnd = ((x.size() - 512) / 256) * 256 + 512;
  for (size_t i = lastFrameEnd; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f);

  auto power = [](const std::vector<float>& v, size_t a, size_t b) {
    double s = 0;
    for (size_t i = a; i < b; ++i) s += double(v[i]) * v[i];
    return s / double(b - a);
  };
  // Steady noise is lowered by at most 12 dB (a little slack for the overlap-add).
  EXPECT_GE(power(y, 1000, rate - 1000), power(x, 1000, rate - 1000) * std::pow(10.0, -12.5 / 10));
  EXPECT_LT(power(y, 1000, rate - 1000), power(x, 1000, rate - 1000) * 0.5);
  // The loud tone passes with gain near 1.
  EXPECT_NEAR(10 * std::log10(power(y, 2 * rate + 5000, 2 * rate + 11000) / power(x, 2 * rate + 5000, 2 * rate + 11000)), 0, 0.5);

  // Under 512 samples: unchanged.
  const std::vector<float> tiny(511, 0.25f);
  EXPECT_EQ(reducer->reduce(tiny, rate, {0}), tiny);
}

TEST(BreathConditioning, SilenceShortAndEmptyInputs) {
  for (size_t n : {size_t(0), size_t(100), size_t(8000), size_t(16000 * 3)}) {
    SCOPED_TRACE(n);
    const std::vector<float> silent(n, 0.0f);
    const auto c = conditionBreathDetectionAudio(silent, 16000);
    EXPECT_EQ(c.samples.size(), n);
    for (float v : c.samples) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(c.report["noiseFloorDbfs"], -240.0);
    EXPECT_TRUE(c.report["notches"].empty());
  }
  const auto q = quietBlockIndices(std::vector<float>(8000, 0.1f), 16000);
  EXPECT_EQ(q.indices, std::vector<int>({0}));
  EXPECT_EQ(q.cutoff, 0);
}
