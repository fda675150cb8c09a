// The seed command: engine choice with stand-in engines, and the tool as the caller runs it.
#include <gtest/gtest.h>

#include <filesystem>

#include "errors.h"
#include "json/json.h"
#include "maskTestSupport.h"
#include "personEngine.h"
#include "seed.h"

using namespace tovrin::mask;
using masktest::fmt;
using masktest::runMask;
using tovrin::test::fixture;
using tovrin::test::modelPath;
using tovrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The square of mask-sq.mov at frame n (30 fps): x = 20 + 2n, y = 70, 40 x 40.
cv::Mat squareAt(int n) {
  // OpenCV takes rows before columns here, so this is 320 wide and 180 high.
  cv::Mat m(180, 320, CV_8U, cv::Scalar(0));
  // Frame 30 gives x = 80 to 119. The square must lie inside the picture, which holds for n from 0
  // to 130; OpenCV rejects a region beyond the edge.
  m(cv::Rect(20 + 2 * n, 70, 40, 40)).setTo(255);
  return m;
}

// An object segmenter whose outcome the test sets: a small mask, no result, or an exception. The
// three must stay distinct, because the seed command treats "found nothing" and "failed"
// differently. The call count shows whether it was asked at all.
class FakeObject : public ObjectSegmenter {
 public:
  enum Mode { mask, none, error };
  bool isAvailable = true;
  Mode mode = mask;
  int calls = 0;
  bool available() const override { return isAvailable; }
  std::optional<cv::Mat> segment(const cv::Mat& frame, const PromptBox&,
                                 const std::vector<PromptPoint>&,
                                 const std::vector<PromptPoint>&) override {
    // Counted before the outcome is chosen, so calls that throw or find nothing count too.
    ++calls;
    if (mode == error) throw std::runtime_error("asset download failed");
    if (mode == none) return std::nullopt;
    cv::Mat m(frame.size(), CV_8U, cv::Scalar(0));
    m(cv::Rect(0, 0, 10, 10)).setTo(255);
    return m;
  }
};

// Bundles the three fake engines with their counters. The lambdas hold a pointer to this object,
// so it must outlive the engines it hands out. The object segmenter is shared, so a test can still
// change its mode through `object`.
struct Fakes {
  std::shared_ptr<FakeObject> object = std::make_shared<FakeObject>();
  int edgetamCalls = 0, personCalls = 0;
  SeedEngines engines() {
    SeedEngines e;
    e.object = object;
    e.person = [this](const cv::Mat& f, const std::optional<PromptBox>&) {
      ++personCalls;
      // Black at the frame's size: the person engine takes part in the merge but adds no pixels.
      return cv::Mat(f.size(), CV_8U, cv::Scalar(0));
    };
    e.edgetam = [this](const cv::Mat&, const SeedPrompt&, const std::string&) {
      ++edgetamCalls;
      // The size is 1024 x 1024 whatever the frame, so the seed command has to stretch it. On a
      // 320 x 180 frame the block starts at x = 160, y = 90 and is about 31 x 18 pixels, all in
      // the right half.
      cv::Mat m(1024, 1024, CV_8U, cv::Scalar(0));
      m(cv::Rect(512, 512, 100, 100)).setTo(255);
      return m;
    };
    return e;
  }
};

}  // namespace

