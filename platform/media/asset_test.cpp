// Opening media safely: what opens, what is refused (quickly), durations, tracks, protection.
#include "media/asset.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

using namespace tovrin::media;
using tovrin::test::TempDir;

namespace {
std::string audioFixture(const std::string& name) { return tovrin::test::fixture("audio/" + name); }
}  // namespace

// The two tracks differ in channels and sample rate, so a swapped container order would be
// noticed.
TEST(Asset, OpensRealMediaWithDurationAndTracks) {
  auto a = Asset::open(audioFixture("multi.mov"));
  EXPECT_NEAR(a->durationSeconds(), 3.0, 1e-3);
  auto tracks = a->audioTracks();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].channels, 2);
  EXPECT_EQ(tracks[0].sampleRate, 48000);
  EXPECT_EQ(tracks[1].channels, 1);
  EXPECT_EQ(tracks[1].sampleRate, 44100);
  EXPECT_FALSE(a->hasProtectedContent());
}

TEST(Asset, EveryToneFormatOpens) {
  for (const char* f : {"tone1k.wav", "tone.flac", "tone-aac.mp4", "tone16.wav"}) {
    auto a = Asset::open(audioFixture(f));
    EXPECT_EQ(a->audioTracks().size(), 1u) << f;
    // An unknown duration fails this too, because NaN is not greater than 0.9.
    EXPECT_GT(a->durationSeconds(), 0.9) << f;
  }
}

// MOV counts from timestamp 0, so the audio keeps its two-second delay and is not shifted to the
// start. The duration is the latest end among the audio and video streams.
TEST(Asset, LateAudioTrackStartsAtTwoSecondsAndDurationIncludesVideo) {
  auto a = Asset::open(audioFixture("late-audio.mov"));
  EXPECT_NEAR(a->durationSeconds(), 6.0, 1e-3);
  ASSERT_EQ(a->audioTracks().size(), 1u);
  EXPECT_NEAR(a->audioTracks()[0].startSeconds, 2.0, 1e-3);
  EXPECT_EQ(a->videoTracks().size(), 1u);
}

TEST(Asset, VideoOnlyHasNoAudioTracks) {
  auto a = Asset::open(audioFixture("video-only.mp4"));
  EXPECT_TRUE(a->audioTracks().empty());
}

TEST(Asset, CencIsProtected) {
  auto a = Asset::open(audioFixture("cenc.mp4"));
  EXPECT_TRUE(a->hasProtectedContent());
}

// Covers damaged or non-media content as well as playlists and concat scripts, which the demuxer
// whitelist keeps out.
TEST(Asset, BadInputsAreRefusedWithADescription) {
  for (const char* f : {"empty.wav", "text.txt", "junk.wav", "truncated-noindex.mov", "playlist.m3u8",
                        "concat.ffconcat", "list.m3u"}) {
    try {
      Asset::open(audioFixture(f));
      // Records the failure without leaving the loop, so the remaining files are still tried.
      ADD_FAILURE() << f << " opened";
    } catch (const MediaError& e) {
      EXPECT_FALSE(std::string(e.what()).empty()) << f;
    }
  }
}

// A folder passes stat and is turned away by its type, while a missing file fails in stat itself.
TEST(Asset, FolderAndMissingFileAreRefused) {
  TempDir dir;
  EXPECT_THROW(Asset::open(dir.path().string()), MediaError);
  EXPECT_THROW(Asset::open(dir.file("missing.wav")), MediaError);
}

// The FIFO has no writer, so opening it for reading would wait. The type check in openFormat must
// reject it first.
TEST(Asset, FifoIsRefusedWithoutBlocking) {
  TempDir dir;
  std::string fifo = dir.file("p.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(Asset::open(fifo), MediaError);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
}

// A raw ADTS stream has no header stating its length, so both NaN and a rough figure around three
// seconds are accepted.
TEST(Asset, AdtsDurationIsAnEstimateOrUnknown) {
  auto a = Asset::open(audioFixture("adts.aac"));
  double d = a->durationSeconds();
  EXPECT_TRUE(std::isnan(d) || (d > 2.5 && d < 3.5)) << d;
}
