/*
 * Runs the frames command as a child process on small media fixtures and checks its JSON report
 * against the files it writes. Most cases go through runOk(), which expects success and returns
 * the parsed report, while failure cases call run() and read the error line from stderr. stampOf()
 * closes the loop: it reads the frame number out of the written picture, so a wrong frame is
 * caught even when the report claims the right time. Cases write into temporary folders, and the
 * last one calls the naming functions directly.
 */
#include "frames.h"
#include "image/image.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

using namespace tovrin::frame;
using nlohmann::json;
using tovrin::test::fixture;
using tovrin::test::runProcess;
using tovrin::test::TempDir;
using tovrin::test::toolPath;

namespace {

tovrin::test::ProcessResult run(const std::vector<std::string>& args) {
  return runProcess(toolPath("tovrin-frame-helper"), args);
}

// Any text on stderr counts as a failure, even with status 0. A failed run returns an empty
// object, because parsing its empty stdout would throw and hide the message already recorded.
json runOk(const std::vector<std::string>& args) {
  auto r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (r.status != 0) return json::object();
  return json::parse(r.out);
}

// The frame number drawn into the stamp fixtures, read back from a written PNG.
int stampOf(const std::string& png) {
  // The number is stored as eight blocks side by side, the leftmost being bit 0, so values 0 to
  // 255 can be told apart. Each block is sampled at its centre: in a picture 320 wide that is x =
  // 20, 60, up to 300. Frame 98 = 64 + 32 + 2 has blocks 1, 5 and 6 lit.
  tovrin::image::Image img = tovrin::image::readImage(png);
  int n = 0;
  const int y = static_cast<int>(0.7 * img.height);
  for (int i = 0; i < 8; ++i) {
    const int x = static_cast<int>((i + 0.5) * img.width / 8);
    // Offset 1 is the green byte of an RGBA pixel. The middle threshold leaves room for the shifts
    // that lossy video coding causes.
    if (img.row(y)[x * 4 + 1] > 128) n |= 1 << i;
  }
  return n;
}

}  // namespace

// Seam offsets at 30000/1001 fps must land on exact frames, B-frames and all.
TEST(Frames, ExactSeamOffsetsAtNtscRate) {
  TempDir dir;
  // Frame n starts at n * 1001 / 30000 seconds, so the centre is the start of frame 100 and the
  // offsets ask for frames 98, 100 and 102.
  const double centre = 100 * 1001.0 / 30000;
  json r = runOk({"frames", "--path", fixture("stamp2997.mp4"), "--out-dir", dir.file("out"), "--seam-center",
                  "3.3366666666666667", "--offsets", "-2,0,2", "--mode", "exact"});
  ASSERT_EQ(r["frames"].size(), 3u);
  // The rate is divided in single precision and then widened, as the report does. A division in
  // double gives a slightly different number, which EXPECT_DOUBLE_EQ would reject.
  const double fps = static_cast<double>(30000.0f / 1001.0f);
  EXPECT_DOUBLE_EQ(r["source"]["fps"].get<double>(), fps);
  const int expected[] = {98, 100, 102};
  const int offsets[] = {-2, 0, 2};
  // Labels carry the time of the delivered frame to three decimals: 98 * 1001 / 30000 = 3.26993
  // becomes 3.270s.
  const char* labels[] = {"-2f \u00b7 3.270s", "cut \u00b7 3.337s", "+2f \u00b7 3.403s"};
  for (int i = 0; i < 3; ++i) {
    const json& e = r["frames"][i];
    EXPECT_EQ(stampOf(e["file"]), expected[i]);
    EXPECT_EQ(e["offsetFrames"], offsets[i]);
    EXPECT_NEAR(e["requested"]["seconds"].get<double>(), centre + offsets[i] / fps, 1e-12);
    EXPECT_NEAR(e["actual"]["seconds"].get<double>(), expected[i] * 1001.0 / 30000, 1e-9);
    EXPECT_EQ(e["label"], labels[i]);
    EXPECT_EQ(e["exact"], true);
  }
  EXPECT_EQ(r["accuracy"], "exact");
  // Three tiles of 480 with two gaps of 4 and two margins of 8 make 1464. The height is 270 for
  // the image, 26 for the label band and 16 for the margins.
  EXPECT_EQ(r["sheet"]["width"], 1464);
  EXPECT_EQ(r["sheet"]["height"], 312);
}

