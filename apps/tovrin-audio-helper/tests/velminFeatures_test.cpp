// The Velmin feature tensor against the independent numpy reference of the model script.
#include "velminFeatures.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tovrin::audio;

namespace {
std::vector<float> readFloats(const std::string& path) {
  const std::string bytes = tovrin::test::readFile(path);
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}
constexpr size_t kPlane = 128 * 2001;
}  // namespace

TEST(VelminFeatures, MatchTheReferenceComputation) {
  const std::string dir = tovrin::test::modelPath("velmin-golden");
  const auto input = readFloats(dir + "/input.f32");
  const auto golden = readFloats(dir + "/features.f32");
  ASSERT_EQ(input.size(), 320000u);
  ASSERT_EQ(golden.size(), VelminFeatureExtractor::tensorSize);

  VelminFeatureExtractor extractor;
  const auto features = extractor.extract(input);
  ASSERT_EQ(features.size(), golden.size());

  // The transform runs in single precision, so weak bins of a frame carry a few 1e-4 dB of
  // rounding; any layout, scale or filter fault shows up as whole dB.
  double worstMel = 0, sumMel = 0, worstVar = 0, worstZcr = 0;
  for (size_t i = 0; i < kPlane; ++i) {
    const double d = std::fabs(features[i] - golden[i]);
    worstMel = std::max(worstMel, d);
    sumMel += d;
  }
  for (size_t i = kPlane; i < 2 * kPlane; ++i)
    worstVar = std::max(worstVar, std::fabs(double(features[i]) - golden[i]) / std::max(1.0, double(std::fabs(golden[i]))));
  for (size_t i = 2 * kPlane; i < 3 * kPlane; ++i) worstZcr = std::max(worstZcr, double(std::fabs(features[i] - golden[i])));
  EXPECT_LT(worstMel, 2e-3) << "log-mel dB";
  EXPECT_LT(sumMel / kPlane, 1e-4) << "log-mel dB, mean";
  EXPECT_LT(worstVar, 1e-4) << "variance (relative)";
  EXPECT_LT(worstZcr, 1e-6) << "zero-crossing rate";

  // The reference is not trivially flat: tone, noise and silence frames differ.
  EXPECT_EQ(*std::max_element(golden.begin(), golden.begin() + kPlane), 0.0f);
  EXPECT_EQ(*std::min_element(golden.begin(), golden.begin() + kPlane), -80.0f);
  EXPECT_GT(golden[2 * kPlane + 150], 0.3f);  // frame 150 (1.5 s) is noise
}

TEST(VelminFeatures, SilenceGivesZerosEverywhere) {
  VelminFeatureExtractor extractor;
  const auto features = extractor.extract(std::vector<float>(320000, 0.0f));
  for (float v : features) ASSERT_EQ(v, 0.0f);
}

TEST(VelminFeatures, MelFiltersCoverTheSpectrum) {
  const auto filters = makeMelFilters(16000, 400, 128);
  ASSERT_EQ(filters.size(), 128u);
  for (const auto& f : filters) {
    ASSERT_FALSE(f.bins.empty());
    for (double w : f.weights) EXPECT_GT(w, 0);
  }
  EXPECT_EQ(filters.front().bins.front(), 1);   // no weight at DC (rising edge is 0 there)
  EXPECT_LE(filters.back().bins.back(), 200);
}