// The rules in the table: "edgetam" goes straight to that engine. "auto" tries the object
// segmenter and falls back on no result or an exception, keeping the exception's text as a note.
// "apple" has no fallback. Another name falls back when there is no result or no segmenter, but
// lets an exception end the run.
TEST(MaskSeed, EngineChoiceTable) {
  TempDir dir;
  struct Row {
    std::string engine;
    bool available;
    FakeObject::Mode mode;
    std::vector<std::string> sources;  // empty: the run fails with `error`
    std::string failureNote;
    std::string error;
  } rows[] = {
      {"edgetam", true, FakeObject::mask, {"edgetam-prompt"}, "", ""},
      {"edgetam", false, FakeObject::mask, {"edgetam-prompt"}, "", ""},
      {"auto", true, FakeObject::mask, {"apple-vision-object"}, "", ""},
      {"auto", true, FakeObject::none, {"edgetam-prompt"}, "", ""},
      {"auto", true, FakeObject::error, {"edgetam-prompt"}, "asset download failed", ""},
      {"auto", false, FakeObject::mask, {"edgetam-prompt"}, "", ""},
      {"apple", true, FakeObject::mask, {"apple-vision-object"}, "", ""},
      {"apple", true, FakeObject::none, {}, "", "Apple object segmentation needs macOS 27 and a box"},
      {"apple", true, FakeObject::error, {}, "", "asset download failed"},
      {"apple", false, FakeObject::mask, {}, "", "Apple object segmentation needs macOS 27 and a box"},
      {"other", true, FakeObject::mask, {"apple-vision-object"}, "", ""},
      {"other", true, FakeObject::none, {"edgetam-prompt"}, "", ""},
      {"other", true, FakeObject::error, {}, "", "asset download failed"},
      {"other", false, FakeObject::mask, {"edgetam-prompt"}, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.engine + (r.available ? " available " : " unavailable ") +
                 std::to_string(r.mode));
    Fakes f;
    f.object->isAvailable = r.available;
    f.object->mode = r.mode;
    SeedOptions o;
    o.input = fixture("mask-sq.mov");
    o.time = 0.5;
    o.output = dir.file("seed.png");
    o.engine = r.engine;
    // The fake edgetam engine ignores its folder argument, so this path need not exist.
    o.models = "/unused";
    o.prompt.box = PromptBox{0.1, 0.1, 0.2, 0.2};
    // The rows share one output path. Without the removal, a file left by an earlier row would
    // satisfy or break the existence checks.
    fs::remove(o.output);
    try {
      auto result = seedFrame(o, f.engines());
      // Success in a row without sources means the expected error did not come; the assertion then
      // leaves the test.
      ASSERT_FALSE(r.sources.empty()) << "expected " << r.error;
      std::vector<std::string> sources = result["sources"];
      EXPECT_EQ(sources, r.sources);
      if (r.failureNote.empty())
        EXPECT_FALSE(result.contains("appleObjectFailure"));
      else
        EXPECT_EQ(result["appleObjectFailure"], r.failureNote);
      EXPECT_TRUE(fs::exists(o.output));
    } catch (const std::exception& e) {
      EXPECT_TRUE(r.sources.empty()) << e.what();
      EXPECT_EQ(e.what(), r.error);
      // A failed run must leave no mask behind.
      EXPECT_FALSE(fs::exists(o.output));
    }
  }
  // Without a box the object segmenter is never asked.
  Fakes f;
  SeedOptions o;
  o.input = fixture("mask-sq.mov");
  o.output = dir.file("points.png");
  // The object segmenter is available and would return a mask, so zero calls shows that the
  // missing box alone rules it out.
  o.prompt.include = {{0.5, 0.5}};
  auto result = seedFrame(o, f.engines());
  EXPECT_EQ(f.object->calls, 0);
  EXPECT_EQ(result["sources"], tovrin::json::parse(R"(["edgetam-prompt"])"));
}

// Three masks are combined: the earlier seed, a black person mask and the edgetam block. White
// stays white when a later mask is black there, and the cut lies between 127 and 128, so the
// result is exactly the right half. The block falls inside that half and cannot blur the count.
TEST(MaskSeed, MasksAreMergedInOrderAndThresholded) {
  TempDir dir;
  Fakes f;
  SeedOptions o;
  o.input = fixture("mask-sq.mov");
  o.time = 0;
  o.output = dir.file("seed.png");
  o.add = fixture("mask-grey-cols.png");  // 127 left, 128 right
  o.person = true;
  o.prompt.box = PromptBox{0.1, 0.1, 0.2, 0.2};
  o.engine = "auto";
  // With the object segmenter unavailable, "auto" takes the edgetam engine for the box.
  f.object->isAvailable = false;
  auto result = seedFrame(o, f.engines());
  EXPECT_EQ(result["sources"],
            tovrin::json::parse(R"(["previous-seed","apple-person","edgetam-prompt"])"));
  EXPECT_EQ(f.personCalls, 1);
  cv::Mat m = masktest::readGrey(o.output);
  ASSERT_EQ(m.size(), cv::Size(320, 180));
  EXPECT_TRUE(masktest::onlyZeroAnd255(m));
  EXPECT_EQ(cv::countNonZero(m(cv::Rect(0, 0, 160, 180))), 0);
  EXPECT_EQ(cv::countNonZero(m(cv::Rect(160, 0, 160, 180))), 160 * 180);
}

