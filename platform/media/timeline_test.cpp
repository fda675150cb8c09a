// One media timeline: continuous audio in every container (against ffmpeg's own decode), tracks
// that start late, exact times and durations, and the frame on screen on coarse time bases.
#include "media/asset.h"
#include "media/audioReader.h"
#include "media/video.h"
#include "media/wavWriter.h"
#include "files/files.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovrin::media;
using tovrin::test::runProcess;

namespace {

std::string timelineFixture(const std::string& name) { return tovrin::test::fixture("timeline/" + name); }

std::vector<float> ourSamples(const std::string& path, std::optional<AudioReadRange> range = std::nullopt) {
  auto asset = Asset::open(path);
  AudioReader reader(path, asset->audioTracks().front().index, range);
  std::vector<float> out;
  AudioBuffer b;
  while (reader.next(b)) out.insert(out.end(), b.samples.begin(), b.samples.end());
  return out;
}

std::vector<float> ffmpegSamples(const std::string& path) {
  auto r = runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-c:a", "pcm_f32le",
                                          "-f", "f32le", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<float> out(r.out.size() / 4);
  std::memcpy(out.data(), r.out.data(), out.size() * 4);
  return out;
}

}  // namespace

TEST(MediaTimeline, ExactSecondsAreTheNearestDoubleOfTheFraction) {
  EXPECT_EQ(exactSeconds(24, 1, 10), 2.4);
  EXPECT_EQ(exactSeconds(19, 1, 10), 1.9);
  EXPECT_EQ(exactSeconds(30030, 1, 30000), 1.001);
  EXPECT_EQ(exactSeconds(147147, 1, 30000), 4.9049);
  EXPECT_EQ(exactSeconds(30, 1001, 30000), 1.001);
  EXPECT_EQ(exactSeconds(71042, 1, 48000), 71042.0 / 48000.0);
  EXPECT_EQ(exactSeconds(-5, 1, 10), -0.5);
}

// The tick on screen never rounds up: a time on a tick (as typed, or as printed by the tools)
// is that tick, anything below it the tick before.
TEST(MediaTimeline, TicksAtOrBeforeOnEveryTimeBase) {
  struct Case {
    double seconds;
    int64_t num, den, ticks;
  };
  const Case cases[] = {
      {2.06, 1, 10, 20},    {2.0, 1, 10, 20},       {2.4, 1, 10, 24},       {2.3999, 1, 10, 23},
      {7.04, 1, 10, 70},    {1.9, 1, 10, 19},       {0.0, 1, 10, 0},        {-0.05, 1, 10, -1},
      {2.05, 1, 25, 51},    {2.04, 1, 25, 51},      {2.0399, 1, 25, 50},    {1.001, 1001, 30000, 30},
      {1.0009, 1001, 30000, 29}, {1.0, 1001, 30000, 29}, {2.4, 1, 600, 1440}, {2.4 - 1.0 / 600, 1, 600, 1439},
      {2.4, 1, 90000, 216000}, {2.4 - 1.0 / 90000, 1, 90000, 215999}, {1e300, 1, 90000, INT64_MAX},
      {-1e300, 1, 90000, INT64_MIN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ticksAtOrBefore(c.seconds, c.num, c.den), c.ticks) << c.seconds << " at " << c.num << "/" << c.den;
  // Every tick's printed time maps back onto it, and the double just below onto the tick before.
  for (auto [num, den] : {std::pair<int64_t, int64_t>{1, 10}, {1, 25}, {1001, 30000}, {1, 600}, {1, 90000}}) {
    for (int64_t k = 1; k < 5000; k += 7) {
      const double t = exactSeconds(k, num, den);
      ASSERT_EQ(ticksAtOrBefore(t, num, den), k) << num << "/" << den << " tick " << k;
      ASSERT_EQ(ticksAtOrBefore(std::nextafter(t, 0.0), num, den), k - 1) << num << "/" << den << " tick " << k;
    }
  }
}

// Decoded audio equals ffmpeg's decode sample for sample in every container. Ogg Vorbis stamps
// its packets wrongly where block sizes change; those jumps are not gaps. MP4/MOV end where
// their edit list says (ffmpeg also writes the AAC padding after it).
TEST(MediaTimeline, ContinuousAudioMatchesFfmpegInEveryContainer) {
  for (const char* name : {"speech.ogg", "speech.opus", "speech.webm", "speech.opus.webm", "speech.mka", "speech.m4a",
                           "speech.mov", "speech.avi", "speech.mp3", "speech.flac", "speech.wav", "speech.aiff"}) {
    const std::string path = timelineFixture(name);
    const std::vector<float> ours = ourSamples(path), ref = ffmpegSamples(path);
    const bool editListEnd = std::strstr(name, ".m4a") || std::strstr(name, ".mov");
    if (editListEnd) {
      EXPECT_LE(ours.size(), ref.size()) << name;
      EXPECT_GE(ours.size() + 2048, ref.size()) << name;
    } else {
      EXPECT_EQ(ours.size(), ref.size()) << name;
    }
    size_t differing = 0, first = SIZE_MAX;
    for (size_t i = 0; i < std::min(ours.size(), ref.size()); ++i)
      if (ours[i] != ref[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << name << ": first difference at sample " << first;
  }
}

// The Ogg Vorbis fixture really has the wrong packet stamps the reader must see through.
TEST(MediaTimeline, OggVorbisFixtureHasTimestampJumps) {
  auto r = runProcess("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "frame=pts,nb_samples", "-of", "csv=p=0",
                                           timelineFixture("speech.ogg")});
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  long long expected = -1;
  int jumps = 0;
  while (std::getline(lines, line)) {
    long long pts = 0, n = 0;
    if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &n) != 2) continue;
    if (expected >= 0 && pts != expected) ++jumps;
    expected = pts + n;
  }
  EXPECT_GT(jumps, 10);
}

