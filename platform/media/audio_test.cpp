// The audio reader (timeline placement, range trimming, refusals) and the 24-bit WAV writer.
#include "media/asset.h"
#include "media/audioReader.h"
#include "media/wavWriter.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovrin::media;
using tovrin::test::TempDir;

namespace {

std::string audioFixture(const std::string& name) { return tovrin::test::fixture("audio/" + name); }

struct ReadAll {
  std::vector<float> samples;  // interleaved
  int64_t frames = 0;
  int channels = 0;
  int rate = 0;
  double firstStart = NAN;
  int buffers = 0;
  bool contiguous = true;  // every buffer started where the previous one ended
};

ReadAll readAll(const std::string& path, int stream, std::optional<AudioReadRange> range = std::nullopt) {
  AudioReader reader(path, stream, range);
  ReadAll r;
  r.channels = reader.channels();
  r.rate = reader.sampleRate();
  AudioBuffer b;
  double expected = NAN;
  while (reader.next(b)) {
    EXPECT_EQ(b.channels, r.channels);
    EXPECT_EQ(b.sampleRate, r.rate);
    EXPECT_EQ(static_cast<int64_t>(b.samples.size()), b.frames * b.channels);
    if (r.buffers == 0) r.firstStart = b.startSeconds;
    if (!std::isnan(expected) && std::fabs(b.startSeconds - expected) > 1e-9) r.contiguous = false;
    expected = b.startSeconds + static_cast<double>(b.frames) / b.sampleRate;
    r.samples.insert(r.samples.end(), b.samples.begin(), b.samples.end());
    r.frames += b.frames;
    ++r.buffers;
  }
  return r;
}

int streamOf(const std::string& path, size_t audioTrack = 0) {
  auto asset = Asset::open(path);
  auto tracks = asset->audioTracks();
  if (audioTrack >= tracks.size()) return -1;
  return tracks[audioTrack].index;
}

// IEEE-float WAV (format tag 3), exact samples.
void writeFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& samples) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  uint32_t data = static_cast<uint32_t>(samples.size() * 4);
  f.write("RIFF", 4); u32(36 + data); f.write("WAVE", 4);
  f.write("fmt ", 4); u32(16); u16(3); u16(static_cast<uint16_t>(channels)); u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * 4)); u16(static_cast<uint16_t>(channels * 4)); u16(32);
  f.write("data", 4); u32(data);
  f.write(reinterpret_cast<const char*>(samples.data()), data);
}

}  // namespace

TEST(AudioReader, WholeToneAtItsOwnRate) {
  std::string path = audioFixture("tone1k.wav");
  ReadAll r = readAll(path, streamOf(path));
  EXPECT_EQ(r.channels, 1);
  EXPECT_EQ(r.rate, 48000);
  EXPECT_EQ(r.frames, 48000);
  EXPECT_DOUBLE_EQ(r.firstStart, 0.0);
  EXPECT_TRUE(r.contiguous);
  for (int i = 0; i < 48000; i += 997)
    EXPECT_NEAR(r.samples[i], std::sin(2 * M_PI * 1000 * i / 48000.0), 1e-6) << i;
}

TEST(AudioReader, RangeIsSampleAccurate) {
  std::string path = audioFixture("tone1k.wav");
  ReadAll whole = readAll(path, streamOf(path));
  ReadAll r = readAll(path, streamOf(path), AudioReadRange{0.25, 0.5});
  EXPECT_EQ(r.frames, 24000);
  EXPECT_DOUBLE_EQ(r.firstStart, 0.25);
  for (int i = 0; i < 24000; ++i) ASSERT_EQ(r.samples[i], whole.samples[12000 + i]) << i;
  // A range past 1 s (the seek path) ends with the file.
  ReadAll tail = readAll(path, streamOf(path), AudioReadRange{0.9, std::nullopt});
  EXPECT_EQ(tail.frames, 4800);
  ASSERT_EQ(tail.frames, 4800);
  for (int i = 0; i < 4800; ++i) ASSERT_EQ(tail.samples[i], whole.samples[43200 + i]) << i;
}

