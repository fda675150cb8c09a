// Channel extraction on real media, read back through an independent WAV parser and
// compared with the ffmpeg command.
#include "audioToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace tovrin::audiotest;
using tovrin::test::TempDir;
namespace json = tovrin::json;
namespace fs = std::filesystem;

namespace {

// Runs one channel-extract and returns what expectResult makes of its output, so tests index the
// result object directly. The channel is text rather than a number, which lets a test pass a
// spelling such as "+2". The cwd argument matters when a path handed in is relative.
json::Value extract(const std::string& media, const std::string& channel, const std::string& wav,
                    const std::string& cwd = "") {
  return expectResult(runTool({"channel-extract", "--path", media, "--channel", channel, "--wav", wav}, cwd));
}

double peakOf(const std::vector<int32_t>& s) {
  int32_t p = 0;
  for (int32_t v : s) p = std::max(p, std::abs(v));
  return p / 8388608.0;
}

}  // namespace

TEST(ChannelExtract, ExactSamples) {
  TempDir dir;
  writeFloatWav(dir.file("f.wav"), 48000, 1, {0.5f, -0.25f, 1.0f, -1.0f});
  json::Value r = extract(dir.file("f.wav"), "1", dir.file("o.wav"));
  Wav w = readWav24(dir.file("o.wav"));
  EXPECT_EQ(w.format, 1);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.rate, 48000);
  EXPECT_EQ(w.bits, 24);
  // Each float is multiplied by 8388608: 0.5 becomes 4194304 and -0.25 becomes -2097152. 1.0 would
  // land on 8388608, one past the largest 24-bit value, so it is clamped to 8388607, while -1.0
  // fits as it is.
  EXPECT_EQ(w.samples, (std::vector<int32_t>{4194304, -2097152, 8388607, -8388608}));
  EXPECT_EQ(r["frames"], 4);
  // ffmpeg reads the same integers.
  auto p = tovrin::test::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-i", dir.file("o.wav"), "-f", "s32le", "-"});
  // Four samples of four bytes each. The ASSERT ends the test on a short output, before memcpy
  // could read past its end.
  ASSERT_EQ(p.out.size(), 16u);
  std::vector<int32_t> viaFfmpeg(4);
  std::memcpy(viaFfmpeg.data(), p.out.data(), 16);
  // ffmpeg widens 24-bit samples to 32 bits by placing them in the upper three bytes, hence the
  // factor of 256. The negative values are multiplied instead of shifted because shifting a
  // negative number left is undefined before C++20.
  EXPECT_EQ(viaFfmpeg, (std::vector<int32_t>{4194304 << 8, -2097152 * 256, 8388607 << 8, -8388608 * 256}));
}

TEST(ChannelExtract, ResultObjectForAWholeTrack) {
  TempDir dir;
  json::Value r = extract(audioFixture("tone16.wav"), "1", "o.wav", dir.path().string());
  // The output was given as the relative name "o.wav", so this also shows that the reported path
  // is made absolute against the working directory.
  EXPECT_EQ(r["path"], dir.file("o.wav"));
  EXPECT_EQ(r["channel"], 1);
  EXPECT_EQ(r["track"], 1);
  EXPECT_EQ(r["channelInTrack"], 1);
  EXPECT_EQ(r["channelCount"], 1);
  EXPECT_EQ(r["sampleRate"], 48000.0);
  EXPECT_TRUE(r["sampleRate"].is_number_float());
  EXPECT_EQ(r["frames"], 96000);
  EXPECT_TRUE(r["frames"].is_number_integer());
  // 96000 frames at 48000 per second make 2.0 seconds.
  EXPECT_EQ(r["durationSeconds"], 2.0);
  EXPECT_EQ(r["startSeconds"], 0.0);
  // The nine keys are exactly those checked above, so a key added to the result has to be added
  // here too.
  EXPECT_EQ(r.size(), 9u);
  EXPECT_EQ(readWav24(dir.file("o.wav")).samples.size(), 96000u);
}

TEST(ChannelExtract, ChannelsCountAcrossTracks) {
  TempDir dir;
  // Channel numbers run on from one track to the next: the first stereo track holds 1 and 2, so 3
  // is the first channel of track 2.
  json::Value r = extract(audioFixture("two-stereo.mov"), "3", dir.file("c3.wav"));
  EXPECT_EQ(r["track"], 2);
  EXPECT_EQ(r["channelInTrack"], 1);
  EXPECT_EQ(r["channelCount"], 4);
  // The channels differ in level, 0.125 here and 0.25 for channel 2 below, so the peak tells
  // whether the right one was taken.
  EXPECT_NEAR(peakOf(readWav24(dir.file("c3.wav")).samples), 0.125, 1e-4);
  r = extract(audioFixture("two-stereo.mov"), "+2", dir.file("c2.wav"));
  EXPECT_EQ(r["channel"], 2);
  EXPECT_EQ(r["track"], 1);
  EXPECT_EQ(r["channelInTrack"], 2);
  EXPECT_NEAR(peakOf(readWav24(dir.file("c2.wav")).samples), 0.25, 1e-4);
  r = extract(audioFixture("multi.mov"), "3", dir.file("m3.wav"));
  EXPECT_EQ(r["sampleRate"], 44100.0);
  EXPECT_EQ(r["channelCount"], 3);
  EXPECT_EQ(readWav24(dir.file("m3.wav")).rate, 44100);
}

