// The octave-band spectrum engine and the "spectrum" analysis on real media.
#include "spectrum.h"

#include "audioToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tovrin::audio;
using namespace tovrin::audiotest;
namespace json = tovrin::json;

namespace {

// Interleaved samples with the same value in each channel of a frame. The phase is worked out from
// the frame number and not summed up, so it does not drift over long signals.
std::vector<float> sine(double freq, double amp, int rate, int64_t frames, int channels = 1) {
  std::vector<float> s(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(i * channels + c)] = static_cast<float>(amp * std::sin(2 * M_PI * freq * i / rate));
  return s;
}

// Feeds the samples in pieces of chunk frames, or in one piece when chunk is 0. Positions count
// frames, so the pointer moves by frames times channels, and the last piece is cut to what is
// left. finish comes last and returns the summary; the tests read the windows after it.
json::Value runEngine(SpectrumEngine& e, const std::vector<float>& s, int64_t chunk = 0) {
  int64_t frames = static_cast<int64_t>(s.size()) / e.channels();
  if (chunk <= 0) chunk = frames;
  for (int64_t f = 0; f < frames; f += chunk) e.accept(s.data() + f * e.channels(), std::min(chunk, frames - f));
  return e.finish();
}

json::Value spectrumOf(const std::string& path) {
  auto r = runTool({"analyze", "--path", path, "--types", "spectrum"});
  json::Value v = expectResult(r);
  // A null from expectResult is handed on as it is, without looking up keys in it.
  return v.is_null() ? v : v["analyses"]["spectrum"];
}

}  // namespace

TEST(SpectrumBands, BinsOfTheThousandBandAt48k) {
  // Bins are 48000 / 19200 = 2.5 Hz apart. The band runs from 1000 / sqrt(2) = 707.1 Hz to 1000 *
  // sqrt(2) = 1414.2 Hz, which is 282.8 to 565.7 in bins. The first whole bin is 283 and the end
  // is exclusive.
  auto [first, end] = spectrumBandBins(1000, 19200, 48000);
  EXPECT_EQ(first, 283);
  EXPECT_EQ(end, 566);  // bins 283 ... 565
  // 22 050 Hz: the 16 kHz band has no bins, the 8 kHz band ends at the Nyquist frequency.
  auto [f16, e16] = spectrumBandBins(16000, 8820, 22050);
  // The band's lower edge, about 11314 Hz, is above the 11025 Hz Nyquist frequency. An empty range
  // shows as first >= end, so callers have to test for that before using the bins.
  EXPECT_GE(f16, e16);
  auto [f8, e8] = spectrumBandBins(8000, 8820, 22050);
  EXPECT_EQ(e8, 4410);
  EXPECT_LT(f8, e8);
}

TEST(SpectrumEngine, WindowsOfAOneSecondFile) {
  SpectrumEngine e(1, 48000);
  runEngine(e, sine(1000, 1.0, 48000, 48000));
  const auto& w = e.windows();
  // A window is 19200 frames at 48 kHz, so 48000 frames make two full windows and a partial one of
  // 9600.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_DOUBLE_EQ(w[0].start, 0.0);
  EXPECT_DOUBLE_EQ(w[0].end, 0.4);
  EXPECT_DOUBLE_EQ(w[1].start, 0.4);
  EXPECT_DOUBLE_EQ(w[2].start, 0.8);
  EXPECT_DOUBLE_EQ(w[2].end, 1.0);
  // A full-scale sine reads 0.0 dBFS in its band in every full window.
  EXPECT_EQ(w[0].bands[5], 0.0);
  EXPECT_EQ(w[1].bands[5], 0.0);
  json::Value arr = e.windowsJSON();
  EXPECT_EQ(arr[2]["end"]["ticks"], "254016000000");
  // Checked as text because -0.0 == 0.0 is true and a numeric comparison would not notice the
  // sign.
  EXPECT_EQ(arr[0]["bands"][5].dump(), "0.0");  // never -0.0
}