TEST(Frames, ExactTimesAndTheDurationBoundary) {
  TempDir dir;
  json r = runOk({"frames", "--path", fixture("stamp25.mp4"), "--out-dir", dir.path().string(), "--times",
                  "0.41,4,4.002,-1", "--mode", "exact"});
  const json& f = r["frames"];
  ASSERT_EQ(f.size(), 4u);
  // At 25 fps frame 10 covers 0.40 to 0.44, so 0.41 gives frame 10. The label and the actual time
  // are the start of that frame, not the time asked for.
  EXPECT_EQ(stampOf(f[0]["file"]), 10);
  EXPECT_EQ(f[0]["label"], "0.400s");
  EXPECT_DOUBLE_EQ(f[0]["actual"]["seconds"].get<double>(), 0.4);
  EXPECT_EQ(stampOf(f[1]["file"]), 99);  // a time equal to the duration is the last frame
  // Two milliseconds past the end are already refused; there is no tolerance. The entry keeps its
  // place in the list and carries an error instead of a file.
  EXPECT_EQ(f[2]["error"]["code"], "INVALID_TIME_RANGE");
  EXPECT_EQ(f[2]["error"]["message"], "4.002s is outside the media duration 4.000s");
  EXPECT_FALSE(f[2].contains("file"));
  EXPECT_EQ(f[3]["error"]["message"], "-1.000s is outside the media duration 4.000s");
  // Files are numbered by request position, so the refused third request leaves a gap instead of
  // passing its number on.
  EXPECT_FALSE(std::filesystem::exists(dir.file("frame-003.png")));
  EXPECT_EQ(r["source"]["durationSeconds"], 4.0);
  EXPECT_EQ(r["source"]["width"], 320);
  // The report holds the resolved path, with links followed, which is why the fixture path goes
  // through canonical() first.
  EXPECT_EQ(r["source"]["path"], std::filesystem::canonical(fixture("stamp25.mp4")).string());
}

// Times that are not finite numbers are entries of their own, never a failed command.
TEST(Frames, NonFiniteTimesAreOutOfRange) {
  TempDir dir;
  json r = runOk({"frames", "--path", fixture("stamp25.mp4"), "--out-dir", dir.path().string(), "--times",
                  "inf,nan,1,-inf,1e999", "--mode", "exact"});
  const json& f = r["frames"];
  ASSERT_EQ(f.size(), 5u);
  for (int i : {0, 1, 3, 4}) {
    EXPECT_EQ(f[i]["error"]["code"], "INVALID_TIME_RANGE") << i;
    // JSON has no way to write infinity or NaN, so the requested time is null and just the message
    // shows which value it was.
    EXPECT_TRUE(f[i]["requested"]["seconds"].is_null()) << i;
    EXPECT_FALSE(f[i].contains("file")) << i;
  }
  // The text is "inf" followed by the unit "s".
  EXPECT_EQ(f[0]["error"]["message"], "infs is outside the media duration 4.000s");
  EXPECT_EQ(stampOf(f[2]["file"]), 25);
  // One time out of five delivered a picture, and a sheet needs at least two.
  EXPECT_FALSE(r.contains("sheet"));

  // Adding an offset to minus infinity leaves it infinite, so both seam entries are refused, yet
  // each still reports its offset.
  json seam = runOk({"frames", "--path", fixture("stamp25.mp4"), "--out-dir", dir.file("seam"), "--seam-center",
                     "-inf", "--offsets", "0,1"});
  ASSERT_EQ(seam["frames"].size(), 2u);
  for (const auto& e : seam["frames"]) EXPECT_EQ(e["error"]["code"], "INVALID_TIME_RANGE");
  EXPECT_EQ(seam["frames"][1]["offsetFrames"], 1);
}

