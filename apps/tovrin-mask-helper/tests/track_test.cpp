// The track command as its caller runs it: the built tool on generated clips with the stand-in
// models; the matte movie is probed and decoded with FFmpeg's own tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "json/json.h"
#include "track.h"

using namespace tovrin;
using test::fixture;
using test::modelPath;
using test::runProcess;
using test::TempDir;

namespace {

const std::string kFfmpeg = "/usr/bin/ffmpeg";
const std::string kFfprobe = "/usr/bin/ffprobe";

std::string tool() { return test::toolPath("tovrin-mask-helper"); }

test::ProcessResult track(const std::vector<std::string>& extra, const std::string& home) {
  std::vector<std::string> args = {"track"};
  args.insert(args.end(), extra.begin(), extra.end());
  return runProcess(tool(), args, {{"HOME", home}}, 240);
}

// Parses a successful run's standard output after checking its form.
json::Value result(const test::ProcessResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  if (r.out.empty()) return json::Value::object();
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_NE(r.out.substr(r.out.size() - 2), "\n\n");
  EXPECT_NE(r.out.find("\" : "), std::string::npos);
  return json::parse(r.out);
}

// Standard error holds progress lines only: "tracked 30 frames", "tracked 60 frames", ...
void expectProgressOnly(const std::string& err, int64_t frames) {
  std::string want;
  for (int64_t n = 30; n <= frames; n += 30) want += "tracked " + std::to_string(n) + " frames\n";
  EXPECT_EQ(err, want);
}

struct Probe {
  std::string info;
  std::vector<long long> pts, dts;
};

Probe probe(const std::string& path) {
  Probe p;
  auto r = runProcess(kFfprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height,has_b_frames,time_base,nb_frames,pix_fmt",
                                 "-of", "default=nw=1", path});
  EXPECT_EQ(r.status, 0) << r.err;
  p.info = r.out;
  r = runProcess(kFfprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,dts",
                            "-of", "csv=p=0", path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    long long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "%lld,%lld", &a, &b) == 2) {
      p.pts.push_back(a);
      p.dts.push_back(b);
    }
  }
  return p;
}

bool has(const std::string& info, const std::string& entry) { return info.find(entry + "\n") != std::string::npos; }

