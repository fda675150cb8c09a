// Resampling and duplicate-channel detection of the breath sources, and decoding real files.
#include "breathAudio.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tovrin::audio;

namespace {
// The resampling rule written out directly, for comparison.
std::vector<float> reference(const std::vector<float>& x, int from, int to) {
  if (from == to) return x;
  const auto n = static_cast<int64_t>(x.size());
  const auto N = static_cast<int64_t>(std::round(double(to) * double(n) / double(from)));
  if (N < 2 || n < 2) return x;
  std::vector<float> y;
  for (int64_t i = 0; i < N; ++i) {
    const double pos = std::min(double(from) / double(to) * double(i), double(n - 1));
    const auto k = static_cast<int64_t>(pos);
    const int64_t k1 = std::min(k + 1, n - 1);
    const auto f = static_cast<float>(pos - double(k));
    y.push_back((1 - f) * x[static_cast<size_t>(k)] + x[static_cast<size_t>(k1)] * f);
  }
  return y;
}

std::vector<float> randomSignal(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> x(n);
  for (auto& v : x) v = u(rng);
  return x;
}
}  // namespace

TEST(BreathResample, LengthsAndInterpolation) {
  EXPECT_EQ(resampleBreathAudio(std::vector<float>(48000, 0.5f), 48000, 16000).size(), 16000u);
  EXPECT_EQ(resampleBreathAudio(std::vector<float>(44100), 44100, 16000).size(), 16000u);

  // 8 kHz up to 16 kHz: midpoints are interpolated; the tail repeats the last sample.
  const auto up = resampleBreathAudio({0, 1, 2, 3}, 8000, 16000);
  const std::vector<float> expected = {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3};
  EXPECT_EQ(up, expected);

  // Too short to resample: returned unchanged at its own rate.
  EXPECT_EQ(resampleBreathAudio({0.25f}, 48000, 16000), std::vector<float>({0.25f}));
  EXPECT_EQ(resampleBreathAudio({0.25f, 0.5f, 0.75f}, 48000, 16000), std::vector<float>({0.25f, 0.5f, 0.75f}));
  EXPECT_TRUE(resampleBreathAudio({}, 48000, 16000).empty());
}

TEST(BreathResample, StreamingEqualsTheWholeRuleForAnyBlockSize) {
  struct Case { int from; size_t n; };
  const Case cases[] = {{48000, 96001}, {44100, 70001}, {96000, 200000}, {8000, 12345}, {22050, 5}, {192000, 400000}};
  for (const auto& c : cases) {
    const auto x = randomSignal(c.n, static_cast<unsigned>(c.n));
    const auto want = reference(x, c.from, 16000);
    for (size_t block : {size_t(1), size_t(997), size_t(70000), c.n}) {
      SCOPED_TRACE(std::to_string(c.from) + " Hz, block " + std::to_string(block));
      StreamingResampler r(c.from, 16000);
      for (size_t i = 0; i < x.size(); i += block) r.push(x.data() + i, std::min(block, x.size() - i));
      EXPECT_EQ(r.finish(), want);

      // Taking the finished samples as they are made, the end supplies only the rest.
      StreamingResampler t(c.from, 16000);
      std::vector<float> taken;
      for (size_t i = 0; i < x.size(); i += block) {
        t.push(x.data() + i, std::min(block, x.size() - i));
        t.take(taken);
      }
      const auto rest = t.finish();
      taken.insert(taken.end(), rest.begin(), rest.end());
      EXPECT_EQ(taken, want);
    }
  }
}

TEST(BreathDuplicates, Table) {
  const auto a = randomSignal(48000, 3);
  auto inverted = a;
  for (auto& v : inverted) v = -v;
  auto nearly = a;
  for (size_t i = 0; i < nearly.size(); i += 100) nearly[i] *= 0.9f;
  const auto other = randomSignal(48000, 4);
  const std::vector<float> silent(48000, 0.0f);
  const std::vector<float> shorter(a.begin(), a.begin() + 1000);

  struct Case { const char* name; const std::vector<float>& kept; const std::vector<float>& candidate; bool dup; };
  const Case cases[] = {
      {"identical", a, a, true},          {"polarity inverted", a, inverted, true},
      {"nearly identical", a, nearly, true}, {"different noise", a, other, false},
      {"two silent channels", silent, silent, false}, {"compared on the common length", a, shorter, true},
      {"empty never duplicates", a, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isDuplicateChannel(c.kept, c.candidate), c.dup);
  }

  // The earliest of a set of copies survives, in order.
  std::vector<BreathAudioSource> sources = {{"t1c1", other}, {"t1c2", a}, {"t1c3", inverted}, {"t2c1", other}};
  const auto kept = dropDuplicateSources(sources);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "t1c1");
  EXPECT_EQ(kept[1].id, "t1c2");
}