TEST(AudioReader, SeekedRangeMatchesWholeReadInCompressedAudio) {
  // AAC after a seek: the preroll makes the decoded samples those of a read from the start.
  std::string path = audioFixture("tone-aac.mp4");
  ReadAll whole = readAll(path, streamOf(path));
  ASSERT_NEAR(static_cast<double>(whole.frames), 96000, 1024);
  ReadAll r = readAll(path, streamOf(path), AudioReadRange{1.5, 0.25});
  ASSERT_EQ(r.frames, 12000);
  double maxDiff = 0;
  for (int i = 0; i < 12000; ++i) maxDiff = std::max(maxDiff, std::fabs(double(r.samples[i]) - whole.samples[72000 + i]));
  EXPECT_LT(maxDiff, 1e-3);
}

TEST(AudioReader, LateTrackKeepsItsOwnStartWithoutARange) {
  std::string path = audioFixture("late-audio.mov");
  ReadAll r = readAll(path, streamOf(path));
  EXPECT_NEAR(r.firstStart, 2.0, 1e-3);
  EXPECT_EQ(r.frames, 144000);
}

TEST(AudioReader, LateTrackIsPlacedOnTheTimelineWithSilenceBefore) {
  std::string path = audioFixture("late-audio.mov");
  ReadAll r = readAll(path, streamOf(path), AudioReadRange{1.0, 2.0});
  ASSERT_EQ(r.frames, 96000);
  EXPECT_DOUBLE_EQ(r.firstStart, 1.0);
  EXPECT_TRUE(r.contiguous);
  for (int i = 0; i < 48000; ++i) ASSERT_EQ(r.samples[i], 0.0f) << i;
  // From 2.0 s the track's first samples: 0.5 sin(2 pi 1000 t), 16-bit.
  for (int k = 1; k < 48000; k += 113)
    ASSERT_NEAR(r.samples[48000 + k], 0.5 * std::sin(2 * M_PI * 1000 * k / 48000.0), 2e-4) << k;
}

TEST(AudioReader, GapIsFilledWithSilence) {
  std::string path = audioFixture("gap.mkv");
  ReadAll r = readAll(path, streamOf(path));
  EXPECT_DOUBLE_EQ(r.firstStart, 0.0);
  ASSERT_EQ(r.frames, 144000);
  double inGap = 0, before = 0, after = 0;
  for (int i = 48000 + 100; i < 96000 - 100; ++i) inGap = std::max(inGap, double(std::fabs(r.samples[i])));
  for (int i = 0; i < 47000; ++i) before = std::max(before, double(std::fabs(r.samples[i])));
  for (int i = 97000; i < 144000; ++i) after = std::max(after, double(std::fabs(r.samples[i])));
  EXPECT_EQ(inGap, 0.0);
  EXPECT_NEAR(before, 0.5, 1e-3);
  EXPECT_NEAR(after, 0.5, 1e-3);
  // The second part continues the source signal at its own time (source t = timeline t - 1).
  for (int k = 0; k < 48000; k += 97)
    ASSERT_NEAR(r.samples[96000 + k], 0.5 * std::sin(2 * M_PI * 1000 * (1.0 + k / 48000.0)), 1e-5) << k;
}

TEST(AudioReader, SecondTrackAtItsOwnRateAndChannels) {
  std::string path = audioFixture("multi.mov");
  ReadAll first = readAll(path, streamOf(path, 0));
  ReadAll second = readAll(path, streamOf(path, 1));
  EXPECT_EQ(first.channels, 2);
  EXPECT_EQ(first.rate, 48000);
  EXPECT_EQ(first.frames, 144000);
  EXPECT_EQ(second.channels, 1);
  EXPECT_EQ(second.rate, 44100);
  EXPECT_EQ(second.frames, 132300);
}