// A ranged read from 0 of audio that starts late is silence up to the track's start, then the
// same samples as the unranged read; a ranged read inside continuous Ogg Vorbis equals the same
// stretch of the whole read.
TEST(MediaTimeline, LateAudioIsPlacedOnTheTimeline) {
  const std::string late = timelineFixture("late-edit.mp4");
  auto asset = Asset::open(late);
  const StreamInfo track = asset->audioTracks().front();
  EXPECT_NEAR(track.startSeconds, 1.456, 1e-9);
  const std::vector<float> whole = ourSamples(late);
  const std::vector<float> fromZero = ourSamples(late, AudioReadRange{0.0, std::nullopt});
  const size_t lead = static_cast<size_t>(std::llround(track.startSeconds * 48000));
  ASSERT_EQ(fromZero.size(), lead + whole.size());
  for (size_t i = 0; i < lead; ++i) ASSERT_EQ(fromZero[i], 0.0f) << i;
  for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(fromZero[lead + i], whole[i]) << i;

  const std::string ogg = timelineFixture("speech.ogg");
  const std::vector<float> all = ourSamples(ogg);
  const std::vector<float> part = ourSamples(ogg, AudioReadRange{3.0, 2.0});
  ASSERT_EQ(part.size(), 96000u);
  size_t differing = 0;
  for (size_t i = 0; i < part.size(); ++i) differing += part[i] != all[144000 + i];
  EXPECT_EQ(differing, 0u);
}

TEST(MediaTimeline, DurationsComeFromSampleAndFrameCounts) {
  EXPECT_EQ(Asset::open(timelineFixture("frames-71042.wav"))->durationSeconds(), 71042.0 / 48000.0);
  EXPECT_EQ(Asset::open(timelineFixture("speech.ogg"))->durationSeconds(), 412518.0 / 48000.0);
  EXPECT_EQ(Asset::open(timelineFixture("tb-10.avi"))->durationSeconds(), 8.0);
  EXPECT_EQ(Asset::open(timelineFixture("delayed.mp4"))->durationSeconds(), 6.0);
}