TEST(Frames, UnknownDurationRejectsOnlyNegativeTimes) {
  TempDir dir;
  json r = runOk({"frames", "--path", fixture("raw.h264"), "--out-dir", dir.path().string(), "--times", "-1,1,50",
                  "--mode", "exact"});
  // A raw H.264 stream carries no duration. Zero here means unknown, so it must not serve as an
  // upper bound, or the requests for 1 and 50 seconds would be refused.
  EXPECT_EQ(r["source"]["durationSeconds"], 0.0);
  EXPECT_EQ(r["frames"][0]["error"]["code"], "INVALID_TIME_RANGE");
  EXPECT_TRUE(r["frames"][1].contains("file"));
  EXPECT_TRUE(r["frames"][2].contains("file"));  // past the end: the last frame
}

TEST(Frames, OrderFilesAndSheet) {
  TempDir dir;
  // Without --mode the command runs as nearest. Entries follow the order of the request, not of
  // time, and the repeated 3 gets its own entry and file.
  json r = runOk({"frames", "--path", fixture("stamp25.mp4"), "--out-dir", dir.path().string(), "--times", "3,1,3"});
  ASSERT_EQ(r["frames"].size(), 3u);
  EXPECT_EQ(r["accuracy"], "nearest");
  EXPECT_EQ(r["frames"][0]["requested"]["seconds"], 3.0);
  EXPECT_EQ(r["frames"][1]["requested"]["seconds"], 1.0);
  EXPECT_EQ(r["frames"][0]["file"], dir.file("frame-001.png"));
  EXPECT_EQ(tovrin::image::readImage(dir.file("frame-001.png")).pixels,
            tovrin::image::readImage(dir.file("frame-003.png")).pixels);
  // The tilde marks a time that is not promised to be exact. It follows the mode: 3 seconds is a
  // frame time at 25 fps, and the label has it all the same.
  EXPECT_EQ(r["frames"][0]["label"].get<std::string>().substr(0, 1), "~");
  EXPECT_EQ(r["sheet"]["file"], dir.file("sheet.jpg"));
  EXPECT_EQ(r["sheet"]["mime"], "image/jpeg");
  tovrin::image::Image sheet = tovrin::image::readImage(dir.file("sheet.jpg"));
  EXPECT_EQ(sheet.width, 1464);
  EXPECT_EQ(sheet.height, 312);

  // One delivered frame: no sheet.
  TempDir one;
  // 9 lies past the 4 second duration, so one request of the two is delivered.
  json s = runOk({"frames", "--path", fixture("stamp25.mp4"), "--out-dir", one.path().string(), "--times", "1,9"});
  EXPECT_FALSE(s.contains("sheet"));
  EXPECT_FALSE(std::filesystem::exists(one.file("sheet.jpg")));
}

TEST(Frames, GeometryAndOrientation) {
  struct Case {
    const char* file;
    const char* maxWidth;
    int w, h, sourceW, sourceH;
  };
  // --max-width bounds the longer side, not just the width: 1080x1920 with 640 becomes 360x640.
  // Smaller pictures are not enlarged, so 320x180 stays as it is under 1280. For the rotated file
  // both the source size and the frame size are those after rotation.
  const Case cases[] = {{"hd.mp4", "640", 640, 360, 1920, 1080},
                        {"portrait.mp4", "640", 360, 640, 1080, 1920},
                        {"stamp25.mp4", "1280", 320, 180, 320, 180},
                        {"rot90.mp4", "1280", 180, 320, 180, 320}};
  for (const auto& c : cases) {
    TempDir dir;
    json r = runOk({"frames", "--path", fixture(c.file), "--out-dir", dir.path().string(), "--times", "0",
                    "--max-width", c.maxWidth});
    EXPECT_EQ(r["frames"][0]["width"], c.w) << c.file;
    EXPECT_EQ(r["frames"][0]["height"], c.h) << c.file;
    EXPECT_EQ(r["source"]["width"], c.sourceW) << c.file;
    EXPECT_EQ(r["source"]["height"], c.sourceH) << c.file;
    // Reads the file back, since the reported size alone would not show that the picture was
    // written at that size.
    tovrin::image::Image png = tovrin::image::readImage(dir.file("frame-001.png"));
    EXPECT_EQ(png.width, c.w);
    EXPECT_EQ(png.height, c.h);
  }
  // ffmpeg 5.1 stores rotate=90 on a stream copy as a quarter turn counter-clockwise (the
  // matrix 0,-1,1,0), as ffmpeg's own autorotate shows: the red block ends up bottom-left.
  TempDir dir;
  runOk({"frames", "--path", fixture("rot90.mp4"), "--out-dir", dir.path().string(), "--times", "0"});
  tovrin::image::Image png = tovrin::image::readImage(dir.file("frame-001.png"));
  // Samples five pixels in from the corners, clear of the edge. Rows count from the top, so height
  // - 5 is near the bottom.
  const uint8_t* bl = png.row(png.height - 5) + 5 * 4;
  const uint8_t* tr = png.row(5) + (png.width - 5) * 4;
  EXPECT_GT(bl[0], 150);
  EXPECT_LT(bl[1], 100);
  EXPECT_LT(tr[0], 100);
}