TEST(AudioReader, SixChannelsKeepTheFileOrder) {
  std::string path = audioFixture("six.wav");
  ReadAll r = readAll(path, streamOf(path));
  ASSERT_EQ(r.channels, 6);
  for (int c = 0; c < 6; ++c) {
    double peak = 0;
    for (int64_t i = 0; i < r.frames; ++i) peak = std::max(peak, double(std::fabs(r.samples[i * 6 + c])));
    EXPECT_NEAR(peak, 0.1 * (c + 1), 1e-3) << c;
  }
}

TEST(AudioReader, RefusesEncryptedTracks) {
  std::string path = audioFixture("cenc.mp4");
  EXPECT_THROW(AudioReader(path, 0), MediaError);
}

TEST(AudioReader, TruncatedFileFailsInsteadOfEndingEarly) {
  std::string path = audioFixture("truncated.mp4");
  EXPECT_THROW(readAll(path, streamOf(path)), MediaError);
}

TEST(AudioReader, RefusesVideoStreamsAndBadIndexes) {
  std::string path = audioFixture("video-only.mp4");
  EXPECT_THROW(AudioReader(path, 0), MediaError);
  EXPECT_THROW(AudioReader(audioFixture("tone1k.wav"), 5), MediaError);
}

TEST(AudioReader, RangeBeyondTheEndGivesNothing) {
  std::string path = audioFixture("tone1k.wav");
  ReadAll r = readAll(path, streamOf(path), AudioReadRange{5.0, 1.0});
  EXPECT_EQ(r.frames, 0);
  ReadAll empty = readAll(path, streamOf(path), AudioReadRange{0.5, 0.0});
  EXPECT_EQ(empty.frames, 0);
}

TEST(AudioReader, FloatSamplesPassUnchangedIncludingNonFinite) {
  TempDir dir;
  std::vector<float> s = {0.5f, -0.25f, 1.0f, -1.0f, NAN, INFINITY, -INFINITY, 2.0f};
  writeFloatWav(dir.file("f.wav"), 8000, 1, s);
  ReadAll r = readAll(dir.file("f.wav"), 0);
  ASSERT_EQ(r.frames, 8);
  for (int i = 0; i < 8; ++i) {
    if (std::isnan(s[i])) EXPECT_TRUE(std::isnan(r.samples[i]));
    else EXPECT_EQ(r.samples[i], s[i]) << i;
  }
}

// --- WAV writer ---

namespace {

struct Wav {
  int format = 0, channels = 0, rate = 0, bits = 0;
  std::vector<int32_t> samples;
};

Wav parseWav24(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Wav w;
  auto u32 = [&](size_t o) { uint32_t v; std::memcpy(&v, bytes.data() + o, 4); return v; };
  auto u16 = [&](size_t o) { uint16_t v; std::memcpy(&v, bytes.data() + o, 2); return v; };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  EXPECT_EQ(u32(4), bytes.size() - 8);
  size_t o = 12;
  while (o + 8 <= bytes.size()) {
    std::string id = bytes.substr(o, 4);
    uint32_t size = u32(o + 4);
    if (id == "fmt ") {
      w.format = u16(o + 8); w.channels = u16(o + 10); w.rate = static_cast<int>(u32(o + 12)); w.bits = u16(o + 22);
    } else if (id == "data") {
      EXPECT_EQ(o + 8 + size, bytes.size());
      for (size_t i = 0; i + 3 <= size; i += 3) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data() + o + 8 + i);
        int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        if (v & 0x800000) v -= 0x1000000;
        w.samples.push_back(v);
      }
    }
    o += 8 + size + (size & 1);
  }
  return w;
}

}  // namespace

