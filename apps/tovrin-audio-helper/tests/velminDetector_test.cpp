// Chunking, score runs and output handling of the Velmin detector, with scripted models.
#include "velminModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace tovrin::audio;

namespace {
// Records each call and answers with scores made by `script` (chunk index -> scores).
class ScriptedModel : public BreathModel {
 public:
  explicit ScriptedModel(std::function<std::optional<std::vector<float>>(int)> script, int* calls)
      : script_(std::move(script)), calls_(calls) {}
  std::optional<std::vector<float>> predict(const std::vector<float>& features) override {
    EXPECT_EQ(features.size(), VelminFeatureExtractor::tensorSize);
    return script_((*calls_)++);
  }

 private:
  std::function<std::optional<std::vector<float>>(int)> script_;
  int* calls_;
};

std::vector<float> scoresWithRun(size_t count, size_t from, size_t length, float value = 0.5f) {
  std::vector<float> s(count, 0.0f);
  for (size_t j = from; j < from + length && j < count; ++j) s[j] = value;
  return s;
}
}  // namespace

TEST(VelminDetector, ChunkTable) {
  struct Case { size_t samples; int calls; };
  const Case cases[] = {{0, 0}, {7999, 0}, {8000, 1}, {294400, 1}, {320000, 1}, {326400, 2}, {608000, 2}, {608001, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    int calls = 0;
    VelminDetector d(std::make_unique<ScriptedModel>([](int) { return std::vector<float>(2001, 0.0f); }, &calls));
    const auto r = d.detect(std::vector<float>(c.samples, 0.0f));
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(r.events.empty());
    if (c.calls == 0) {
      EXPECT_EQ(r.inferenceSeconds, 0);
    }
  }
}

TEST(VelminDetector, ScoreRunTable) {
  struct Case { const char* name; std::vector<float> scores; size_t frames; std::vector<std::pair<double, double>> events; };
  const Case cases[] = {
      {"21 frames", scoresWithRun(2001, 100, 21), 2001, {{1.00, 1.20}}},
      {"20 frames", scoresWithRun(2001, 100, 20), 2001, {}},
      // Scores are read as doubles: the float just below 0.064 is not above it, while 0.064f
      // (0.0640000030...) is.
      {"just below the threshold", scoresWithRun(2001, 100, 50, std::nextafter(0.064f, 0.0f)), 2001, {}},
      {"float 0.064 lies above", scoresWithRun(2001, 100, 50, 0.064f), 2001, {{1.00, 1.49}}},
      {"open at the last read frame", scoresWithRun(2001, 1980, 21), 2001, {{19.80, 20.00}}},
      {"closed by the frame limit", scoresWithRun(2001, 100, 50), 130, {{1.00, 1.29}}},
      {"frame limit past the scores", scoresWithRun(1000, 970, 30), 2001, {{9.70, 9.99}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = velminScoreRuns(c.scores, c.frames, 0);
    ASSERT_EQ(events.size(), c.events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_NEAR(events[i].startSeconds, c.events[i].first, 1e-9);
      EXPECT_NEAR(events[i].endSeconds, c.events[i].second, 1e-9);
    }
  }
  // The peak is the run's largest score; the offset shifts both ends.
  auto s = scoresWithRun(2001, 10, 30, 0.2f);
  s[20] = 0.9f;
  const auto e = velminScoreRuns(s, 2001, 18);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(e[0].scorePeak), 0.9f);
  EXPECT_NEAR(e[0].startSeconds, 18.10, 1e-9);
}

TEST(VelminDetector, BreathInTheOverlapIsReportedOnce) {
  // 24 s: chunk 0 covers 0-20 s, chunk 1 starts at 18 s. A breath at 19.0-19.3 s is frame 1900
  // of chunk 0 and frame 100 of chunk 1.
  int calls = 0;
  VelminDetector d(std::make_unique<ScriptedModel>(
      [](int chunk) { return chunk == 0 ? scoresWithRun(2001, 1900, 31) : scoresWithRun(2001, 100, 31); }, &calls));
  const auto r = d.detect(std::vector<float>(24 * 16000, 0.0f));
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_NEAR(r.events[0].startSeconds, 19.0, 1e-9);
  EXPECT_NEAR(r.events[0].endSeconds, 19.3, 1e-9);
  EXPECT_GE(r.inferenceSeconds, 0);
}

TEST(VelminDetector, ReadsOnlyTheFramesOfRealSamples) {
  // 1 s of audio: F = ceil(16000/160) + 1 = 101 frames; a run in the padding is ignored.
  int calls = 0;
  VelminDetector d(std::make_unique<ScriptedModel>([](int) { return scoresWithRun(2001, 90, 500); }, &calls));
  const auto r = d.detect(std::vector<float>(16000, 0.0f));
  ASSERT_EQ(r.events.size(), 0u);  // frames 90..100 only: 11 frames
  VelminDetector d2(std::make_unique<ScriptedModel>([](int) { return scoresWithRun(2001, 70, 500); }, &calls));
  const auto r2 = d2.detect(std::vector<float>(16000, 0.0f));
  ASSERT_EQ(r2.events.size(), 1u);
  EXPECT_NEAR(r2.events[0].endSeconds, 1.00, 1e-9);
}

TEST(VelminDetectorDeath, MissingOutputAndMissingModel) {
  int calls = 0;
  VelminDetector d(std::make_unique<ScriptedModel>([](int) { return std::nullopt; }, &calls));
  EXPECT_EXIT(d.detect(std::vector<float>(16000, 0.0f)), testing::ExitedWithCode(1),
              "\"MEDIA_ANALYSIS_FAILED\".*Velmin produced no prediction output");
  EXPECT_EXIT(VelminDetector::fromBundleFolder(std::nullopt), testing::ExitedWithCode(6),
              "\"MEDIA_ANALYSIS_UNAVAILABLE\".*Bundled Velmin model is missing");
}