// Runs the real tool as a separate process. googletest builds a new fixture object for each test,
// so each has its own home and output folder, but runs within one test share both.
class MaskSeedTool : public ::testing::Test {
 protected:
  TempDir home, dir;
  tovrin::test::ProcessResult seed(std::vector<std::string> extra, const std::string& input,
                                   double time, const std::string& out,
                                   const std::string& models = modelPath("edgetam")) {
    std::vector<std::string> args{"seed", "--input", input, "--time", fmt(time), "--output", out,
                                  "--models", models};
    // The extra options follow the common ones, so a test lists only what is special to its run.
    args.insert(args.end(), extra.begin(), extra.end());
    return runMask(args, home.path());
  }
};

TEST_F(MaskSeedTool, BoxSeedCoversTheSquare) {
  std::string out = dir.file("seed.jpg");  // a PNG whatever the name
  auto r = seed({"--box", "0.2,0.3,0.22,0.4"}, fixture("mask-sq.mov"), 1.0, out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The check for a single closing newline reads the second character from the end, so shorter
  // output must stop the test first.
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_NE(r.out[r.out.size() - 2], '\n');
  // The text itself is pinned, not just its parsed value: a space on each side of the colon, and
  // slashes in paths written as \/.
  EXPECT_NE(r.out.find("\" : "), std::string::npos);
  EXPECT_NE(r.out.find("\\/"), std::string::npos);
  auto v = tovrin::json::parse(r.out);
  EXPECT_EQ(v, tovrin::json::parse(R"({"path":")" + out + R"(","preview":null,"width":320,
              "height":180,"time":1.0,"sources":["edgetam-prompt"]})"));
  // These eight bytes are the PNG signature, expected here although the name ends in .jpg.
  EXPECT_EQ(tovrin::test::readFile(out).substr(0, 8), "\x89PNG\r\n\x1a\n");
  cv::Mat m = masktest::readGrey(out);
  EXPECT_TRUE(masktest::onlyZeroAnd255(m));
  // At 1.0 s and 30 fps this is frame 30, with the square at x = 80 to 119; the box leaves a
  // margin around it.
  EXPECT_GT(masktest::iou(m, squareAt(30)), 0.95);

  // Between two frames the earlier one is taken (frame 30, not 31), also on an H.264 clip
  // with B-frames.
  for (const char* clip : {"mask-sq.mov", "mask-sq264.mov"}) {
    SCOPED_TRACE(clip);
    // 1.0 + 0.9 / 30 = 1.03 s, shortly before frame 31 at 1.0333 s. Rounding to the nearest frame
    // would pick 31.
    auto between = seed({"--box", "0.2,0.3,0.22,0.4"}, fixture(clip), 1.0 + 0.9 / 30, out);
    ASSERT_EQ(between.status, 0) << between.err;
    cv::Mat b = masktest::readGrey(out);
    EXPECT_GT(masktest::iou(b, squareAt(30)), 0.9);
    // The square moves only 2 pixels per frame, so squares 30 and 31 already overlap by 38 / 42,
    // about 0.905. The 0.9 limit alone could not tell them apart; this comparison does.
    EXPECT_GT(masktest::iou(b, squareAt(30)), masktest::iou(b, squareAt(31)));
  }
}

// The mask lands on the object as displayed, whatever the track's orientation, size or shape.
TEST_F(MaskSeedTool, MaskLandsOnTheObjectInEveryOrientation) {
  struct Clip {
    std::string name, reference;  // reference: a picture of the displayed first frame
  };
  // The rotated clips come with a reference picture, so the expected place does not depend on the
  // tool's own frame reader. The others are compared with the frame as read.
  std::vector<Clip> clips{{"mask-sq.mov", ""},           {"mask-rot90.mov", "mask-rot90-ref.png"},
                          {"mask-rot180.mov", "mask-rot180-ref.png"},
                          {"mask-rot270.mov", "mask-rot270-ref.png"},
                          {"mask-portrait.mov", ""},     {"mask-odd.mov", ""}};
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    cv::Mat shown = c.reference.empty() ? readSeedFrame(fixture(c.name), 0)
                                        : masktest::readBgr(fixture(c.reference));
    cv::Mat red = masktest::redPixels(shown);
    // Too few red pixels would make the centre below meaningless, and the prompt with it.
    ASSERT_GT(cv::countNonZero(red), 100);
    // The centre is a fraction of the displayed picture, the unit that --include takes.
    cv::Point2d p = masktest::centreFraction(red);
    std::string out = dir.file("o.png");
    auto r = seed({"--include", fmt(p.x) + "," + fmt(p.y)}, fixture(c.name), 0, out);
    ASSERT_EQ(r.status, 0) << r.err;
    auto v = tovrin::json::parse(r.out);
    // The reported size is that of the picture as displayed, after any rotation.
    EXPECT_EQ(v["width"], shown.cols);
    EXPECT_EQ(v["height"], shown.rows);
    cv::Mat m = masktest::readGrey(out);
    ASSERT_EQ(m.size(), shown.size());
    EXPECT_GT(masktest::iou(m, red), 0.9);
  }
  // All eight display orientations, mirrored ones included: the red block of the coded
  // picture's top-left corner is shown where the orientation puts it.
  for (int k = 1; k <= 8; ++k) {
    std::string name = "orient-" + std::to_string(k) + ".mp4";
    // A clip that is not among the fixtures is skipped without a failure.
    if (!masktest::fixtureExists(name)) continue;
    SCOPED_TRACE(name);
    // Where the coded top-left corner is shown.
    bool right = k == 2 || k == 3 || k == 6 || k == 7;
    bool bottom = k == 3 || k == 4 || k == 7 || k == 8;
    // Orientations 5 to 8 swap width and height, so the 160 x 90 picture is shown as 90 x 160.
    bool quarter = k >= 5;
    cv::Size size = quarter ? cv::Size(90, 160) : cv::Size(160, 90);
    // A point well inside the expected corner. For k = 6, right is true and bottom is false, which
    // gives 0.9, 0.07 near the top right.
    double x = right ? 0.9 : 0.1, y = bottom ? 0.93 : 0.07;
    std::string out = dir.file("o.png");
    auto r = seed({"--include", fmt(x) + "," + fmt(y)}, fixture(name), 0, out);
    ASSERT_EQ(r.status, 0) << r.err;
    cv::Mat m = masktest::readGrey(out);
    ASSERT_EQ(m.size(), size);
    cv::Mat shown = readSeedFrame(fixture(name), 0);
    cv::Mat red = masktest::redPixels(shown);
    EXPECT_GT(masktest::iou(m, red), 0.8);
    // The red pixels above come from the same frame reader, so a wrong orientation there could
    // still overlap well. The size and the half in which the mask's centre lies are checked
    // against the table instead.
    cv::Point2d c = masktest::centreFraction(m);
    EXPECT_EQ(c.x > 0.5, right);
    EXPECT_EQ(c.y > 0.5, bottom);
  }
}

