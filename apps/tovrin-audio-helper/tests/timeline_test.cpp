// The audio tool's commands on the one media timeline, as the caller runs them: exact durations,
// a late-starting track placed alike by the spectrum and the envelope, and Ogg Vorbis audio read
// without holes.
#include "audioToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovrin;
using namespace tovrin::audiotest;

namespace {

std::string timelineFixture(const std::string& name) { return test::fixture("timeline/" + name); }

json::Value spectrum(const std::string& path) {
  return expectResult(runTool({"analyze", "--path", path, "--types", "spectrum"}))["analyses"]["spectrum"];
}

std::vector<double> envelope(const std::string& path, const std::string& start, const std::string& end) {
  json::Value r = expectResult(runTool({"envelope", "--path", path, "--start-seconds", start, "--end-seconds", end}));
  std::vector<double> out;
  for (const auto& v : r["rmsDb"]) out.push_back(v.is_null() ? NAN : v.get<double>());
  return out;
}

}  // namespace

TEST(AudioTimeline, DurationFromTheSampleCount) {
  test::ProcessResult r = runTool({"analyze", "--path", timelineFixture("frames-71042.wav"), "--types", ""});
  json::Value v = expectResult(r);
  EXPECT_EQ(v["media"]["duration"]["ticks"], "375954264000");
  EXPECT_EQ(v["media"]["duration"]["seconds"].get<double>(), 71042.0 / 48000.0);
}

// Audio whose edit list starts it at 1.456 s: the spectrum's windows before then are silence,
// the envelope is silent there too, and both find the sound in the same place; the last window
// ends at the end of the media.
TEST(AudioTimeline, LateTrackIsPlacedAlikeByEveryCommand) {
  const std::string path = timelineFixture("late-edit.mp4");
  json::Value s = spectrum(path);
  const auto& windows = s["windows"];
  size_t firstSound = windows.size();
  for (size_t w = 0; w < windows.size() && firstSound == windows.size(); ++w)
    for (const auto& b : windows[w]["bands"])
      if (!b.is_null()) firstSound = w;
  EXPECT_EQ(firstSound, 3u);  // 1.2 - 1.6 s holds the start at 1.456 s
  EXPECT_EQ(windows.back()["end"]["seconds"].get<double>(), 4.016);

  const std::vector<double> env = envelope(path, "0", "3");
  size_t firstLoud = env.size();
  for (size_t i = 0; i < env.size(); ++i)
    if (env[i] > -100) {
      firstLoud = i;
      break;
    }
  EXPECT_GE(firstLoud * 0.01, 1.44);
  EXPECT_LT(firstLoud * 0.01, 1.6);
}

// Ogg Vorbis speech measures like the WAV it was made from: no silent holes in the envelope and
// spectrum bands within the codec's error.
TEST(AudioTimeline, OggVorbisHasNoHoles) {
  const std::vector<double> wav = envelope(timelineFixture("speech.wav"), "0", "8.5");
  const std::vector<double> ogg = envelope(timelineFixture("speech.ogg"), "0", "8.5");
  ASSERT_EQ(wav.size(), ogg.size());
  int holes = 0;
  double worst = 0;
  for (size_t i = 0; i < wav.size(); ++i) {
    if (wav[i] > -50 && ogg[i] <= -200) ++holes;
    if (wav[i] > -40) worst = std::max(worst, std::fabs(wav[i] - ogg[i]));
  }
  EXPECT_EQ(holes, 0);
  EXPECT_LT(worst, 3.0);

  json::Value sw = spectrum(timelineFixture("speech.wav")), so = spectrum(timelineFixture("speech.ogg"));
  ASSERT_EQ(sw["windows"].size(), so["windows"].size());
  double worstBand = 0;
  for (size_t w = 0; w < sw["windows"].size(); ++w)
    for (size_t b = 0; b < 8; ++b) {  // up to 4 kHz, where the speech is
      const auto& x = sw["windows"][w]["bands"][b];
      const auto& y = so["windows"][w]["bands"][b];
      if (x.is_null() || x.get<double>() < -50) continue;
      ASSERT_FALSE(y.is_null()) << w << " " << b;
      worstBand = std::max(worstBand, std::fabs(x.get<double>() - y.get<double>()));
    }
  EXPECT_LT(worstBand, 3.0);
}