// Every frame of the movie as grey levels, width x height each.
std::vector<std::vector<uint8_t>> decodeGray(const std::string& path, int w, int h) {
  auto r = runProcess(kFfmpeg, {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<uint8_t>> frames;
  const size_t size = static_cast<size_t>(w) * h;
  for (size_t at = 0; at + size <= r.out.size(); at += size)
    frames.emplace_back(r.out.begin() + static_cast<long>(at), r.out.begin() + static_cast<long>(at + size));
  return frames;
}

struct Box {
  int x0 = std::numeric_limits<int>::max(), y0 = std::numeric_limits<int>::max(), x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
};

// Bounding box of the matte's white area (> 128) inside a region.
Box whiteBox(const std::vector<uint8_t>& f, int w, int h, int rx0 = 0, int ry0 = 0, int rx1 = 1 << 30,
             int ry1 = 1 << 30) {
  Box b;
  for (int y = std::max(0, ry0); y < std::min(h, ry1); ++y)
    for (int x = std::max(0, rx0); x < std::min(w, rx1); ++x)
      if (f[static_cast<size_t>(y) * w + x] > 128) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

bool nothingLeftBeside(const std::filesystem::path& dir, const std::string& keep) {
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != keep) return false;
  return true;
}

struct ClipCase {
  const char* name;
  const char* clip;
  const char* seed;
  const char* models;
  std::vector<std::string> extra;  // start, duration, feather...
  int width, height;
  int64_t frames;
  int ptsStep;                       // in the source time scale (1/30000)
  double feather;                    // reported featherPixels
  // The expected white box of frame n: x0, y0, x1, y1.
  std::function<Box(int)> square;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class TrackClips : public ::testing::TestWithParam<ClipCase> {};

// The matte's white area follows the square frame by frame; size, time scale, frame count,
// timing and the absence of reordering are those of the source.
TEST_P(TrackClips, MatteFollowsTheSquare) {
  const ClipCase& c = GetParam();
  TempDir dir;
  const std::string out = dir.file("out/matte.mov");  // the folder is created
  std::vector<std::string> args = {"--input", fixture(c.clip), "--output", out, "--seed", fixture(c.seed),
                                   "--models", modelPath(c.models)};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  auto r = track(args, dir.path().string());
  json::Value j = result(r);
  expectProgressOnly(r.err, c.frames);

  EXPECT_EQ(j["frameCount"], c.frames);
  EXPECT_EQ(j["width"], c.width);
  EXPECT_EQ(j["height"], c.height);
  EXPECT_EQ(j["path"], out);
  EXPECT_DOUBLE_EQ(j["featherPixels"].get<double>(), c.feather);
  EXPECT_EQ(j["lostFrames"].size(), 0u);
  EXPECT_TRUE(j["preview"].is_null());
  EXPECT_EQ(j["stability"]["framesBelow0_8"], 0);
  EXPECT_GE(j["elapsedSeconds"].get<double>(), 0.0);
  EXPECT_GT(j["peakRssBytes"].get<int64_t>(), int64_t(20) << 20);

  Probe p = probe(out);
  EXPECT_TRUE(has(p.info, "codec_name=h264")) << p.info;
  EXPECT_TRUE(has(p.info, "width=" + std::to_string(c.width))) << p.info;
  EXPECT_TRUE(has(p.info, "height=" + std::to_string(c.height))) << p.info;
  EXPECT_TRUE(has(p.info, "has_b_frames=0")) << p.info;
  EXPECT_TRUE(has(p.info, "time_base=1/30000")) << p.info;
  ASSERT_EQ(static_cast<int64_t>(p.pts.size()), c.frames);
  for (size_t k = 0; k < p.pts.size(); ++k) {
    EXPECT_EQ(p.pts[k], static_cast<long long>(k) * c.ptsStep) << k;
    EXPECT_EQ(p.dts[k], p.pts[k]) << k;
  }

  auto frames = decodeGray(out, c.width, c.height);
  ASSERT_EQ(static_cast<int64_t>(frames.size()), c.frames);
  for (int n = 0; n < c.frames; ++n) {
    Box got = whiteBox(frames[n], c.width, c.height);
    Box want = c.square(n);
    ASSERT_FALSE(got.empty()) << "frame " << n;
    EXPECT_NEAR(got.x0, want.x0, 2) << "frame " << n;
    EXPECT_NEAR(got.y0, want.y0, 2) << "frame " << n;
    EXPECT_NEAR(got.x1, want.x1, 2) << "frame " << n;
    EXPECT_NEAR(got.y1, want.y1, 2) << "frame " << n;
  }

  // The edge: a hard matte has only black and white (up to codec noise); a feathered one has
  // greys along the square's edge.
  int grey = 0;
  for (const auto& f : frames)
    for (uint8_t v : f) grey += (v > 40 && v < 215);
  if (c.feather == 0) {
    EXPECT_LT(grey, c.frames * 40) << "unexpected greys in a hard matte";
  } else if (c.feather >= 3) {
    EXPECT_GT(grey, c.frames * 100) << "no feathered edge";
  }
}

// Frame n of the 30 fps square (x = 20 + 60 t) as seen in each clip.
Box squareAt(double t) {
  const int x = static_cast<int>(20 + 60 * t);
  return {x, 70, x + 39, 109};
}

INSTANTIATE_TEST_SUITE_P(
    Clips, TrackClips,
    ::testing::Values(
        // Lossless 30 fps, two seconds: 60 frames, two progress lines.
        ClipCase{"lossless30", "mt-two.mov", "mt-two-seed.png", "edgetam", {"--start", "0", "--duration", "2"},
                 320, 180, 60, 1000, 1.0, [](int n) { return squareAt(n / 30.0); }},
        // H.264 with B-frames at 30000/1001: the matte has none; a hard edge.
        ClipCase{"ntscBFrames", "mt-ntsc.mov", "mt-ntsc-seed.png", "edgetam",
                 {"--start", "0", "--duration", "1.5", "--feather", "0"}, 320, 180, 45, 1001, 0.0,
                 [](int n) { return squareAt(n * 1001 / 30000.0); }},
        // A 90-degree display matrix: the matte is upright, 180 x 320; a feathered edge; no
        // prompt model is needed without corrections.
        ClipCase{"rotated90", "mt-rot90.mov", "mt-rot90-seed.png", "edgetam-noprompt",
                 {"--start", "0", "--duration", "0.5", "--feather", "4"}, 180, 320, 15, 1000, 4.0,
                 [](int n) {
                   Box b = squareAt(n / 30.0);
                   return Box{b.y0, 319 - b.x1, b.y1, 319 - b.x0};
                 }},
        // An odd size keeps every pixel.
        ClipCase{"oddSize", "mt-odd.mov", "mt-odd-seed.png", "edgetam", {"--start", "0", "--duration", "0.2"},
                 319, 181, 6, 1000, 1.0, [](int) { return Box{200, 101, 240, 141}; }}),
    [](const auto& info) { return std::string(info.param.name); });

struct StartCase {
  double start;
  double sourceStart;
  int firstX;        // the square's left edge in the first tracked frame
  const char* seed;  // the seed of that frame
};

// The first tracked frame is the one on screen at `start` (a microsecond of slack); the matte
// starts at 0 on it.
TEST(Track, StartPicksTheFrameOnScreen) {
  for (StartCase c : {StartCase{0.0, 0.0, 20, "mt-two-seed.png"}, StartCase{0.1, 0.1, 26, "mt-two-seed-0.1.png"},
                      StartCase{0.11, 0.1, 26, "mt-two-seed-0.1.png"},
                      StartCase{0.25, 0.25 - 1.0 / 60, 34, "mt-two-seed-0.2333.png"}}) {
    SCOPED_TRACE(c.start);
    TempDir dir;
    const std::string out = dir.file("m.mov");
    auto r = track({"--input", fixture("mt-two.mov"), "--output", out, "--seed", fixture(c.seed),
                    "--models", modelPath("edgetam"), "--start", std::to_string(c.start), "--duration", "0.1"},
                   dir.path().string());
    json::Value j = result(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NEAR(j["sourceStartSeconds"].get<double>(), std::round(c.sourceStart * 30) / 30, 1e-9);
    Probe p = probe(out);
    ASSERT_FALSE(p.pts.empty());
    EXPECT_EQ(p.pts[0], 0);
    EXPECT_EQ(static_cast<int64_t>(p.pts.size()), j["frameCount"].get<int64_t>());
    // Frame 0 carries the seed itself; the frame after it shows where the range started.
    auto frames = decodeGray(out, 320, 180);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_NEAR(whiteBox(frames[1], 320, 180).x0, c.firstX + 2, 1);
  }
}

// A correction's include point on a second square adds it to the matte from the frame the
// correction is due on, and the tracker keeps it; a correction with no points still counts;
// a correction dated before the first frame belongs to no frame of the range and is not applied.
TEST(Track, CorrectionsAddTheSecondSquareFromTheDueFrame) {
  TempDir dir;
  const std::string corrections = dir.file("c.json");
  // Frames from 0.8 s; the second square shows from 1.0 s (frame 6); the include correction at
  // 1.3 s is due on frame 15, the empty one at 1.5 s on frame 21.
  test::writeFile(corrections,
                  R"([{"time": 1.5, "include": null}, {"time": 1.3, "include": [[0.84375, 0.2222]], "exclude": []}])");
  const std::string out = dir.file("m.mov");
  auto r = track({"--input", fixture("mt-two.mov"), "--output", out, "--seed", fixture("mt-two-seed-0.8.png"),
                  "--models", fixture("mt-models/edgetam-spatial"), "--start", "0.8", "--duration", "1.2",
                  "--corrections", corrections},
                 dir.path().string());
  json::Value j = result(r);
  expectProgressOnly(r.err, 36);
  ASSERT_EQ(j["corrections"].size(), 2u);
  EXPECT_NEAR(j["corrections"][0].get<double>(), 1.3, 1e-9);
  EXPECT_NEAR(j["corrections"][1].get<double>(), 1.5, 1e-9);

  auto frames = decodeGray(out, 320, 180);
  ASSERT_EQ(frames.size(), 36u);
  for (int n = 0; n < 36; ++n) {
    Box second = whiteBox(frames[n], 320, 180, 240, 0, 320, 70);
    if (n < 15) {
      EXPECT_TRUE(second.empty()) << "second square before its correction, frame " << n;
    } else {
      ASSERT_FALSE(second.empty()) << "second square missing, frame " << n;
      EXPECT_NEAR(second.x0, 250, 2) << n;
      EXPECT_NEAR(second.y1, 59, 2) << n;
    }
    // The first square is still followed.
    Box first = whiteBox(frames[n], 320, 180, 0, 65, 320, 115);
    EXPECT_NEAR(first.x0, squareAt((24 + n) / 30.0).x0, 2) << n;
  }

  // Dated before the range: never applied (it would add the square from the first frame on).
  test::writeFile(corrections, R"([{"time": 0.1, "include": [[0.84375, 0.2222]]}])");
  r = track({"--input", fixture("mt-two.mov"), "--output", out, "--seed", fixture("mt-two-seed-1.2.png"),
             "--models", fixture("mt-models/edgetam-spatial"), "--start", "1.2", "--duration", "0.2",
             "--corrections", corrections},
            dir.path().string());
  j = result(r);
  EXPECT_EQ(j["corrections"].size(), 0u);
  frames = decodeGray(out, 320, 180);
  ASSERT_EQ(frames.size(), 6u);
  for (const auto& f : frames) EXPECT_TRUE(whiteBox(f, 320, 180, 240, 0, 320, 70).empty());
}

// Lost frames, flagged ranges, anchors and the preview sheet with outlined flagged tiles.
TEST(Track, ReportsLostFlaggedAnchorsAndPreview) {
  TempDir dir;
  const std::string out = dir.file("m.mov");
  const std::string sheet = dir.file("sheet.png");  // written as JPEG whatever the name
  auto r = track({"--input", fixture("mt-flash.mov"), "--output", out, "--seed", fixture("mt-two-seed.png"),
                  "--models", modelPath("edgetam"), "--start", "0", "--duration", "3", "--preview", sheet,
                  "--preview-count", "2", "--anchor-every", "1"},
                 dir.path().string());
  json::Value j = result(r);
  expectProgressOnly(r.err, 90);
  EXPECT_EQ(j["frameCount"], 90);
  EXPECT_EQ(j["lostFrames"], json::Value({40, 41}));
  ASSERT_EQ(j["flagged"].size(), 2u);
  // Equal peaks keep time order; 60 and 62 join across the 3-frame gap.
  EXPECT_NEAR(j["flagged"][0]["startSeconds"].get<double>(), 2.0, 1e-9);
  EXPECT_NEAR(j["flagged"][0]["endSeconds"].get<double>(), 62 / 30.0, 1e-9);
  EXPECT_NEAR(j["flagged"][0]["peakSeconds"].get<double>(), 2.0, 1e-9);
  EXPECT_EQ(j["flagged"][0]["frames"], 3);
  EXPECT_NEAR(j["flagged"][1]["peakSeconds"].get<double>(), 2.5, 1e-9);
  EXPECT_EQ(j["flagged"][1]["frames"], 1);
  EXPECT_EQ(j["anchorAgreement"].size(), 2u);  // frames 30 and 60

  ASSERT_TRUE(j["preview"].is_object());
  EXPECT_EQ(j["preview"]["path"], sheet);
  ASSERT_EQ(j["preview"]["times"].size(), 2u);
  EXPECT_NEAR(j["preview"]["times"][1].get<double>(), 89 / 30.0, 1e-9);
  ASSERT_EQ(j["preview"]["flaggedTimes"].size(), 2u);

  const std::string bytes = test::readFile(sheet);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  // Four 360 x 203 tiles in one row: 1470 x 215; tiles 2 and 3 (the flagged) are outlined.
  auto d = runProcess(kFfmpeg, {"-v", "error", "-i", sheet, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.out.size(), 1470u * 215 * 3);
  auto px = [&](int x, int y) { return reinterpret_cast<const uint8_t*>(d.out.data()) + (size_t(y) * 1470 + x) * 3; };
  auto red = [&](int x, int y) { return px(x, y)[0] > 180 && px(x, y)[1] < 80 && px(x, y)[2] < 80; };
  EXPECT_TRUE(red(6 + 2 * 366 + 1, 100));
  EXPECT_TRUE(red(6 + 3 * 366 + 1, 100));
  EXPECT_FALSE(red(6 + 1, 100));
  EXPECT_FALSE(red(6 + 366 + 1, 100));
}

// Failures leave an earlier matte as it was and no partial file, refuse to overwrite the input
// or a folder, and create nothing for an input without video.
TEST(Track, FailuresLoseNothing) {
  TempDir dir;
  const std::string out = dir.file("m.mov");
  const std::vector<std::string> common = {"--seed", fixture("mt-two-seed.png"), "--start", "0", "--duration", "0.3"};
  auto run = [&](const std::string& input, const std::string& output, const std::string& models) {
    std::vector<std::string> a = {"--input", input, "--output", output, "--models", models};
    a.insert(a.end(), common.begin(), common.end());
    return track(a, dir.path().string());
  };
  auto expectFailure = [](const test::ProcessResult& r) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  };

  // Fails at frame 1 (a decoder without "ptr"), after the movie was started.
  test::writeFile(out, "earlier matte");
  auto r = run(fixture("mt-two.mov"), out, modelPath("edgetam-noptr"));
  expectFailure(r);
  EXPECT_NE(r.err.find("ptr"), std::string::npos) << r.err;
  EXPECT_EQ(test::readFile(out), "earlier matte");
  EXPECT_TRUE(nothingLeftBeside(dir.path(), "m.mov"));

  // A range after the end holds no frames: no movie.
  r = track({"--input", fixture("mt-two.mov"), "--output", out, "--models", modelPath("edgetam"), "--seed",
             fixture("mt-two-seed.png"), "--start", "10", "--duration", "1"},
            dir.path().string());
  expectFailure(r);
  EXPECT_EQ(r.err, "matte encoding failed: the range holds no frames\n");
  EXPECT_EQ(test::readFile(out), "earlier matte");
  // So does a range of negative length.
  r = track({"--input", fixture("mt-two.mov"), "--output", out, "--models", modelPath("edgetam"), "--seed",
             fixture("mt-two-seed.png"), "--start", "0", "--duration", "-1"},
            dir.path().string());
  expectFailure(r);
  EXPECT_EQ(r.err, "matte encoding failed: the range holds no frames\n");
  EXPECT_EQ(test::readFile(out), "earlier matte");

  // The output is a folder holding a file.
  std::filesystem::create_directory(dir.file("folder"));
  test::writeFile(dir.file("folder/keep"), "kept");
  expectFailure(run(fixture("mt-two.mov"), dir.file("folder"), modelPath("edgetam")));
  EXPECT_EQ(test::readFile(dir.file("folder/keep")), "kept");

  // The output is the input (also through another name).
  const std::string input = dir.file("in.mov");
  std::filesystem::copy_file(fixture("mt-two.mov"), input);
  const std::string before = test::readFile(input);
  expectFailure(run(input, input, modelPath("edgetam")));
  std::filesystem::create_symlink(input, dir.file("alias.mov"));
  expectFailure(run(input, dir.file("alias.mov"), modelPath("edgetam")));
  EXPECT_EQ(test::readFile(input), before);

  // No video: the exact message, and no output folder.
  r = run(fixture("mask-audio.mov"), dir.file("new/m.mov"), modelPath("edgetam"));
  expectFailure(r);
  EXPECT_EQ(r.err, "input has no video track\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("new")));
}

TEST(TrackRules, RoundingAndPreviewSamples) {
  using mask::previewSampleIndices;
  using mask::roundToInt64;
  EXPECT_EQ(roundToInt64(2.5), 3);
  EXPECT_EQ(roundToInt64(-2.5), -3);
  EXPECT_EQ(roundToInt64(59.94 * 1.0), 60);
  EXPECT_FALSE(roundToInt64(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(roundToInt64(std::nan("")));
  EXPECT_FALSE(roundToInt64(1e19));

  EXPECT_EQ(previewSampleIndices(100, 12),
            (std::set<int64_t>{0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99}));
  EXPECT_EQ(previewSampleIndices(100, 1), (std::set<int64_t>{0}));
  EXPECT_TRUE(previewSampleIndices(100, 0).empty());
  EXPECT_TRUE(previewSampleIndices(100, -4).empty());
  // A huge count gives every index at once instead of looping over the count.
  std::set<int64_t> all;
  for (int64_t i = 0; i < 100; ++i) all.insert(i);
  EXPECT_EQ(previewSampleIndices(100, std::numeric_limits<int64_t>::max()), all);
  EXPECT_EQ(previewSampleIndices(100, 100), all);
  EXPECT_EQ(previewSampleIndices(5, 3), (std::set<int64_t>{0, 2, 4}));
  // An empty range: index 0 and -1, as the formula gives.
  EXPECT_EQ(previewSampleIndices(0, 5), (std::set<int64_t>{-1, 0}));
}

// The due-frame window: a correction applies to the first frame whose time is at least its
// time minus half a frame, one correction per frame.
TEST(TrackRules, CorrectionDueWindow) {
  const double fps = 30;
  auto frameTime = [](int n) { return n / 30.0; };
  struct Row {
    std::vector<double> times;
    std::vector<int> dueFrames;  // frame each correction applies to, -1 = never (in range 0..29)
  };
  const std::vector<Row> rows = {
      {{frameTime(3) + 0.016}, {3}},
      {{frameTime(3) + 0.017}, {4}},
      {{frameTime(3) - 0.016}, {3}},
      {{0.5, 0.51}, {15, 16}},                 // 0.01 s apart: consecutive frames
      {{0.51, 0.5}, {15, 16}},                 // sorted by time
      {{0.2, 0.2, 0.2}, {6, 7, 8}},            // one per frame
      {{5.0}, {-1}},                           // after the last frame
  };
  for (const Row& row : rows) {
    std::vector<mask::MaskCorrection> cs;
    for (double t : row.times) cs.push_back({t, {}, {}});
    mask::CorrectionQueue q(cs, fps);
    q.dropBefore(0.0);
    std::vector<int> got;
    for (int n = 0; n < 30; ++n)
      if (auto c = q.due(frameTime(n))) got.push_back(n);
    while (got.size() < row.dueFrames.size()) got.push_back(-1);
    EXPECT_EQ(got, row.dueFrames) << "first time " << row.times[0];
  }

  // Corrections for moments before the first frame are dropped, not applied to frames 0, 1, ...
  std::vector<mask::MaskCorrection> early = {{0.1, {}, {}}, {0.5 - 0.017, {}, {}}, {0.5 - 0.016, {}, {}}};
  mask::CorrectionQueue q(early, fps);
  EXPECT_EQ(q.dropBefore(0.5), 2u);
  ASSERT_TRUE(q.due(0.5));
  EXPECT_TRUE(q.empty());
}

}  // namespace