TEST_F(MaskSeedTool, PersonEngineFindsTheFigure) {
  std::string out = dir.file("person.png");
  auto r = seed({"--person"}, fixture("mask-person.mov"), 0.5, out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tovrin::json::parse(r.out)["sources"], tovrin::json::parse(R"(["apple-person"])"));
  cv::Mat frame = readSeedFrame(fixture("mask-person.mov"), 0.5);
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  // The figure is darker than its background, so the pixels below 100 serve as the expected mask.
  cv::Mat figure = grey < 100;
  cv::Mat m = masktest::readGrey(out);
  // Which person engine is in use depends on whether a model folder is found, and the two are held
  // to different standards.
  if (personModelFolder()) {
    // The networks are trained on photographs: the pose network may not take this drawing for
    // a person (then nothing is segmented), and nothing beside the figure is ever marked.
    EXPECT_LE(cv::countNonZero(m & ~figure), cv::countNonZero(m) / 10);
  } else {
    EXPECT_GT(masktest::iou(m, figure), 0.8);
  }
  // Nobody in the picture: an empty mask, still from the person engine.
  auto none = seed({"--person", "--exclude", "0.5,0.5"}, fixture("mask-sq.mov"), 0.5, out);
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(cv::countNonZero(masktest::readGrey(out)), 0);
}

