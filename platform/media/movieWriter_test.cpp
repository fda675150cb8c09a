/*
 * Runs MovieWriter against real files and judges the result with the ffprobe and ffmpeg programs,
 * which must be in /usr/bin. The size tests write twelve frames of a moving rectangle, then check
 * the stream properties, the packet times and the decoded pixels. The last test covers what stays
 * on disk when a writer is dropped or its destination is refused. Every test works in its own
 * temporary folder, so counting entries there reveals leftovers.
 */
#include "media/movieWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "harness.h"
#include "media/asset.h"

using namespace tovrin;
using tovrin::test::runProcess;
using tovrin::test::TempDir;

namespace {

// A frame with a white rectangle whose left edge moves with the frame number.
std::vector<uint8_t> squareFrame(int w, int h, int n) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h, 0);
  // For 96x64 and n = 5 the white area is rows 16 to 31 and columns 5 to 28; the x < w test clips
  // it at the right edge.
  for (int y = h / 4; y < h / 2; ++y)
    for (int x = n; x < n + w / 4 && x < w; ++x) px[static_cast<size_t>(y) * w + x] = 255;
  return px;
}

// Returns the first video stream's entries as plain key=value lines, without section markers, so
// that callers can search for text such as "width=96".
std::string probe(const std::string& path, const std::string& entries) {
  auto r = runProcess("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", entries,
                                  "-of", "default=nw=1", path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Returns all frames back to back, one byte per pixel with no row padding, so frame n starts at n
// * width * height.
std::vector<uint8_t> decodeGray(const std::string& path) {
  auto r = runProcess("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  return {r.out.begin(), r.out.end()};
}

// Does not descend: a folder counts as one entry whatever it holds.
int countEntries(const std::filesystem::path& dir) {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

struct SizeCase {
  int w, h;
  media::ChromaForm form;
  const char* decodedPixFmt;
};

// Found by GoogleTest through its name, so that failures show a size such as 97x63 instead of raw
// bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.w << "x" << c.h; }

class MovieWriterSizes : public ::testing::TestWithParam<SizeCase> {};

// The movie keeps the exact size, the caller's time scale and presentation times, has no
// reordered frames, and decodes back to the grey levels written.
TEST_P(MovieWriterSizes, WritesExactSizeTimingAndLevels) {
  media::silenceLibraries();
  const SizeCase c = GetParam();
  TempDir dir;
  std::string out = dir.file("matte.mov");
  const int frames = 12;
  {
    // 30000 ticks per second with 1001 ticks per frame gives exactly 30000/1001 frames per second,
    // which whole milliseconds could not express.
    media::MovieWriter writer(out, {c.w, c.h, 30000, 2000000, 30000, 1001});
    EXPECT_EQ(writer.form(), c.form);
    for (int n = 0; n < frames; ++n) {
      auto px = squareFrame(c.w, c.h, n);
      writer.appendGray(px.data(), c.w, n * 1001, 1001);
    }
    writer.finish();
  }
  // Counted after the block has destroyed the writer, so its cleanup is covered too.
  EXPECT_EQ(countEntries(dir.path()), 1);  // no temporary file left beside it

  std::string info = probe(out, "stream=codec_name,width,height,has_b_frames,time_base,nb_frames");
  EXPECT_NE(info.find("codec_name=h264"), std::string::npos) << info;
  EXPECT_NE(info.find("width=" + std::to_string(c.w)), std::string::npos) << info;
  EXPECT_NE(info.find("height=" + std::to_string(c.h)), std::string::npos) << info;
  EXPECT_NE(info.find("has_b_frames=0"), std::string::npos) << info;
  EXPECT_NE(info.find("time_base=1/30000"), std::string::npos) << info;
  EXPECT_NE(info.find("nb_frames=12"), std::string::npos) << info;

  // Packets: pts == dts, spaced by the given durations from 0.
  auto r = runProcess("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "packet=pts,dts,duration", "-of", "csv=p=0", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int k = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    long long pts = 0, dts = 0, dur = 0;
    // A missing time is printed as text, not a number, and fails here rather than passing as 0.
    ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld,%lld", &pts, &dts, &dur), 3) << line;
    // Packet k starts at k * 1001 ticks, so the last of the twelve is at 11011.
    EXPECT_EQ(pts, k * 1001LL);
    EXPECT_EQ(dts, pts);
    EXPECT_EQ(dur, 1001);
    ++k;
  }
  // The loop checks just the packets it finds; this catches missing or extra ones.
  EXPECT_EQ(k, frames);

  auto gray = decodeGray(out);
  // Has to be an ASSERT, since the pointers below rely on the full size: 96 * 64 * 12 = 73728
  // bytes for the first case.
  ASSERT_EQ(gray.size(), static_cast<size_t>(c.w) * c.h * frames);
  // First, middle and last frame; the rectangle stands in a different column in each.
  for (int n : {0, 5, 11}) {
    auto expect = squareFrame(c.w, c.h, n);
    const uint8_t* got = gray.data() + static_cast<size_t>(n) * c.w * c.h;
    int bad = 0;
    for (size_t i = 0; i < expect.size(); ++i)
      if (std::abs(int(got[i]) - int(expect[i])) > 40) ++bad;
    // Allow codec ringing along the edges only.
    EXPECT_LT(bad, c.w * c.h / 50) << "frame " << n;
  }
}

// Both sides even, both odd, and only the width odd.
INSTANTIATE_TEST_SUITE_P(Sizes, MovieWriterSizes,
                         ::testing::Values(SizeCase{96, 64, media::ChromaForm::yuv420, "yuv420p"},
                                           SizeCase{97, 63, media::ChromaForm::gray, "gray"},
                                           SizeCase{31, 18, media::ChromaForm::gray, "gray"}));

// A writer dropped before finish() (a failed run) leaves an earlier movie at the destination as
// it was and no partial file; a folder at the destination is refused.
TEST(MovieWriter, UnfinishedRunKeepsEarlierFileAndFolderIsRefused) {
  media::silenceLibraries();
  TempDir dir;
  std::string out = dir.file("matte.mov");
  test::writeFile(out, "earlier matte");
  {
    // No frame rate is given, so this also takes the writer's path for an unknown rate. 20 ticks
    // at 600 per second is 1/30 s.
    media::MovieWriter writer(out, {64, 64, 600, 2'000'000});
    auto px = squareFrame(64, 64, 3);
    // The block ends without finish(), so the destructor alone has to clean up.
    for (int n = 0; n < 5; ++n) writer.appendGray(px.data(), 64, n * 20, 20);
  }
  EXPECT_EQ(test::readFile(out), "earlier matte");
  EXPECT_EQ(countEntries(dir.path()), 1);

  std::filesystem::create_directory(dir.file("folder"));
  // A file inside makes it possible to see that the refusal left the folder's contents alone.
  test::writeFile(dir.file("folder/keep"), "x");
  // The refusal is expected from the constructor, before any frame is encoded.
  EXPECT_THROW(media::MovieWriter(dir.file("folder"), {64, 64, 600, 2'000'000}), media::MediaError);
  EXPECT_EQ(test::readFile(dir.file("folder/keep")), "x");
  // The parent folder does not exist, so the temporary file beside the destination cannot be
  // created.
  EXPECT_THROW(media::MovieWriter(dir.file("missing/matte.mov"), {64, 64, 600, 2'000'000}),
               media::MediaError);
}
