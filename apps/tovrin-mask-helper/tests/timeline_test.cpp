// The mask tool on the one media timeline, as its caller runs it: seed, track and the frame tool
// pick the same frame for the same time on coarse time bases; reports hold exact times and the
// feather as given; media errors name the file; the model cache heals; an interrupted run leaves
// no part behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "json/json.h"
#include "maskTestSupport.h"
#include "media/asset.h"
#include "media/video.h"
#include "seed.h"

using namespace tovrin;
using masktest::runMask;
using test::fixture;
using test::modelPath;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string timelineFixture(const std::string& name) { return fixture("timeline/" + name); }

// The shortest decimal that reads back as `v`, as a caller would pass a time it was given.
std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

json::Value ok(const test::ProcessResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0 || r.out.empty()) return json::Value::object();
  return json::parse(r.out);
}

std::string seedPng(const TempDir& dir) {
  // A seed mask made by the tool itself on the first fixture.
  const std::string out = dir.file("seed.png");
  auto r = runMask({"seed", "--input", timelineFixture("tb-10.avi"), "--time", "0", "--output", out, "--models",
                    modelPath("edgetam"), "--box", "0.2,0.2,0.5,0.5"},
                   dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

#ifdef TOVRIN_FRAME_TOOL
const char* const kFrameTool = TOVRIN_FRAME_TOOL;
#else
const char* const kFrameTool = nullptr;
#endif

}  // namespace

// For each time base: a frame's own time, one tick below it and a time between two frames. The
// frame tool reports the frame it delivered, seed reads the same pixels, and track starts at it.
TEST(MaskTimeline, SeedTrackAndFramesPickTheFrameOnScreen) {
  TempDir dir;
  const std::string seed = seedPng(dir);
  for (const char* name : {"tb-10.avi", "tb-25.avi", "tb-ntsc.avi", "tb-600.mov", "tb-90k.mp4"}) {
    const std::string path = timelineFixture(name);
    media::VideoReader reader(path);
    std::vector<int64_t> pts;
    reader.beginRange(0);
    media::VideoFrame f;
    while (reader.next(f)) pts.push_back(f.pts);
    ASSERT_GT(pts.size(), 30u) << name;
    struct Ask {
      double time;
      size_t frame;
      bool track;
    };
    const std::vector<Ask> asks = {{reader.secondsOf(pts[19]), 19, true},
                                   {reader.secondsOf(pts[24] - 1), 23, true},
                                   {(reader.secondsOf(pts[7]) + reader.secondsOf(pts[8])) / 2, 7, false}};
    for (const Ask& a : asks) {
      const double expected = reader.secondsOf(pts[a.frame]);
      const std::string t = shortest(a.time);
      SCOPED_TRACE(std::string(name) + " at " + t);
      // seed's frame: the pixels of the frame on screen.
      const cv::Mat seedFrame = mask::readSeedFrame(path, a.time);
      if (kFrameTool) {
        ASSERT_TRUE(fs::exists(kFrameTool));
        auto r = test::runProcess(kFrameTool,
                                  {"frames", "--path", path, "--out-dir", dir.file("frames"), "--times", t, "--mode",
                                   "exact"});
        json::Value frames = ok(r);
        EXPECT_EQ(frames["frames"][0]["actual"]["seconds"].get<double>(), expected);
        EXPECT_NE(r.out.find("\"seconds\" : " + shortest(expected) + "\n"), std::string::npos) << r.out;
        const cv::Mat png = masktest::readBgr(frames["frames"][0]["file"].get<std::string>());
        double diff = cv::norm(png, seedFrame, cv::NORM_INF);
        EXPECT_EQ(diff, 0.0);
      }
      if (!a.track) continue;
      auto r = runMask({"track", "--input", path, "--output", dir.file("matte.mov"), "--start", t, "--duration",
                        "0.01", "--seed", seed, "--models", modelPath("edgetam")},
                       dir.path().string());
      json::Value report = ok(r);
      EXPECT_EQ(report["sourceStartSeconds"].get<double>(), expected);
      EXPECT_NE(r.out.find("\"sourceStartSeconds\" : " + shortest(expected) + ",\n"), std::string::npos) << r.out;
    }
  }
}

// A range end keeps every frame before it on a coarse time base (7.0 lies before 7.04), and the
// report gives the feather as the caller gave it and times as exact decimals.
TEST(MaskTimeline, TrackRangeEndAndReportValues) {
  TempDir dir;
  const std::string seed = seedPng(dir);
  auto r = runMask({"track", "--input", timelineFixture("tb-10.avi"), "--output", dir.file("m.mov"), "--start", "6",
                    "--duration", "1.04", "--seed", seed, "--models", modelPath("edgetam"), "--feather", "5000"},
                   dir.path().string());
  json::Value report = ok(r);
  EXPECT_EQ(report["frameCount"], 11);
  EXPECT_EQ(report["featherPixels"].get<double>(), 5000.0);
  EXPECT_EQ(report["sourceStartSeconds"].get<double>(), 6.0);
  // Every number in the report that is a time is an exact decimal: no 6.1000000000000005.
  EXPECT_EQ(r.out.find("00000000"), std::string::npos) << r.out;

  // The MP4 of the same case agrees.
  auto m = runMask({"track", "--input", timelineFixture("tb-90k.mp4"), "--output", dir.file("m2.mov"), "--start", "2",
                    "--duration", "1.04", "--seed", seed, "--models", modelPath("edgetam")},
                   dir.path().string());
  EXPECT_EQ(ok(m)["frameCount"], 26);  // 2.00, 2.04, ..., 3.00
}

TEST(MaskTimeline, MediaErrorsNameTheFile) {
  TempDir dir;
  const std::string missing = dir.file("missing.mov");
  const std::string folder = dir.file("folder.mov");
  const std::string fifo = dir.file("fifo.mov");
  fs::create_directory(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string png = dir.file("x.png");
  struct Case {
    std::string path, description;
  };
  for (const Case& c : {Case{missing, "No such file or directory"}, Case{folder, "Is a directory"},
                        Case{fifo, "Not a regular file"}}) {
    auto s = runMask({"seed", "--input", c.path, "--time", "0", "--output", png, "--models", modelPath("edgetam"),
                      "--box", "0.1,0.1,0.5,0.5"},
                     dir.path().string(), 30);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.err, "cannot open " + c.path + ": " + c.description + "\n");
    auto t = runMask({"track", "--input", c.path, "--output", dir.file("m.mov"), "--start", "0", "--duration", "1",
                      "--seed", png, "--models", modelPath("edgetam")},
                     dir.path().string(), 30);
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.err, "cannot open " + c.path + ": " + c.description + "\n");
  }
}