TEST(SpectrumEngine, WholeMultipleHasNoPartialWindowAndOneFrameTailIsAllNull) {
  SpectrumEngine a(1, 48000);
  runEngine(a, sine(1000, 1.0, 48000, 38400));
  EXPECT_EQ(a.windows().size(), 2u);
  SpectrumEngine b(1, 48000);
  // One frame more than a full window. The tail still gets its own window with the right end time,
  // but its bands hold no level.
  runEngine(b, sine(1000, 1.0, 48000, 19201));
  auto bw = b.windows();
  ASSERT_EQ(bw.size(), 2u);
  for (const auto& band : bw[1].bands) EXPECT_FALSE(band.has_value());
  EXPECT_DOUBLE_EQ(bw[1].end, 19201.0 / 48000);
}

TEST(SpectrumEngine, BoundariesAreRoundedFromTheWindowNumber) {
  // 44 056 Hz: 0.4 s = 17 622.4 frames; boundaries at 17 622, 35 245, 52 867.
  for (auto [frames, full, partialEnd] : std::vector<std::tuple<int64_t, size_t, bool>>{
           {17622, 1, false}, {17621, 0, true}, {35245, 2, false}, {35244, 1, true}, {52867, 3, false}, {52866, 2, true}}) {
    SpectrumEngine e(1, 44056);
    runEngine(e, sine(440, 0.5, 44056, frames));
    ASSERT_EQ(e.windows().size(), full + (partialEnd ? 1 : 0)) << frames;
    if (partialEnd) {
      EXPECT_DOUBLE_EQ(e.windows().back().end, static_cast<double>(frames) / 44056) << frames;
    }
  }
}

TEST(SpectrumEngine, ChunkingDoesNotChangeTheWindows) {
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0, 0.2f);
  std::vector<float> s(44056 * 2 * 2);
  for (auto& v : s) v = g(rng);
  json::Value reference;
  // 0 sends everything at once and sets the reference. 1 and 997 make the window boundaries fall
  // at other places within the pieces.
  for (int64_t chunk : {0, 1, 997}) {
    SpectrumEngine e(2, 44056);
    json::Value summary = runEngine(e, s, chunk);
    json::Value all = {{"w", e.windowsJSON()}, {"s", summary}};
    if (reference.is_null()) {
      reference = all;
    } else {
      EXPECT_EQ(all, reference) << chunk;
    }
  }
  EXPECT_EQ(reference["w"].size(), 5u);  // 88 112 frames: the fifth boundary, no partial window
}

TEST(SpectrumEngine, MeanIsTheLevelOfTheMeanPower) {
  SpectrumEngine e(1, 48000);
  // Peaks of -10 and -20 dB are powers of 0.1 and 0.01. Their mean is 0.055, or -12.6 dB;
  // averaging the decibel values would give -15. 19200 frames hold exactly 400 periods of the
  // tone, so both windows see whole periods.
  std::vector<float> s = sine(1000, std::pow(10.0, -10.0 / 20), 48000, 19200);
  std::vector<float> t = sine(1000, std::pow(10.0, -20.0 / 20), 48000, 19200);
  s.insert(s.end(), t.begin(), t.end());
  json::Value summary = runEngine(e, s);
  EXPECT_EQ(e.window(0).bands[5], -10.0);
  EXPECT_EQ(e.window(1).bands[5], -20.0);
  EXPECT_EQ(summary["meanBandDbfs"][5], -12.6);
  EXPECT_EQ(summary["maxBandDbfs"][5], -10.0);
}

TEST(SpectrumEngine, SilenceIsNullEverywhere) {
  SpectrumEngine e(2, 16000);
  json::Value summary = runEngine(e, std::vector<float>(16000 * 2, 0.0f));
  // Silence has no level in decibels, so the bands are empty instead of holding a very low number,
  // and the summary follows with null.
  for (const auto& w : e.windows())
    for (const auto& b : w.bands) EXPECT_FALSE(b.has_value());
  for (const auto& v : summary["meanBandDbfs"]) EXPECT_TRUE(v.is_null());
  for (const auto& v : summary["maxBandDbfs"]) EXPECT_TRUE(v.is_null());
}

