#include "media/video.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovrin::media;
using tovrin::test::fixture;

namespace {

// The stamp fixtures carry the frame number in eight 40-px columns (white = bit set).
int stampOf(const VideoFrame& f) {
  int n = 0;
  const int y = static_cast<int>(0.7 * f.height);
  for (int i = 0; i < 8; ++i) {
    const int x = static_cast<int>((i + 0.5) * f.width / 8);
    const uint8_t* p = &f.bgra[(static_cast<size_t>(y) * f.width + x) * 4];
    if (p[1] > 128) n |= 1 << i;
  }
  return n;
}

struct Px {
  int b, g, r;
};
Px at(const VideoFrame& f, int x, int y) {
  const uint8_t* p = &f.bgra[(static_cast<size_t>(y) * f.width + x) * 4];
  return {p[0], p[1], p[2]};
}
char colourName(Px p) {
  if (p.r > 150 && p.g < 100 && p.b < 100) return 'R';
  if (p.g > 150 && p.r < 100 && p.b < 100) return 'G';
  return '.';
}

}  // namespace

// Exact mode must give the frame on display at the time, whatever the B-frame reordering and
// GOP structure, including the very end of the clip and times between frames.
TEST(VideoReader, ExactModeGivesTheFrameOnDisplay) {
  VideoReader reader(fixture("stamp25.mp4"));
  struct Case {
    double t;
    int frame;
  };
  // Deliberately out of order: each backwards step forces a seek, forwards steps reuse the decoder.
  const Case cases[] = {{0.41, 10}, {0, 0}, {0.04, 1}, {0.0399, 0}, {2.5, 62}, {1.0, 25},
                        {3.96, 99}, {4.0, 99}, {0.47, 11}, {0.48, 12}, {3.0, 75}, {2.99, 74}};
  for (const auto& c : cases) {
    VideoFrame f = reader.frameAtTime(c.t, SeekMode::exact);
    EXPECT_EQ(stampOf(f), c.frame) << "t=" << c.t;
    EXPECT_NEAR(f.seconds, c.frame * 0.04, 1e-9) << "t=" << c.t;
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 180);
    EXPECT_EQ(f.bgra.size(), 320u * 180u * 4u);
  }
}

// At 30000/1001 fps with a 30000 time scale, frame n starts at 1001 n ticks: the seam centre
// plus whole frames must land on exact frames.
TEST(VideoReader, ExactFramesAtNtscRate) {
  VideoReader reader(fixture("stamp2997.mp4"));
  EXPECT_EQ(reader.info().timeScale, 30000);
  ASSERT_TRUE(reader.info().nominalFrameRate);
  EXPECT_DOUBLE_EQ(*reader.info().nominalFrameRate, static_cast<double>(30000.0f / 1001.0f));
  for (int n : {98, 100, 102, 149, 0, 1}) {
    VideoFrame f = reader.frameAtTime(int64_t(1001) * n, 30000, SeekMode::exact);
    EXPECT_EQ(stampOf(f), n);
    EXPECT_EQ(f.pts, int64_t(1001) * n);
  }
}

TEST(VideoReader, SequentialRangeInDisplayOrder) {
  VideoReader reader(fixture("stamp25.mp4"));
  // 1.01 lies inside frame 25, so the range starts with it.
  reader.beginRange(1.01, 1.4);
  std::vector<int> stamps;
  double last = -1;
  VideoFrame f;
  while (reader.next(f)) {
    stamps.push_back(stampOf(f));
    EXPECT_GT(f.seconds, last);
    last = f.seconds;
  }
  std::vector<int> expected;
  for (int n = 25; n < 35; ++n) expected.push_back(n);
  EXPECT_EQ(stamps, expected);

  // To the end of the track.
  reader.beginRange(3.8);
  int count = 0, lastStamp = -1;
  while (reader.next(f)) {
    ++count;
    lastStamp = stampOf(f);
  }
  EXPECT_EQ(count, 5);
  EXPECT_EQ(lastStamp, 99);
}

TEST(VideoReader, NearestModeReturnsAKeyframeNearTheTime) {
  VideoReader reader(fixture("stamp25.mp4"));  // keyframes every 12 frames
  struct Case {
    double t;
    int frame;
  };
  for (const Case& c : {Case{0.5, 12}, Case{0.7, 12}, Case{0.75, 24}, Case{1.0, 24}, Case{3.99, 96}}) {
    VideoFrame f = reader.frameAtTime(c.t, SeekMode::nearest);
    EXPECT_EQ(stampOf(f), c.frame) << "t=" << c.t;
    EXPECT_NEAR(f.seconds, c.frame * 0.04, 1e-9);
  }
}