// A still picture is not a video, whatever its name; a video is one, whatever its name.
TEST(MaskTimeline, StillPicturesAreRefusedByWhatTheyAre) {
  TempDir dir;
  const std::string pngAsMovie = dir.file("picture.mov"), movieAsPng = dir.file("movie.png");
  fs::copy_file(tovrin::test::fixture("red100.png"), pngAsMovie);
  fs::copy_file(timelineFixture("tb-10.avi"), movieAsPng);
  const std::string seed = dir.file("seed.png");
  for (const std::string& path : {tovrin::test::fixture("red100.png"), tovrin::test::fixture("red100.jpg"),
                                  tovrin::test::fixture("red100.gif"), tovrin::test::fixture("red100-still.mov"),
                                  pngAsMovie}) {
    auto s = runMask({"seed", "--input", path, "--time", "0", "--output", seed, "--models", modelPath("edgetam"),
                      "--box", "0.1,0.1,0.5,0.5"},
                     dir.path().string(), 30);
    EXPECT_EQ(s.status, 1) << path;
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, path + " is a still image, not a video\n");
    EXPECT_FALSE(fs::exists(seed));
    auto t = runMask({"track", "--input", path, "--output", dir.file("m.mov"), "--start", "0", "--duration", "1",
                      "--seed", tovrin::test::fixture("red100.png"), "--models", modelPath("edgetam")},
                     dir.path().string(), 30);
    EXPECT_EQ(t.status, 1) << path;
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, path + " is a still image, not a video\n");
    EXPECT_FALSE(fs::exists(dir.file("m.mov")));
  }
  auto s = runMask({"seed", "--input", movieAsPng, "--time", "0", "--output", seed, "--models", modelPath("edgetam"),
                    "--box", "0.1,0.1,0.5,0.5"},
                   dir.path().string(), 60);
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(fs::exists(seed));
}