// Run-level failures: one error line, nothing on stdout, the code's status.
TEST(Frames, FailureClasses) {
  struct Case {
    std::string path;
    int status;
    std::string code, message;
  };
  // Messages about opening and protection name the resolved path, while those about a missing file
  // or a missing video track repeat the path as given.
  const std::string resolvedBad = std::filesystem::canonical(fixture("bad.mp4")).string();
  const std::string resolvedEnc = std::filesystem::canonical(fixture("enc.mp4")).string();
  const Case cases[] = {
      {"/no/such/file.mp4", 3, "MEDIA_UNREADABLE", "No such file: /no/such/file.mp4"},
      {fixture("bad.mp4"), 3, "MEDIA_UNREADABLE", "Cannot open " + resolvedBad + ": "},
      {fixture("empty.mp4"), 3, "MEDIA_UNREADABLE", "Cannot open "},
      {fixture("truncated.mp4"), 3, "MEDIA_UNREADABLE", "Cannot open "},
      {fixture("audio.m4a"), 4, "MEDIA_NO_VIDEO", "No video track in " + fixture("audio.m4a")},
      {fixture("art.m4a"), 4, "MEDIA_NO_VIDEO", "No video track in " + fixture("art.m4a")},
      {fixture("enc.mp4"), 5, "MEDIA_PROTECTED", "Protected/DRM media cannot be decoded: " + resolvedEnc},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto r = run({"frames", "--path", c.path, "--out-dir", dir.path().string(), "--times", "0.5"});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.out, "") << c.path;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
    json e = json::parse(r.err)["error"];
    EXPECT_EQ(e["code"], c.code);
    // Compares just the beginning, because some expected texts stop before the detail that follows
    // "Cannot open".
    EXPECT_EQ(e["message"].get<std::string>().substr(0, c.message.size()), c.message) << e["message"];
    EXPECT_FALSE(std::filesystem::exists(dir.file("frame-001.png")));
  }
}