TEST(ChannelExtract, SixChannelsMatchTheFfmpegCommandToOneLsb) {
  TempDir dir;
  for (int c = 1; c <= 6; ++c) {
    std::string ours = dir.file("ours" + std::to_string(c) + ".wav");
    std::string theirs = dir.file("theirs" + std::to_string(c) + ".wav");
    extract(audioFixture("six.wav"), std::to_string(c), ours);
    // ffmpeg's pan filter counts channels from zero, so channel c here is its input c - 1.
    auto p = tovrin::test::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", audioFixture("six.wav"), "-af",
                                                          "pan=mono|c0=c" + std::to_string(c - 1), "-c:a", "pcm_s24le",
                                                          theirs});
    ASSERT_EQ(p.status, 0) << p.err;
    Wav a = readWav24(ours), b = readWav24(theirs);
    // Must stay an ASSERT: the loop below indexes b with the length of a.
    ASSERT_EQ(a.samples.size(), b.samples.size());
    int maxDiff = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) maxDiff = std::max(maxDiff, std::abs(a.samples[i] - b.samples[i]));
    EXPECT_LE(maxDiff, 1) << c;
    // Channel c peaks at 0.1 * c, for example 0.6 for channel 6. This identifies the channel
    // without relying on ffmpeg, whose comparison alone would not notice both commands choosing
    // the same wrong one.
    EXPECT_NEAR(peakOf(a.samples), 0.1 * c, 1e-4) << c;
  }
}

TEST(ChannelExtract, LateTrackStartsAtItsOwnTime) {
  TempDir dir;
  json::Value r = extract(audioFixture("late-audio.mov"), "1", dir.file("o.wav"));
  EXPECT_NEAR(r["startSeconds"].get<double>(), 2.0, 1e-3);
  EXPECT_EQ(r["frames"], 144000);
}

TEST(ChannelExtract, AnyExtensionGetsWavDataThroughTheTemporaryFile) {
  TempDir dir;
  // The temporary name replaces the target's extension, so mic.aif is written by way of
  // mic.partial.wav. A stale file of that name must neither stop the run nor survive it.
  tovrin::test::writeFile(dir.file("mic.partial.wav"), "leftover of an interrupted run");
  tovrin::test::writeFile(dir.file("mic.aif"), "older file");
  json::Value r = extract(audioFixture("tone16.wav"), "1", dir.file("mic.aif"));
  EXPECT_EQ(r["path"], dir.file("mic.aif"));
  EXPECT_EQ(readWav24(dir.file("mic.aif")).samples.size(), 96000u);
  EXPECT_FALSE(fs::exists(dir.file("mic.partial.wav")));
  int n = 0;
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++n;
  // Just mic.aif is left in the folder, whatever name a temporary file might have had.
  EXPECT_EQ(n, 1);
}

TEST(ChannelExtract, TheWavPathKeepsItsLinksAndOutReceivesTheResult) {
  TempDir dir;
  fs::create_directory(dir.file("real"));
  fs::create_directory_symlink(dir.file("real"), dir.file("alias"));
  // Calls runTool directly because --out sends the result to r.json and leaves stdout empty. Both
  // output names are relative and are resolved against the given working directory.
  auto r = runTool({"channel-extract", "--path", audioFixture("tone1k.wav"), "--channel", "1", "--wav", "alias/o.wav",
                    "--out", "r.json"},
                   dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  json::Value v = json::parse(tovrin::test::readFile(dir.file("r.json")));
  // The path is made absolute but keeps "alias", even though the data lands in the folder behind
  // the link, as the next check shows.
  EXPECT_EQ(v["path"], dir.file("alias/o.wav"));
  EXPECT_TRUE(fs::exists(dir.file("real/o.wav")));
}

TEST(ChannelExtract, RefusesToReplaceItsOwnInput) {
  TempDir dir;
  writeFloatWav(dir.file("in.wav"), 8000, 1, {0.5f, 0.25f});
  std::string before = tovrin::test::readFile(dir.file("in.wav"));
  // The final true asks for a prefix match, because the wording after the colon is not part of
  // what is tested.
  expectError(runTool({"channel-extract", "--path", dir.file("in.wav"), "--channel", "1", "--wav", dir.file("in.wav")}),
              "INTERNAL", 1, "channel-extract failed: ", true);
  EXPECT_EQ(tovrin::test::readFile(dir.file("in.wav")), before);
}