TEST(SpectrumEngine, RefusedTransformsGiveNullWindowsAndAreTriedAgain) {
  int calls = 0;
  // The factory stands in for BluesteinDFT::create and refuses each request. The windows must
  // still appear, just without levels.
  SpectrumEngine e(1, 48000, [&](int) -> std::unique_ptr<BluesteinDFT> {
    ++calls;
    return nullptr;
  });
  json::Value summary = runEngine(e, sine(1000, 1.0, 48000, 48000));
  EXPECT_EQ(calls, 3);  // not remembered: every window asks again
  for (const auto& w : e.windows())
    for (const auto& b : w.bands) EXPECT_FALSE(b.has_value());
  EXPECT_TRUE(summary["meanBandDbfs"][5].is_null());
  // A working factory is asked once per length.
  int made = 0;
  SpectrumEngine f(1, 48000, [&](int n) { ++made; return BluesteinDFT::create(n); });
  // 144000 frames are 7.5 windows: seven full ones share the transform for 19200 frames, and the
  // last needs one for 9600.
  runEngine(f, sine(1000, 1.0, 48000, 48000 * 3));
  EXPECT_EQ(made, 2);  // the full length and the last, partial one
}

TEST(SpectrumEngine, TwentyTwoKilohertzHasNoSixteenKilohertzBand) {
  SpectrumEngine e(1, 22050);
  std::mt19937 rng(2);
  std::normal_distribution<float> g(0, 0.3f);
  std::vector<float> s(22050 * 2);
  for (auto& v : s) v = g(rng);
  json::Value summary = runEngine(e, s);
  for (const auto& w : e.windows()) {
    // White noise has energy at all frequencies, so the empty band comes from the missing bins and
    // not from a quiet signal. The 8 kHz band below it is cut at the Nyquist frequency but still
    // has a level.
    EXPECT_FALSE(w.bands[9].has_value());
    EXPECT_TRUE(w.bands[8].has_value());
  }
  EXPECT_TRUE(summary["meanBandDbfs"][9].is_null());
  EXPECT_TRUE(summary["maxBandDbfs"][9].is_null());
}

// --- on real media, through the tool ---

TEST(SpectrumAnalysis, ResultObject) {
  json::Value s = spectrumOf(audioFixture("tone1k.wav"));
  EXPECT_EQ(s["provider"], "tovrin-dsp");
  EXPECT_EQ(s["standard"], "IEC 61260 octave bands");
  EXPECT_EQ(s["windowSeconds"], 0.4);
  EXPECT_EQ(s["bandCentersHz"], json::Value::array({31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}));
  EXPECT_EQ(s["channels"], 1);
  // The type is checked apart from the value, so the field is a whole number in the JSON and not
  // 1.0.
  EXPECT_TRUE(s["channels"].is_number_integer());
  EXPECT_EQ(s["sampleRate"], 48000);
  EXPECT_TRUE(s["sampleRate"].is_number_integer());
  EXPECT_EQ(s.size(), 8u);
  ASSERT_EQ(s["windows"].size(), 3u);
  for (const auto& w : s["windows"]) {
    EXPECT_EQ(w.size(), 3u);
    EXPECT_EQ(w["bands"].size(), 10u);
  }
  EXPECT_EQ(s["windows"][0]["bands"][5], 0.0);
  EXPECT_EQ(s["summary"]["maxBandDbfs"][5], 0.0);
  EXPECT_EQ(s["summary"].size(), 2u);
}

TEST(SpectrumAnalysis, TheSameToneInEveryFormat) {
  // 0.5 peak: -6.0 dBFS in the 1000 Hz band (AAC within 0.2 dB).
  for (const char* f : {"tone.flac", "tone16.wav", "tone-aac.mp4"}) {
    json::Value s = spectrumOf(audioFixture(f));
    ASSERT_TRUE(s.is_object()) << f;
    // AAC is lossy and changes the level slightly; the other two formats keep the samples, so they
    // get the tighter limit.
    double tol = std::string(f).find("aac") != std::string::npos ? 0.2 : 0.05;
    EXPECT_NEAR(s["summary"]["meanBandDbfs"][5].get<double>(), -6.0, tol) << f;
    EXPECT_GE(s["windows"].size(), 5u) << f;
  }
}