TEST(BreathDecode, ChannelsTracksAndRanges) {
  using tovrin::test::fixture;
  auto multi = tovrin::media::Asset::open(fixture("breaths-multi.wav"));
  const auto all = decodeBreathAudioSources(*multi, 16000, std::nullopt, std::nullopt);
  EXPECT_EQ(all.decodedSourceCount, 3);
  ASSERT_EQ(all.sources.size(), 2u);
  EXPECT_EQ(all.sources[0].id, "track-1-channel-1");
  EXPECT_EQ(all.sources[1].id, "track-1-channel-3");
  EXPECT_NEAR(static_cast<double>(all.sources[0].samples.size()), 24 * 16000, 1);
  EXPECT_DOUBLE_EQ(all.analyzedSeconds, 24);

  // Negative start counts as 0, an end past the media as its duration.
  const auto clamped = decodeBreathAudioSources(*multi, 16000, -3.0, 99.0);
  EXPECT_DOUBLE_EQ(clamped.analyzedSeconds, 24);
  const auto middle = decodeBreathAudioSources(*multi, 16000, 2.0, 4.5);
  EXPECT_DOUBLE_EQ(middle.analyzedSeconds, 2.5);
  EXPECT_NEAR(static_cast<double>(middle.sources[0].samples.size()), 2.5 * 16000, 1);

  // A movie whose audio starts 2 s in: the range from 0 is the audio plus leading silence, so
  // analysedSeconds is the whole clamped range and the first 2 s are silent.
  auto late = tovrin::media::Asset::open(fixture("breaths-late.mov"));
  const auto lateAll = decodeBreathAudioSources(*late, 16000, std::nullopt, std::nullopt);
  ASSERT_EQ(lateAll.sources.size(), 1u);
  EXPECT_DOUBLE_EQ(lateAll.analyzedSeconds, 8);
  const auto& s = lateAll.sources[0].samples;
  ASSERT_GT(s.size(), 5u * 16000);
  double early = 0, burst = 0;
  for (size_t i = 0; i < 2 * 16000 - 100; ++i) early = std::max(early, double(std::fabs(s[i])));
  for (size_t i = 5 * 16000 + 100; i < 5 * 16000 + 2000; ++i) burst = std::max(burst, double(std::fabs(s[i])));
  EXPECT_EQ(early, 0);
  EXPECT_GT(burst, 0.01);
}

TEST(BreathDecodeDeath, RangeAndTrackErrors) {
  using tovrin::test::fixture;
  auto speech = tovrin::media::Asset::open(fixture("breaths-speech.wav"));
  auto video = tovrin::media::Asset::open(fixture("breaths-video-only.mp4"));
  const std::string empty = "\\{\"error\":\\{\"code\":\"INVALID_TIME_RANGE\",\"message\":\"Breath analysis range is empty\"\\}\\}";
  EXPECT_EXIT(decodeBreathAudioSources(*speech, 16000, 24.0, std::nullopt), testing::ExitedWithCode(2), empty);
  EXPECT_EXIT(decodeBreathAudioSources(*speech, 16000, 5.0, 5.0), testing::ExitedWithCode(2), empty);
  EXPECT_EXIT(decodeBreathAudioSources(*speech, 16000, -5.0, -1.0), testing::ExitedWithCode(2), empty);
  EXPECT_EXIT(decodeBreathAudioSources(*speech, 16000, NAN, 3.0), testing::ExitedWithCode(2), empty);
  // The range is tested before the tracks, even without audio.
  EXPECT_EXIT(decodeBreathAudioSources(*video, 16000, 9.0, std::nullopt), testing::ExitedWithCode(2), empty);
  EXPECT_EXIT(decodeBreathAudioSources(*video, 16000, std::nullopt, std::nullopt), testing::ExitedWithCode(4),
              "Asset has no analyzable audio");
}

TEST(BreathSourceStream, BlockwiseEqualsWholeDecoding) {
  // Track 1's right channel equals its left for 20 s and then differs; track 2 differs for its
  // first second and then is a louder copy of the left. Only the whole stretch tells: the right
  // channel is distinct, track 2 a duplicate. A block-wise decision must come out the same.
  using tovrin::test::fixture;
  auto asset = tovrin::media::Asset::open(fixture("envelope-equal-then-differ.mka"));
  const auto tracks = asset->audioTracks();
  ASSERT_EQ(tracks.size(), 2u);
  struct Range { double start, end; std::vector<std::string> kept; };
  const Range ranges[] = {
      {0, 25, {"track-1-channel-1", "track-1-channel-2"}},
      {0.5, 21, {"track-1-channel-1", "track-1-channel-2"}},
      {0.9, 19.5, {"track-1-channel-1"}},  // the right channel is a copy throughout
  };
  for (const auto& range : ranges) {
    std::vector<BreathAudioSource> whole;
    for (size_t t = 0; t < tracks.size(); ++t)
      for (auto& s : decodeTrack(*asset, tracks[t], static_cast<int>(t), range.start, range.end, 16000))
        whole.push_back(std::move(s));
    ASSERT_EQ(whole.size(), 3u);
    std::vector<std::string> kept;
    for (const auto& s : dropDuplicateSources(whole)) kept.push_back(s.id);
    ASSERT_EQ(kept, range.kept);

    for (size_t block : {size_t(1000), size_t(4097), BreathSourceStream::kDefaultBlockSamples}) {
      SCOPED_TRACE(std::to_string(range.start) + "-" + std::to_string(range.end) + " s, block " + std::to_string(block));
      BreathSourceStream stream(*asset, 16000, range.start, range.end, block);
      ASSERT_EQ(stream.sourceCount(), 3u);
      std::vector<std::vector<float>> samples(3);
      while (stream.next())
        for (size_t i = 0; i < 3; ++i) {
          ASSERT_LE(stream.block(i).size(), block);
          samples[i].insert(samples[i].end(), stream.block(i).begin(), stream.block(i).end());
        }
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stream.sourceId(i), whole[i].id);
        EXPECT_EQ(samples[i], whole[i].samples) << whole[i].id;
      }
      std::vector<std::string> distinct;
      for (size_t i : stream.distinctSources()) distinct.push_back(stream.sourceId(i));
      EXPECT_EQ(distinct, range.kept);
    }
  }
}