// A still picture is not a video, whatever its name; a video is one, whatever its name.
TEST(Frames, StillPicturesAreRefusedByWhatTheyAre) {
  TempDir dir;
  // Both names lie about the content, so a check by file extension would get each of them wrong.
  const std::string pngAsMovie = dir.file("picture.mp4"), movieAsPng = dir.file("movie.png");
  std::filesystem::copy_file(fixture("red100.png"), pngAsMovie);
  std::filesystem::copy_file(fixture("stamp25.mp4"), movieAsPng);
  for (const std::string& path : {fixture("red100.png"), fixture("red100.jpg"), fixture("red100.gif"),
                                  fixture("red100-still.mov"), pngAsMovie}) {
    auto r = run({"frames", "--path", path, "--out-dir", dir.file("out"), "--times", "0"});
    EXPECT_EQ(r.status, 3) << path;
    EXPECT_EQ(r.out, "") << path;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
    const json e = json::parse(r.err);
    // Compares the whole object, so an extra key in the error would fail too.
    EXPECT_EQ(e, json({{"error", {{"code", "MEDIA_UNREADABLE"}, {"message", path + " is a still image, not a video"}}}}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/frame-001.png")));
  }
  json r = runOk({"frames", "--path", movieAsPng, "--out-dir", dir.file("out"), "--times", "1"});
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/frame-001.png")));
}

TEST(Frames, OutputFolderHandling) {
  TempDir dir;
  // Created with its parents.
  json r = runOk({"frames", "--path", fixture("stamp25.mp4"), "--out-dir", dir.file("a/b/c"), "--times", "1"});
  EXPECT_TRUE(std::filesystem::exists(dir.file("a/b/c/frame-001.png")));
  // A planted link at an output name is replaced, its target untouched.
  tovrin::test::writeFile(dir.file("victim"), "keep");
  std::filesystem::create_directory(dir.file("d"));
  // Writing through the link would overwrite the victim file. The two checks after the run show
  // that the link itself gave way to a regular file.
  std::filesystem::create_symlink(dir.file("victim"), dir.file("d/frame-001.png"));
  runOk({"frames", "--path", fixture("stamp25.mp4"), "--out-dir", dir.file("d"), "--times", "1"});
  EXPECT_EQ(tovrin::test::readFile(dir.file("victim")), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("d/frame-001.png")));
  // A file where the folder should be.
  auto bad = run({"frames", "--path", fixture("stamp25.mp4"), "--out-dir", dir.file("victim"), "--times", "1"});
  // No folder can be made where a file stands. This ends the whole run with status 1, unlike a
  // single frame that cannot be written.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(json::parse(bad.err)["error"]["code"], "MEDIA_FRAMES_FAILED");
  // 19 is the length of the expected prefix, its trailing space included.
  EXPECT_EQ(json::parse(bad.err)["error"]["message"].get<std::string>().substr(0, 19), "extraction failed: ");
}

// A frame that cannot be written is that frame's error; the run still succeeds.
TEST(Frames, PerFrameWriteFailureIsAnEntry) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("frame-002.png"));  // a folder in the way
  json r = runOk({"frames", "--path", fixture("stamp25.mp4"), "--out-dir", dir.path().string(), "--times", "1,2,3",
                  "--mode", "exact"});
  EXPECT_TRUE(r["frames"][0].contains("file"));
  EXPECT_EQ(r["frames"][1]["error"]["code"], "MEDIA_FRAMES_FAILED");
  EXPECT_EQ(r["frames"][1]["error"]["message"], "decode failed at 2.000s: cannot create PNG destination: " + dir.file("frame-002.png"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("frame-002.png")));
  EXPECT_TRUE(r["frames"][2].contains("file"));
  // Frames 1 and 3 were still delivered, and two are enough for a sheet.
  EXPECT_TRUE(r.contains("sheet"));
}

TEST(Frames, LabelsAndNames) {
  // The second member is the offset in frames: empty for a plain time, 0 for the cut itself.
  FrameRequest plain{1, std::nullopt}, cut{1, 0}, plus{1, 3}, minus{1, -12};
  EXPECT_EQ(labelFor(12.3454, plain, true), "12.345s");
  EXPECT_EQ(labelFor(12.3456, plain, false), "~12.346s");
  // Labels with an offset leave out the tilde even when the time is not exact; plain ones show it.
  EXPECT_EQ(labelFor(1.5, cut, false), "cut \u00b7 1.500s");
  EXPECT_EQ(labelFor(1.5, plus, true), "+3f \u00b7 1.500s");
  EXPECT_EQ(labelFor(1.5, minus, true), "-12f \u00b7 1.500s");
  EXPECT_EQ(frameFileName(1), "frame-001.png");
  EXPECT_EQ(frameFileName(12), "frame-012.png");
  // Three digits are a minimum width, so larger numbers grow instead of being cut. From 1000 on,
  // the names no longer sort in frame order.
  EXPECT_EQ(frameFileName(1000), "frame-1000.png");
}