// Video that starts late keeps its delay: the frame at 2 s is the first frame, and its time is 2.
TEST(MediaTimeline, DelayedVideoIsPlacedOnTheTimeline) {
  VideoReader delayed(timelineFixture("delayed.mp4"));
  VideoReader clip(timelineFixture("clip.mp4"));
  EXPECT_EQ(delayed.info().startSeconds, 2.0);
  EXPECT_EQ(delayed.info().durationSeconds, 6.0);
  for (double t : {2.0, 2.5, 3.96, 5.99}) {
    VideoFrame d = delayed.frameAtTime(t, SeekMode::exact);
    VideoFrame c = clip.frameAtTime(t - 2.0, SeekMode::exact);
    EXPECT_EQ(d.seconds, c.seconds + 2.0) << t;
    EXPECT_EQ(d.bgra, c.bgra) << t;
  }
  delayed.beginRange(0, 2.2);
  VideoFrame f;
  std::vector<double> times;
  while (delayed.next(f)) times.push_back(f.seconds);
  EXPECT_EQ(times, (std::vector<double>{2.0, 2.04, 2.08, 2.12, 2.16}));
}

// The frame on screen at a time: on a frame's own time that frame, one tick below it the frame
// before, between two frames the earlier one; a range end keeps every frame before it.
TEST(MediaTimeline, FrameOnScreenOnCoarseTimeBases) {
  for (const char* name : {"tb-10.avi", "tb-25.avi", "tb-ntsc.avi", "tb-600.mov", "tb-90k.mp4"}) {
    VideoReader reader(timelineFixture(name));
    const auto& info = reader.info();
    std::vector<int64_t> pts;
    reader.beginRange(0);
    VideoFrame f;
    while (reader.next(f)) {
      pts.push_back(f.pts);
      EXPECT_EQ(f.seconds, exactSeconds(f.pts, info.timeBaseNum, info.timeBaseDen)) << name;
    }
    ASSERT_GT(pts.size(), 30u) << name;
    for (size_t k : {size_t{1}, size_t{7}, size_t{20}, pts.size() - 1}) {
      const double on = reader.secondsOf(pts[k]);
      const double tickBelow = reader.secondsOf(pts[k] - 1);
      const double between = (reader.secondsOf(pts[k - 1]) + on) / 2;
      EXPECT_EQ(reader.frameAtTime(on, SeekMode::exact).pts, pts[k]) << name << " frame " << k;
      EXPECT_EQ(reader.frameAtTime(tickBelow, SeekMode::exact).pts, pts[k - 1]) << name << " frame " << k;
      EXPECT_EQ(reader.frameAtTime(between, SeekMode::exact).pts, pts[k - 1]) << name << " frame " << k;
      EXPECT_EQ(reader.ptsAt(on), pts[k]) << name;
    }
    // A range [t(1), t(20) + a little) holds frames 1 to 20.
    const double end = reader.secondsOf(pts[20]) + 0.001;
    reader.beginRange(reader.secondsOf(pts[1]), end);
    std::vector<int64_t> got;
    while (reader.next(f)) got.push_back(f.pts);
    EXPECT_EQ(got, std::vector<int64_t>(pts.begin() + 1, pts.begin() + 21)) << name;
  }
}

// A process ended by SIGTERM, SIGINT or SIGHUP while it writes removes its temporary files (an
// atomic output and a WAV under way) and still ends by that signal; the error routines' cleanup
// removes them as well.
TEST(MediaTimeline, TemporaryFilesGoWhenTheProcessIsEnded) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, 0}) {
    tovrin::test::TempDir dir;
    const std::string folder = dir.path().string();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      tovrin::files::AtomicFile out(folder + "/result.json");
      out.write("{");
      Wav24Writer wav(folder + "/mic.wav", "", 48000);
      const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
      wav.append(samples, 4, 1);
      if (sig == 0) {
        tovrin::files::removeTempFiles();
        ::_exit(3);
      }
      ::raise(sig);
      ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (sig == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "signal " << sig << ": " << left.front();
  }
}