TEST_F(MaskSeedTool, EarlierSeedAndPreview) {
  std::string out = dir.file("seed.png"), preview = dir.file("preview.png");
  // An earlier seed alone is rewritten, thresholded, at the frame's size.
  auto r = seed({"--add", fixture("mask-grey-cols.png"), "--preview", preview},
                fixture("mask-sq.mov"), 0, out);
  ASSERT_EQ(r.status, 0) << r.err;
  auto v = tovrin::json::parse(r.out);
  // No engine is listed: with --add alone the earlier seed is the only source.
  EXPECT_EQ(v["sources"], tovrin::json::parse(R"(["previous-seed"])"));
  EXPECT_EQ(v["preview"], preview);
  cv::Mat m = masktest::readGrey(out);
  EXPECT_EQ(cv::countNonZero(m), 160 * 180);
  // The preview sheet: frame tile and cut-out tile of 720 x 405, JPEG data.
  EXPECT_EQ(tovrin::test::readFile(preview).substr(0, 3), "\xFF\xD8\xFF");
  auto sheet = tovrin::image::readImage(preview);
  // Two tiles of 720 take 1440 of the width, which leaves 18; the height leaves 417 - 405 = 12.
  // That fits 6 pixels around the tiles and between them.
  EXPECT_EQ(sheet.width, 1458);
  EXPECT_EQ(sheet.height, 417);

  // Refining in place: --add and --output the same file.
  auto again = seed({"--add", out, "--include", "0.125,0.5"}, fixture("mask-sq.mov"), 0, out);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(tovrin::json::parse(again.out)["sources"],
            tovrin::json::parse(R"(["previous-seed","edgetam-prompt"])"));
  cv::Mat both = masktest::readGrey(out);
  // `m` still holds the mask from before the refinement, so this counts only newly added pixels.
  // The square of frame 0 lies wholly in the left half, which was black, so all 40 * 40 = 1600 of
  // its pixels must be new.
  EXPECT_EQ(cv::countNonZero(both & ~m), cv::countNonZero(squareAt(0)(cv::Rect(0, 0, 160, 180))));

  // A preview that cannot be written fails the run, and the mask stays.
  fs::remove(out);
  // The preview path is an existing folder, so writing the sheet has to fail.
  auto bad = seed({"--box", "0.05,0.35,0.15,0.3", "--preview", dir.path().string()},
                  fixture("mask-sq.mov"), 0, out);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "cannot write the preview sheet\n");
  // The file was removed just before the run, so its presence shows that the mask is written
  // before the preview is attempted.
  EXPECT_TRUE(fs::exists(out));
}

// These combinations are refused with status 1, nothing on standard output and one message on
// standard error. An exclude point alone gives nothing to segment, and an --add file that does not
// exist counts as no earlier seed, so both end in the same message as no prompt at all.
TEST_F(MaskSeedTool, PromptErrors) {
  std::string out = dir.file("seed.png");
  struct Row {
    std::vector<std::string> extra;
    std::string err;
  } rows[] = {
      {{"--engine", "apple", "--include", "0.5,0.5"},
       "Apple object segmentation needs macOS 27 and a box\n"},
      {{"--person", "--box", "0.1,0.1,0.2,0.2", "--engine", "edgetam"},
       "--person uses Apple's person segmenter; with --engine edgetam, prompt the person with "
       "a box or points\n"},
      {{"--exclude", "0.5,0.5"}, "seed needs --person, --box/--include, or --add\n"},
      {{"--add", dir.file("missing.png")}, "seed needs --person, --box/--include, or --add\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.err);
    auto res = seed(r.extra, fixture("mask-sq.mov"), 0.5, out);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, r.err);
    // The rows share the output path, so this also shows that no earlier row left a file there.
    EXPECT_FALSE(fs::exists(out));
  }
}