// The compiled-model cache is the tool's own: an entry of the wrong kind is replaced.
TEST(MaskTimeline, ModelCacheHealsEntriesOfTheWrongKind) {
  TempDir work;
  const std::string models = work.file("models");
  fs::copy(modelPath("edgetam-packages"), models, fs::copy_options::recursive);
  struct Case {
    const char* what;
    std::function<void(const std::string& cache)> plant;
  };
  const Case cases[] = {
      {"a file where a compiled model folder belongs",
       [](const std::string& cache) {
         fs::create_directories(cache);
         test::writeFile(cache + "/image_encoder.mlmodelc", "not a folder");
       }},
      {"a file where the cache folder belongs",
       [](const std::string& cache) {
         fs::create_directories(fs::path(cache).parent_path());
         test::writeFile(cache, "not a folder");
       }},
      {"a folder where the compiled model file belongs",
       [](const std::string& cache) { fs::create_directories(cache + "/prompt_frame.mlmodelc/model.pt/x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const std::string cache = home.file("Library/Application Support/Tovrin/models-cache/edgetam");
    c.plant(cache);
    auto r = runMask({"seed", "--input", timelineFixture("tb-10.avi"), "--time", "1", "--output",
                      work.file("seed.png"), "--models", models, "--box", "0.2,0.2,0.5,0.5"},
                     home.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(cache + "/image_encoder.mlmodelc/model.pt"));
    EXPECT_TRUE(fs::is_regular_file(cache + "/prompt_frame.mlmodelc/model.pt"));
  }
}

// SIGTERM, SIGINT or SIGHUP during a track removes the matte movie's temporary file; the process
// still ends by that signal.
TEST(MaskTimeline, InterruptedTrackLeavesNoPart) {
  TempDir home;
  const std::string seed = seedPng(home);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir out;
    const std::string tool = test::toolPath("tovrin-mask-helper");
    const std::string input = timelineFixture("tb-10.avi"), output = out.file("killed.mov"),
                      models = modelPath("edgetam"), homeDir = home.path().string();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("HOME", homeDir.c_str(), 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(tool.c_str(), tool.c_str(), "track", "--input", input.c_str(), "--output", output.c_str(), "--start",
              "0", "--duration", "8", "--seed", seed.c_str(), "--models", models.c_str(), nullptr);
      ::_exit(127);
    }
    // Wait for the temporary movie to appear, then interrupt.
    bool sawPart = false;
    for (int i = 0; i < 600 && !sawPart; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const auto& e : fs::directory_iterator(out.path()))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) sawPart = true;
    }
    EXPECT_TRUE(sawPart);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out.path())) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// Video that starts 2 s into the asset (ffmpeg -itsoffset 2 -c copy): every tool places its
// frames at their own time, so the frame at 2 s is the clip's first frame.
TEST(MaskTimeline, DelayedVideoKeepsItsDelay) {
  TempDir dir;
  const std::string delayed = timelineFixture("delayed.mp4"), clip = timelineFixture("clip.mp4");
  const cv::Mat atTwo = mask::readSeedFrame(delayed, 2.0);
  EXPECT_EQ(cv::norm(atTwo, mask::readSeedFrame(clip, 0.0), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(mask::readSeedFrame(delayed, 3.5), mask::readSeedFrame(clip, 1.5), cv::NORM_INF), 0.0);
  if (kFrameTool) {
    auto r = test::runProcess(kFrameTool, {"frames", "--path", delayed, "--out-dir", dir.file("frames"), "--times",
                                           "2,3.5", "--mode", "exact"});
    json::Value frames = ok(r);
    EXPECT_EQ(frames["source"]["durationSeconds"].get<double>(), 6.0);
    EXPECT_EQ(frames["frames"][0]["actual"]["seconds"].get<double>(), 2.0);
    EXPECT_EQ(frames["frames"][1]["actual"]["seconds"].get<double>(), 3.48);  // 25 fps: the frame on screen
    EXPECT_EQ(cv::norm(masktest::readBgr(frames["frames"][0]["file"].get<std::string>()), atTwo, cv::NORM_INF), 0.0);
  }
  const std::string seed = seedPng(dir);
  auto t = runMask({"track", "--input", delayed, "--output", dir.file("m.mov"), "--start", "2", "--duration", "0.2",
                    "--seed", seed, "--models", modelPath("edgetam")},
                   dir.path().string());
  json::Value report = ok(t);
  EXPECT_EQ(report["sourceStartSeconds"].get<double>(), 2.0);
  EXPECT_EQ(report["frameCount"], 5);
}