// Every orientation of the display matrix comes out upright: the red block is top-left and the
// green block top-right in the picture as shown.
TEST(VideoReader, DisplayMatrixOrientations) {
  struct Case {
    int k;
    Orientation o;
    const char* corners;  // TL TR BL BR of the delivered frame
  };
  const Case cases[] = {{1, Orientation::up, "RG.."},           {2, Orientation::upMirrored, "GR.."},
                        {3, Orientation::down, "..GR"},         {4, Orientation::downMirrored, "..RG"},
                        {5, Orientation::leftMirrored, "R.G."}, {6, Orientation::right, ".R.G"},
                        {7, Orientation::rightMirrored, ".G.R"}, {8, Orientation::left, "G.R."}};
  for (const auto& c : cases) {
    VideoReader reader(fixture("orient-" + std::to_string(c.k) + ".mp4"));
    EXPECT_EQ(reader.info().orientation, c.o) << c.k;
    VideoFrame f = reader.frameAtTime(0.0, SeekMode::exact);
    const bool quarter = c.k >= 5;
    EXPECT_EQ(f.width, quarter ? 90 : 160) << c.k;
    EXPECT_EQ(f.height, quarter ? 160 : 90) << c.k;
    EXPECT_EQ(reader.info().displayWidth, f.width);
    EXPECT_EQ(reader.info().displayHeight, f.height);
    std::string got = {colourName(at(f, 3, 3)), colourName(at(f, f.width - 4, 3)), colourName(at(f, 3, f.height - 4)),
                       colourName(at(f, f.width - 4, f.height - 4))};
    EXPECT_EQ(got, c.corners) << "orientation " << c.k;
  }
  // Coded orientation on request.
  VideoReader coded(fixture("orient-6.mp4"), VideoReaderOptions{0, false});
  VideoFrame f = coded.frameAtTime(0.0, SeekMode::exact);
  EXPECT_EQ(f.width, 160);
  EXPECT_EQ(colourName(at(f, 3, 3)), 'R');
}

TEST(VideoReader, OrientationTableIgnoresOtherMatrices) {
  EXPECT_EQ(orientationFor({0.5, 0.5, -0.5, 0.5}), Orientation::up);
  EXPECT_EQ(orientationFor({2, 0, 0, 2}), Orientation::up);
  EXPECT_EQ(orientationFor({0, 1, -1, 0, 180, 0}), Orientation::right);
}

TEST(VideoReader, SizeCapKeepsAspectAndNeverUpscales) {
  struct Case {
    const char* file;
    int cap, w, h;
  };
  for (const Case& c : {Case{"hd.mp4", 640, 640, 360}, Case{"portrait.mp4", 640, 360, 640},
                        Case{"stamp25.mp4", 1280, 320, 180}, Case{"hd.mp4", 0, 1920, 1080},
                        Case{"anamorphic.mp4", 0, 320, 90}, Case{"anamorphic.mp4", 160, 160, 45}}) {
    VideoReader reader(fixture(c.file), VideoReaderOptions{c.cap, true});
    VideoFrame f = reader.frameAtTime(0.0, SeekMode::exact);
    EXPECT_EQ(f.width, c.w) << c.file << " cap " << c.cap;
    EXPECT_EQ(f.height, c.h) << c.file << " cap " << c.cap;
    EXPECT_EQ(reader.outputWidth(), c.w);
    EXPECT_EQ(reader.outputHeight(), c.h);
  }
  int w = 0, h = 0;
  cappedSize(1, 5000, 100, w, h);
  EXPECT_EQ(w, 1);  // never 0
  EXPECT_EQ(h, 100);
}

// BT.709 video converted with the BT.601 matrix shifts this blue noticeably.
TEST(VideoReader, ConvertsWithTheFramesOwnColourMatrix) {
  VideoReader reader(fixture("color709.mp4"));
  VideoFrame f = reader.frameAtTime(0.0, SeekMode::exact);
  Px p = at(f, f.width / 2, f.height / 2);
  EXPECT_NEAR(p.r, 0x33, 4);
  EXPECT_NEAR(p.g, 0x66, 4);
  EXPECT_NEAR(p.b, 0xCC, 4);
  EXPECT_EQ(f.bgra[3], 255);
}

// An MPEG-TS clock starts well above 0; the timeline starts at the earliest stream.
TEST(VideoReader, TimelineStartsAtTheStreamStart) {
  VideoReader reader(fixture("start.ts"));
  EXPECT_EQ(reader.info().startSeconds, 0.0);
  VideoFrame first = reader.frameAtTime(0.0, SeekMode::exact);
  EXPECT_NEAR(first.seconds, 0.0, 1e-9);
  VideoFrame later = reader.frameAtTime(0.5, SeekMode::exact);
  EXPECT_NEAR(later.seconds, 0.48, 1e-6);
}

TEST(VideoReader, TrackFacts) {
  VideoReader rot(fixture("rot90.mp4"));
  EXPECT_EQ(rot.info().codedWidth, 320);
  EXPECT_EQ(rot.info().displayWidth, 180);
  EXPECT_EQ(rot.info().displayHeight, 320);
  EXPECT_DOUBLE_EQ(rot.info().durationSeconds, 4.0);
  VideoReader raw(fixture("raw.h264"));
  EXPECT_EQ(raw.info().durationSeconds, 0);  // unknown
  // A time past the last video frame gives the last frame (audio runs on to 4 s here).
  VideoReader longAudio(fixture("longaudio.mp4"));
  EXPECT_NEAR(longAudio.frameAtTime(3.0, SeekMode::exact).seconds, 1.96, 1e-9);
}

TEST(VideoReader, RefusesWhatItCannotDecode) {
  EXPECT_THROW(VideoReader(fixture("enc.mp4")), ProtectedMediaError);
  EXPECT_THROW(VideoReader(fixture("audio.m4a")), NoVideoTrackError);
  EXPECT_THROW(VideoReader(fixture("art.m4a")), NoVideoTrackError);  // cover art is no video
  for (const char* f : {"bad.mp4", "empty.mp4", "truncated.mp4"}) {
    try {
      VideoReader r(fixture(f));
      ADD_FAILURE() << f << " opened";
    } catch (const ProtectedMediaError&) {
      ADD_FAILURE() << f;
    } catch (const NoVideoTrackError&) {
      ADD_FAILURE() << f;
    } catch (const MediaError& e) {
      EXPECT_STRNE(e.what(), "");
    }
  }
  EXPECT_THROW(VideoReader("/nonexistent/x.mp4"), MediaError);
}