// Failures must neither leave a partial output nor damage what was there: an existing folder, the
// input clip, or a mask that the preview would overwrite. The folder is counted at the end to
// catch leftovers.
TEST_F(MaskSeedTool, BadInputLosesNothing) {
  std::string out = dir.file("seed.png");
  const std::vector<std::string> box{"--box", "0.2,0.3,0.22,0.4"};
  struct Row {
    std::string name, input;
    double time;
    std::string models, err;  // err: exact, or a prefix when it ends in "*"
  } rows[] = {
      {"no video track", fixture("mask-audio.mov"), 0, modelPath("edgetam"),
       "input has no video track\n"},
      {"past the end", fixture("mask-sq.mov"), 3.5, modelPath("edgetam"),
       "cannot read the frame at 3.5 s: the video is 3 s long\n"},
      {"before the start", fixture("mask-sq.mov"), -1, modelPath("edgetam"),
       "cannot read the frame at -1 s: the video is 3 s long\n"},
      {"missing input", dir.file("none.mov"), 0, modelPath("edgetam"), "*"},
      {"missing models", fixture("mask-sq.mov"), 0, "/nonexistent/models",
       "mask model image_encoder is missing from /nonexistent/models\n"},
      {"incomplete models", fixture("mask-sq.mov"), 0, modelPath("edgetam-noprompt"),
       "mask model prompt_frame is missing from " + modelPath("edgetam-noprompt") + "\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto res = seed(box, r.input, r.time, out, r.models);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    if (r.err.back() == '*') {
      EXPECT_FALSE(res.err.empty());
      // The first newline must also be the last character, so the message is exactly one line even
      // where its wording is left open.
      EXPECT_EQ(res.err.find('\n'), res.err.size() - 1) << res.err;
    } else {
      EXPECT_EQ(res.err, r.err);
    }
    EXPECT_FALSE(fs::exists(out));
  }

  // An output that is a folder, or the input itself: both survive.
  fs::create_directory(dir.file("folder"));
  // A file inside the folder shows that the folder was not emptied or replaced on the way to the
  // error.
  tovrin::test::writeFile(dir.file("folder/keep"), "x");
  auto folder = seed(box, fixture("mask-sq.mov"), 0, dir.file("folder"));
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "cannot write seed mask\n");
  EXPECT_TRUE(fs::is_directory(dir.file("folder")));
  EXPECT_EQ(tovrin::test::readFile(dir.file("folder/keep")), "x");
  EXPECT_EQ(fs::directory_iterator(dir.path()) != fs::directory_iterator(), true);

  std::string copy = dir.file("clip.mov");
  // The run names its input as its output, so it works on a copy and the shared fixture is not put
  // at risk.
  fs::copy_file(fixture("mask-sq.mov"), copy);
  std::string before = tovrin::test::readFile(copy);
  auto same = seed(box, copy, 0, copy);
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "cannot write seed mask: the output is the input video\n");
  // The whole content is compared, so a clip that was cut short or rewritten would show.
  EXPECT_EQ(tovrin::test::readFile(copy), before);
  // The same path for the mask and its preview is refused. The count below also shows that no mask
  // was left there by this run.
  auto previewOverMask = seed({"--box", "0.2,0.3,0.22,0.4", "--preview", out},
                              fixture("mask-sq.mov"), 0, out);
  EXPECT_EQ(previewOverMask.status, 1);
  EXPECT_EQ(previewOverMask.err, "cannot write the preview sheet: it is the seed mask\n");
  // Only the folder and the clip copy are left.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // A seed.png or a temporary file from any of the runs above would raise the count.
  EXPECT_EQ(entries, 2);

  // A box outside the frame is not an error of the command line; the run ends cleanly.
  auto outside = seed({"--box", "2,2,0.5,0.5"}, fixture("mask-sq.mov"), 0, out);
  EXPECT_EQ(outside.status, 0) << outside.err;
  EXPECT_TRUE(masktest::onlyZeroAnd255(masktest::readGrey(out)));
}