TEST(Wav24Writer, ExactSamplesAndHeader) {
  TempDir dir;
  std::string out = dir.file("o.wav");
  {
    Wav24Writer w(out, "", 48000);
    std::vector<float> s = {0.5f, -0.25f, 1.0f, -1.0f, 0.0f, NAN, 2.0f, -3.0f};
    w.append(s.data(), 8);
    w.commit();
  }
  Wav w = parseWav24(out);
  EXPECT_EQ(w.format, 1);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.rate, 48000);
  EXPECT_EQ(w.bits, 24);
  EXPECT_EQ(w.samples, (std::vector<int32_t>{4194304, -2097152, 8388607, -8388608, 0, 0, 8388607, -8388608}));
  // Nothing else left in the folder.
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++n;
  EXPECT_EQ(n, 1);
}

TEST(Wav24Writer, StrideReadsOneChannelOfInterleavedAudio) {
  TempDir dir;
  std::vector<float> inter = {0.5f, 0.1f, -0.5f, 0.2f, 0.25f, 0.3f};
  Wav24Writer w(dir.file("o.wav"), "", 8000);
  w.append(inter.data() + 1, 3, 2);
  w.commit();
  EXPECT_EQ(parseWav24(dir.file("o.wav")).samples, (std::vector<int32_t>{838861, 1677722, 2516582}));
}

TEST(Wav24Writer, UncommittedLeavesTheTargetUntouched) {
  TempDir dir;
  std::string out = dir.file("o.wav");
  tovrin::test::writeFile(out, "old");
  {
    Wav24Writer w(out, Wav24Writer::partialPathFor(out), 8000);
    float s = 0.5f;
    w.append(&s, 1);
    EXPECT_TRUE(std::filesystem::exists(dir.file("o.partial.wav")));
  }
  EXPECT_EQ(tovrin::test::readFile(out), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.file("o.partial.wav")));
}

TEST(Wav24Writer, ReplacesALeftoverPartialAndNeverFollowsAPlantedLink) {
  TempDir dir;
  std::string out = dir.file("mic.aif");
  std::string victim = dir.file("victim.txt");
  tovrin::test::writeFile(victim, "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), dir.file("mic.partial.wav").c_str()), 0);
  Wav24Writer w(out, Wav24Writer::partialPathFor(out), 8000);
  float s = 0.5f;
  w.append(&s, 1);
  w.commit();
  EXPECT_EQ(tovrin::test::readFile(victim), "keep me");
  EXPECT_EQ(parseWav24(out).samples.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("mic.partial.wav")));
}

TEST(Wav24Writer, RefusesAFolderTargetAndKeepsIt) {
  TempDir dir;
  std::string folder = dir.file("d.wav");
  std::filesystem::create_directory(folder);
  tovrin::test::writeFile(folder + "/inside", "x");
  EXPECT_THROW(Wav24Writer(folder, Wav24Writer::partialPathFor(folder), 8000), std::system_error);
  EXPECT_EQ(tovrin::test::readFile(folder + "/inside"), "x");
}

TEST(Wav24Writer, PartialPathRule) {
  EXPECT_EQ(Wav24Writer::partialPathFor("mic.wav"), "mic.partial.wav");
  EXPECT_EQ(Wav24Writer::partialPathFor("mic.aif"), "mic.partial.wav");
  EXPECT_EQ(Wav24Writer::partialPathFor("mic"), "mic.partial.wav");
  EXPECT_EQ(Wav24Writer::partialPathFor("/a.b/mic"), "/a.b/mic.partial.wav");
  EXPECT_EQ(Wav24Writer::partialPathFor("/x/.hidden"), "/x/.hidden.partial.wav");
  EXPECT_EQ(Wav24Writer::partialPathFor("/x/take.2.wav"), "/x/take.2.partial.wav");
}

TEST(Wav24Writer, MissingFolderThrows) {
  EXPECT_THROW(Wav24Writer("/nonexistent-folder-xyz/o.wav", "", 8000), std::system_error);
}