TEST(SpectrumAnalysis, SilentRightChannelReadsThreeDecibelsBelowMono) {
  json::Value mono = spectrumOf(audioFixture("mono-220.wav"));
  json::Value stereo = spectrumOf(audioFixture("stereo-rsilent.wav"));
  EXPECT_EQ(stereo["channels"], 2);
  ASSERT_EQ(mono["windows"].size(), stereo["windows"].size());
  for (size_t w = 0; w < mono["windows"].size(); ++w)
    for (size_t k = 0; k < 10; ++k) {
      const auto& a = mono["windows"][w]["bands"][k];
      const auto& b = stereo["windows"][w]["bands"][k];
      // A band without a level in either file has no number to compare.
      if (a.is_null() || b.is_null()) continue;
      // Power is averaged over the channels, so a silent second channel halves it: 10 * log10(2) =
      // 3.01 dB. Levels are rounded to 0.1 dB, so the difference of two can be 0.1 off, which the
      // tolerance of 0.11 allows.
      EXPECT_NEAR(a.get<double>() - b.get<double>(), 3.0, 0.11) << w << " " << k;
    }
}

TEST(SpectrumAnalysis, FirstTrackOnlyAndSilence) {
  json::Value s = spectrumOf(audioFixture("multi.mov"));
  EXPECT_EQ(s["channels"], 2);
  EXPECT_EQ(s["sampleRate"], 48000);
  json::Value quiet = spectrumOf(audioFixture("silence.wav"));
  for (const auto& w : quiet["windows"])
    for (const auto& b : w["bands"]) EXPECT_TRUE(b.is_null());
  for (const auto& v : quiet["summary"]["meanBandDbfs"]) EXPECT_TRUE(v.is_null());
}

// Windows lie on the asset's timeline: before a late track starts they hold silence (null
// bands); the track's audio is where the other commands place it.
TEST(SpectrumAnalysis, LateTrackWindowsLieOnTheAssetTimeline) {
  json::Value s = spectrumOf(audioFixture("late-audio.mov"));  // audio from 2 s to 5 s
  ASSERT_EQ(s["windows"].size(), 13u);  // 5 s: 12 full windows and a partial one
  EXPECT_EQ(s["windows"][0]["start"]["seconds"], 0.0);
  // The track starts at 2 s and 2 / 0.4 = 5, so windows 0 to 4 lie completely before it and window
  // 5 begins exactly with the audio.
  for (int w = 0; w < 5; ++w)
    for (int b = 0; b < 10; ++b) EXPECT_TRUE(s["windows"][w]["bands"][b].is_null()) << w << " " << b;
  EXPECT_EQ(s["windows"][5]["start"]["seconds"], 2.0);
  EXPECT_NEAR(s["windows"][5]["bands"][5].get<double>(), -6.0, 0.05);
  // In doubles 3 * 0.4 is 1.2000000000000002, so this equality fails if the start is computed that
  // way.
  EXPECT_EQ(s["windows"][3]["start"]["seconds"], 1.2);  // the exact fraction, printed as 1.2
  EXPECT_EQ(s["windows"][3]["start"]["ticks"], "304819200000");
  EXPECT_NEAR(s["windows"][12]["end"]["seconds"].get<double>(), 5.0, 1e-9);
}

TEST(SpectrumEngine, WorkersGiveTheSequentialResultBitForBit) {
  std::mt19937 rng(9);
  std::normal_distribution<float> g(0, 0.25f);
  // About 3.3 s in stereo, which is eight full windows of 17640 frames and a partial one, more
  // windows than the largest worker count.
  std::vector<float> s(static_cast<size_t>(44100 * 3.3) * 2);
  for (auto& v : s) v = g(rng);
  json::Value reference;
  // One worker runs first and sets the reference for the others.
  for (int workers : {1, 2, 3, 4, 7}) {
    SpectrumEngine e(2, 44100, workers);
    json::Value summary = runEngine(e, s, 1000);
    json::Value all = {{"w", e.windowsJSON()}, {"s", summary}};
    if (reference.is_null()) {
      reference = all;
    } else {
      // Comparing the printed text also catches differences that numeric equality hides, such as
      // the sign of a zero, and shows whether windows came out in another order.
      EXPECT_EQ(tovrin::json::pretty(all), tovrin::json::pretty(reference)) << workers;
    }
  }
}
