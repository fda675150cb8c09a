// The person seed on real footage, as the caller runs it (`seed --person`), with the networks
// set-up installed beside the built tool: a close-up at every size and shape of frame, and a
// wide shot of walkers. Every mask is drawn over its frame into the build folder
// ("person-overlays/"), to be looked at.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>

#include "harness.h"
#include "image/image.h"
#include "json/json.h"
#include "maskTestSupport.h"
#include "personEngine.h"
#include "seed.h"
#include "vision/person.h"

using tovrin::mask::kResourceBundleName;
using tovrin::mask::readSeedFrame;
using tovrin::test::fixture;
using tovrin::test::ProcessResult;
namespace fs = std::filesystem;

namespace {

// The networks set-up installed beside the built tool: segmentation and detector.
std::optional<fs::path> installedNetworks() {
  fs::path bundle = fs::path(tovrin::test::toolPath("tovrin-mask-helper")).parent_path() / kResourceBundleName;
  for (const fs::path& dir : {bundle, bundle / "Resources"})
    if (fs::exists(dir / tovrin::vision::kSquareNetwork) && fs::exists(dir / tovrin::vision::kLandscapeNetwork) &&
        fs::exists(dir / tovrin::vision::kPoseNetwork))
      return dir;
  return std::nullopt;
}

#define REQUIRE_NETWORKS()                                                                        \
  if (!installedNetworks())                                                                        \
  GTEST_SKIP() << "the person networks are not installed beside the tool (scripts/setup fetches " \
                  "them with npm)"

fs::path overlayDir() {
  fs::path dir = fs::path(TOVRIN_FIXTURE_DIR).parent_path() / "person-overlays";
  fs::create_directories(dir);
  return dir;
}

// The mask over its frame: the person tinted red with a yellow outline, optional boxes in green.
void writeOverlay(const cv::Mat& frameBgr, const cv::Mat& mask, const std::string& name,
                  const std::vector<cv::Rect>& boxes = {}) {
  cv::Mat out = frameBgr.clone();
  cv::Mat red(out.size(), CV_8UC3, cv::Scalar(0, 0, 255));
  cv::Mat tinted;
  cv::addWeighted(out, 0.5, red, 0.5, 0, tinted);
  tinted.copyTo(out, mask);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  const int thick = std::max(1, out.cols / 640);
  cv::drawContours(out, contours, -1, cv::Scalar(0, 255, 255), thick);
  for (const auto& b : boxes) cv::rectangle(out, b, cv::Scalar(0, 200, 0), thick);
  if (out.cols > 1280) cv::resize(out, out, {1280, out.rows * 1280 / out.cols}, 0, 0, cv::INTER_AREA);
  tovrin::image::Image img = tovrin::image::Image::allocate(out.cols, out.rows);
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) {
      const cv::Vec3b p = out.at<cv::Vec3b>(y, x);
      uint8_t* q = img.row(y) + x * 4;
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = 255;
    }
  tovrin::image::writePng(img, (overlayDir() / name).string());
}

class Runner {
 public:
  Runner() = default;
  // `seed --person` on `clip` at `time`; the mask read back (0 or 255).
  cv::Mat seed(const std::string& clip, double time, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"seed", "--input", clip, "--time", std::to_string(time), "--output",
                                  out(), "--models", dir_.file("no-models"), "--person"};
    args.insert(args.end(), extra.begin(), extra.end());
    last_ = masktest::runMask(args, dir_.path().string(), 240);
    EXPECT_EQ(last_.status, 0) << last_.err;
    if (last_.status != 0) return {};
    return masktest::readGrey(out());
  }
  std::string out() const { return dir_.file("seed.png"); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const ProcessResult& last() const { return last_; }

 private:
  tovrin::test::TempDir dir_;
  ProcessResult last_;
};

// Makes a short clip of a still picture with ffmpeg (the filter graph places it).
// `crf`: compressed at that quality with x264's own preset, as footage is, rather than nearly
// losslessly.
std::string makeClip(const Runner& r, const std::string& picture, const std::string& filter, const std::string& name,
                     const char* crf = nullptr) {
  std::string path = r.file(name);
  auto p = tovrin::test::runProcess("/usr/bin/ffmpeg",
                                    {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-loop", "1",
                                     "-framerate", "25", "-t", "0.2", "-i", picture, "-vf", filter + ",format=yuv420p",
                                     "-c:v", "libx264", "-preset", crf ? "medium" : "ultrafast", "-crf",
                                     crf ? crf : "8", path},
                                    {}, 120);
  EXPECT_EQ(p.status, 0) << p.err;
  return path;
}

// The longest straight stretch of the mask's edge along a row: a run of pixels with the mask on
// at one side of a line between two rows and off at the other (the frame's edges not counted).
int longestRowEdge(const cv::Mat& m) {
  int best = 0;
  for (int y = 0; y + 1 < m.rows; ++y) {
    int run = 0;
    for (int x = 0; x < m.cols; ++x) {
      const bool a = m.at<uint8_t>(y, x) != 0, b = m.at<uint8_t>(y + 1, x) != 0;
      const bool sameAsBefore = x > 0 && (m.at<uint8_t>(y, x - 1) != 0) == a && (m.at<uint8_t>(y + 1, x - 1) != 0) == b;
      run = a != b ? (sameAsBefore ? run + 1 : 1) : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

// The same along rows and columns: a crop's border shows as a long straight stretch.
int longestStraightEdge(const cv::Mat& m) {
  cv::Mat t = m.t();
  return std::max(longestRowEdge(m), longestRowEdge(t));
}

}  // namespace

namespace {

// The close-up: the astronaut's photograph at five sizes and two shapes of frame.
struct CloseUpSize {
  const char* name;
  std::string filter;
  cv::Rect picture;  // where the photograph lies in the frame
};
const CloseUpSize kCloseUps[] = {
    {"256", "scale=256:256:flags=area", {0, 0, 256, 256}},
    {"384", "scale=384:384:flags=area", {0, 0, 384, 384}},
    {"512", "scale=512:512", {0, 0, 512, 512}},
    {"1080p", "scale=1080:1080,pad=1920:1080:420:0", {420, 0, 1080, 1080}},
    {"4k", "scale=2160:2160,pad=3840:2160:840:0", {840, 0, 2160, 2160}},
};

// The close-up at one size through the tool's engine in this process (the tool thresholds its
// mask at one half, as here), checked and drawn; its silhouette scaled to 256 x 256.
cv::Mat closeUpSilhouette(const CloseUpSize& s, Runner& r, tovrin::vision::PersonSegmenter& segmenter,
                          bool throughTheTool = false) {
  SCOPED_TRACE(s.name);
  std::string clip = makeClip(r, fixture("person-astronaut.png"), s.filter, std::string("astronaut-") + s.name + ".mp4");
  cv::Mat frame = readSeedFrame(clip, 0);
  cv::Mat m = segmenter.segment(frame) >= 128;
  EXPECT_EQ(m.size(), frame.size());
  writeOverlay(frame, m, std::string("astronaut-") + s.name + ".png");
  // The person fills much of the photograph, and nothing beside it is the person.
  cv::Mat inPicture = m(s.picture);
  const double cover = static_cast<double>(cv::countNonZero(inPicture)) / s.picture.area();
  EXPECT_GT(cover, 0.35);
  EXPECT_EQ(cv::countNonZero(m) - cv::countNonZero(inPicture), 0);
  // No straight cut across the person: nothing longer than 1/8 of the photograph.
  EXPECT_LT(longestStraightEdge(inPicture), s.picture.width / 8);
  if (throughTheTool) {
    // The tool gives this very mask, and a second pass the same again.
    EXPECT_EQ(masktest::iou(r.seed(clip, 0), m), 1.0);
    EXPECT_EQ(cv::countNonZero(m != (segmenter.segment(frame) >= 128)), 0);
  }
  cv::Mat small;
  cv::resize(inPicture, small, {256, 256}, 0, 0, cv::INTER_AREA);
  return small >= 128;
}

// The close-up at kCloseUps[index] gives the 256 x 256 clip's silhouette within an IoU of 0.95:
// any two sizes then agree within 0.9 (one minus the IoU is a distance).
void checkCloseUpSize(size_t index) {
  Runner r;
  tovrin::vision::PersonSegmenter segmenter(installedNetworks()->string());
  cv::Mat reference = closeUpSilhouette(kCloseUps[0], r, segmenter);
  cv::Mat other = closeUpSilhouette(kCloseUps[index], r, segmenter);
  EXPECT_GE(masktest::iou(reference, other), 0.95) << kCloseUps[index].name;
}

}  // namespace

// The same close-up at five sizes and two shapes of frame gives the same silhouette, and no
// mask edge is a straight line inside the frame. One test per size, each against the smallest.
TEST(PersonSeedFootage, CloseUpSmallestIsTheToolsMask) {
  REQUIRE_NETWORKS();
  Runner r;
  tovrin::vision::PersonSegmenter segmenter(installedNetworks()->string());
  closeUpSilhouette(kCloseUps[0], r, segmenter, true);
}
TEST(PersonSeedFootage, CloseUpSameSilhouetteAt384) {
  REQUIRE_NETWORKS();
  checkCloseUpSize(1);
}
TEST(PersonSeedFootage, CloseUpSameSilhouetteAt512) {
  REQUIRE_NETWORKS();
  checkCloseUpSize(2);
}
TEST(PersonSeedFootage, CloseUpSameSilhouetteAt1080pPillarBoxed) {
  REQUIRE_NETWORKS();
  checkCloseUpSize(3);
}
TEST(PersonSeedFootage, CloseUpSameSilhouetteAt4kPillarBoxed) {
  REQUIRE_NETWORKS();
  checkCloseUpSize(4);
}

// A box around the face alone names the person: the crop around it grows until the person's
// mask no longer meets its edges, so the mask reaches far past the box and no edge of it is a
// straight crop border. (The segmenter itself: with the tool, a box also asks the object engine.)
TEST(PersonSeedFootage, CropGrowsPastTheBoxUntilThePersonIsWhole) {
  REQUIRE_NETWORKS();
  Runner r;
  std::string clip = makeClip(r, fixture("person-astronaut.png"), "scale=1080:1080,pad=1920:1080:420:0", "a.mp4");
  cv::Mat frame = readSeedFrame(clip, 0);
  tovrin::vision::PersonSegmenter segmenter(installedNetworks()->string());
  // The face: about (190..300, 40..190) in the 512 x 512 photograph.
  const double k = 1080 / 512.0;
  const cv::Rect face(420 + static_cast<int>(190 * k), static_cast<int>(40 * k), static_cast<int>(110 * k),
                      static_cast<int>(150 * k));
  cv::Mat m = segmenter.segment(frame, std::vector<cv::Rect>{face}) >= 128;
  writeOverlay(frame, m, "astronaut-face-box.png", {face});
  const cv::Rect picture(420, 0, 1080, 1080);
  // The shoulders and the chest, far below the face box, are the person's; the bars are not.
  EXPECT_GT(cv::countNonZero(m(cv::Rect(420 + 300, 700, 300, 200))), 0.9 * 300 * 200);
  EXPECT_EQ(cv::countNonZero(m) - cv::countNonZero(m(picture)), 0);
  EXPECT_LT(longestStraightEdge(m(picture)), 1080 / 8);
}

namespace {

// A walker of the wide shot: their box (picture pixels), drawn by hand on the frames.
struct Walker {
  cv::Rect box;
  // Mostly behind the sign: not required (only slivers of them show), but no region may join
  // them to the sign.
  bool hidden = false;
};

struct WideFrame {
  double time;
  std::vector<Walker> people;
};

// Things that are not people: the lamp post's pole, the sign on it, the tripod.
const cv::Rect kPole(424, 40, 13, 350), kSign(413, 203, 33, 41), kTripod(460, 350, 64, 128);

// The walkers on the frames of the wide shot the tests look at.
const std::vector<WideFrame>& wideFrames() {
  static const std::vector<WideFrame> frames = {
      {2, {{{365, 193, 36, 84}}, {{440, 232, 43, 87}}, {{686, 271, 39, 108}}, {{726, 270, 31, 97}},
           {{410, 175, 24, 78}, true}}},
      {10, {{{348, 198, 36, 77}}, {{375, 178, 36, 79}}, {{493, 148, 28, 72}}, {{514, 152, 28, 69}},
            {{590, 153, 28, 82}}, {{428, 178, 25, 80}, true}, {{221, 58, 17, 39}}}},
      {25, {{{38, 175, 25, 71}}, {{193, 152, 30, 74}}, {{372, 230, 49, 97}}, {{545, 189, 34, 77}},
            {{598, 254, 45, 101}}, {{633, 121, 26, 66}}, {{657, 125, 24, 62}}}},
      {40, {{{273, 200, 30, 87}}, {{589, 140, 29, 65}}, {{687, 300, 59, 112}}}},
      {60, {{{189, 144, 27, 71}}, {{568, 199, 30, 89}}, {{669, 208, 36, 89}}, {{454, 302, 53, 117}},
            {{641, 305, 31, 108}}, {{284, 432, 48, 144}}}},
  };
  return frames;
}

// The wide shot at one time: every walker at least 60 px tall is covered, each by a region of
// their own; no region lies on the sign, the lamp post, the tripod or the ground between people.
void checkWideFrame(double time) {
  Runner r;
  const std::string clip = fixture("person-vtest.avi");
  for (const auto& f : wideFrames()) {
    if (f.time != time) continue;
    SCOPED_TRACE("t = " + std::to_string(f.time));
    cv::Mat m = r.seed(clip, f.time);
    ASSERT_FALSE(m.empty());
    cv::Mat frame = readSeedFrame(clip, f.time);
    std::vector<cv::Rect> boxes;
    for (const auto& p : f.people) boxes.push_back(p.box);
    writeOverlay(frame, m, "vtest-" + std::to_string(static_cast<int>(f.time)) + "s.png", boxes);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(m, labels, stats, centroids, 8, CV_32S);
    // Each walker: covered, and by regions that reach no other walker.
    for (const auto& p : f.people) {
      if (p.hidden) continue;
      SCOPED_TRACE("walker at " + std::to_string(p.box.x) + "," + std::to_string(p.box.y));
      const double cover = static_cast<double>(cv::countNonZero(m(p.box))) / p.box.area();
      EXPECT_GT(cover, 0.3);
      std::set<int> regions;
      for (int y = p.box.y; y < p.box.br().y; ++y)
        for (int x = p.box.x; x < p.box.br().x; ++x)
          if (int l = labels.at<int>(y, x)) regions.insert(l);
      EXPECT_GE(regions.size(), 1u);
    }
    // Every region lies on walkers: at most a fifth of it outside their boxes (grown by a
    // quarter, for arms and feet), and none of it on the pole, the sign or the tripod beyond
    // what a walker in front of them hides.
    cv::Mat people = cv::Mat::zeros(m.size(), CV_8U);
    for (const auto& p : f.people) {
      if (p.hidden) continue;
      const int gx = p.box.width / 4, gy = p.box.height / 8;
      people(cv::Rect(p.box.x - gx, p.box.y - gy, p.box.width + 2 * gx, p.box.height + 2 * gy) &
             cv::Rect(0, 0, m.cols, m.rows)) = 255;
    }
    for (int l = 1; l < n; ++l) {
      cv::Mat region = labels == l;
      const int area = stats.at<int>(l, cv::CC_STAT_AREA);
      const int outside = cv::countNonZero(region & ~people);
      EXPECT_LE(outside, area / 5) << "region " << l << " at " << stats.at<int>(l, cv::CC_STAT_LEFT) << ","
                                   << stats.at<int>(l, cv::CC_STAT_TOP) << " (" << area << " px)";
    }
    for (const auto& [name, thing] : {std::pair{"pole", kPole}, std::pair{"sign", kSign}, std::pair{"tripod", kTripod}}) {
      const int covered = cv::countNonZero(m(thing) & ~people(thing));
      EXPECT_LE(covered, thing.area() / 20) << name;
    }
    // A region spanning two walkers that do not touch is a blob across the ground between them.
    for (size_t i = 0; i < f.people.size(); ++i)
      for (size_t j = i + 1; j < f.people.size(); ++j) {
        const cv::Rect a = f.people[i].box, b = f.people[j].box;
        if ((a & b).area() > 0 || std::abs(a.x - b.x) < (a.width + b.width) / 2 + 8) continue;
        std::set<int> in_a, in_b;
        for (int y = a.y; y < a.br().y; ++y)
          for (int x = a.x; x < a.br().x; ++x)
            if (int l = labels.at<int>(y, x)) in_a.insert(l);
        for (int y = b.y; y < b.br().y; ++y)
          for (int x = b.x; x < b.br().x; ++x)
            if (int l = labels.at<int>(y, x)) in_b.insert(l);
        for (int l : in_a) EXPECT_EQ(in_b.count(l), 0u) << "one region on walkers " << i << " and " << j;
      }
  }
}

}  // namespace

// One test per time, so that each stays short on a busy machine.
TEST(PersonSeedFootage, WideShotAt2s) {
  REQUIRE_NETWORKS();
  checkWideFrame(2);
}
TEST(PersonSeedFootage, WideShotAt10s) {
  REQUIRE_NETWORKS();
  checkWideFrame(10);
}
TEST(PersonSeedFootage, WideShotAt25s) {
  REQUIRE_NETWORKS();
  checkWideFrame(25);
}
TEST(PersonSeedFootage, WideShotAt40s) {
  REQUIRE_NETWORKS();
  checkWideFrame(40);
}
TEST(PersonSeedFootage, WideShotAt60s) {
  REQUIRE_NETWORKS();
  checkWideFrame(60);
}

namespace {

// The share of `r` in the mask.
double cover(const cv::Mat& m, const cv::Rect& r) {
  const cv::Rect in = r & cv::Rect(0, 0, m.cols, m.rows);
  return in.area() == 0 ? 0.0 : static_cast<double>(cv::countNonZero(m(in))) / in.area();
}

// Even sides for H.264 (the picture padded by a pixel where it is odd).
const char* kEven = "pad=ceil(iw/2)*2:ceil(ih/2)*2";

}  // namespace

// Pictures without anyone in them give an empty mask through the tool, after H.264 as footage
// would be: an animal's face, an object close up, a landscape, an empty street, things indoors.
TEST(PersonSeedFootage, NobodyInThePictureGivesAnEmptyMask) {
  REQUIRE_NETWORKS();
  Runner r;
  for (const char* name : {"nobody-cat.png", "nobody-coffee.png", "nobody-landscape.jpg", "nobody-street.jpg",
                           "nobody-room.png"}) {
    SCOPED_TRACE(name);
    const std::string clip = makeClip(r, fixture(name), kEven, std::string(name) + ".mp4");
    cv::Mat m = r.seed(clip, 0);
    ASSERT_FALSE(m.empty());
    writeOverlay(readSeedFrame(clip, 0), m, std::string(name) + ".png");
    EXPECT_LE(cv::countNonZero(m), m.total() / 100);
    EXPECT_NE(r.last().out.find("apple-person"), std::string::npos) << r.last().out;
  }
}

// Two people side by side, one facing the camera, one turned away at the frame's edge: each is
// found in the whole picture as well as in their own half alone, at several sizes and flipped,
// and the same picture gives the same mask byte for byte. One test a size, so each stays short
// where the networks run slowly (sanitizer builds).
struct TwoPeopleCase {
  const char* name;
  const char* filter;
  bool flipped;
};
void PrintTo(const TwoPeopleCase& c, std::ostream* os) { *os << c.name; }

class TwoPeopleSideBySide : public ::testing::TestWithParam<TwoPeopleCase> {};

TEST_P(TwoPeopleSideBySide, EachIsFoundAsWhenAlone) {
  REQUIRE_NETWORKS();
  const TwoPeopleCase& c = GetParam();
  Runner r;
  tovrin::vision::PersonSegmenter segmenter(installedNetworks()->string());
  // The two halves of the 640 x 480 picture.
  const cv::Rect left(0, 0, 320, 480), right(320, 0, 320, 480);
  cv::Mat whole = readSeedFrame(makeClip(r, fixture("person-two.png"), "null", "two.mp4"), 0);
  cv::Mat alone[2];
  for (int half = 0; half < 2; ++half) {
    cv::Mat part = whole(half == 0 ? left : right).clone();
    alone[half] = segmenter.segment(part) >= 128;
    writeOverlay(part, alone[half], std::string("two-") + (half == 0 ? "left" : "right") + "-alone.png");
    EXPECT_GT(cover(alone[half], cv::Rect(0, 0, 320, 480)), 0.12) << "half " << half << " alone";
  }
  const std::string clip = makeClip(r, fixture("person-two.png"), c.filter, std::string("two-") + c.name + ".mp4");
  cv::Mat m = r.seed(clip, 0);
  ASSERT_FALSE(m.empty());
  writeOverlay(readSeedFrame(clip, 0), m, std::string("two-") + c.name + ".png");
  // Back to the 640 x 480 picture's place and orientation.
  cv::Mat back = m;
  if (std::string(c.name) == "padded1080p") back = m(cv::Rect(640, 300, 640, 480));
  if (c.flipped) cv::flip(m, back, 1);
  cv::resize(back, back, {640, 480}, 0, 0, cv::INTER_NEAREST);
  for (int half = 0; half < 2; ++half) {
    const cv::Rect h = half == 0 ? left : right;
    const double got = cover(back, h), want = cover(alone[half], cv::Rect(0, 0, 320, 480));
    EXPECT_GT(got, 0.7 * want) << "half " << half << ": " << got << " of the half, alone " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TwoPeopleSideBySide,
                         ::testing::Values(TwoPeopleCase{"at640", "null", false},
                                           TwoPeopleCase{"at320", "scale=320:240:flags=area", false},
                                           TwoPeopleCase{"at1280", "scale=1280:960", false},
                                           TwoPeopleCase{"flipped", "hflip", true},
                                           TwoPeopleCase{"padded1080p", "pad=1920:1080:640:300", false}),
                         [](const ::testing::TestParamInfo<TwoPeopleCase>& info) { return std::string(info.param.name); });

// The same picture of two people, the same mask.
TEST(PersonSeedFootage, TwoPeopleGiveTheSameMaskEveryTime) {
  REQUIRE_NETWORKS();
  Runner r;
  const std::string clip = makeClip(r, fixture("person-two.png"), "null", "two-again.mp4");
  cv::Mat first = r.seed(clip, 0);
  ASSERT_FALSE(first.empty());
  cv::Mat again = r.seed(clip, 0);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(cv::countNonZero(again != first), 0);
}

// The walkers of the frame at 25 s in a frame of `columns` x `rows` copies of it: each copy of
// each walker is found as in the frame alone.
void expectWalkersFoundInCopies(int columns, int rows, const std::string& overlay) {
  Runner r;
  const std::string clip = fixture("person-vtest.avi");
  const WideFrame* frame = nullptr;
  for (const auto& f : wideFrames())
    if (f.time == 25) frame = &f;
  ASSERT_NE(frame, nullptr);
  cv::Mat single = r.seed(clip, 25);
  ASSERT_FALSE(single.empty());
  std::string copies = r.file("copies.mp4");
  const std::string grid = "loop=loop=" + std::to_string(columns * rows - 1) + ":size=1:start=0,tile=" +
                           std::to_string(columns) + "x" + std::to_string(rows) + ",format=yuv420p";
  auto p = tovrin::test::runProcess(
      "/usr/bin/ffmpeg",
      {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-ss", "25", "-i", clip, "-frames:v", "1", "-vf", grid,
       "-c:v", "libx264", "-preset", "ultrafast", "-crf", "8", copies},
      {}, 120);
  ASSERT_EQ(p.status, 0) << p.err;
  cv::Mat all = r.seed(copies, 0);
  ASSERT_EQ(all.size(), cv::Size(768 * columns, 576 * rows));
  writeOverlay(readSeedFrame(copies, 0), all, overlay);
  int alone = 0, inCopies = 0;
  for (const auto& w : frame->people) {
    if (w.hidden) continue;
    alone += cover(single, w.box) > 0.3;
    for (int row = 0; row < rows; ++row)
      for (int column = 0; column < columns; ++column) {
        const cv::Point at(768 * column, 576 * row);
        const double c = cover(all, w.box + at);
        inCopies += c > 0.3;
        EXPECT_GT(c, 0.3) << "walker at " << w.box << " in the copy at " << at;
      }
  }
  EXPECT_EQ(inCopies, columns * rows * alone);
}

// Pixels, not proportions: the wide shot's frame alone and the same frame four times over in a
// frame twice as wide and tall (the same walkers at the same size in pixels) cover the same
// walkers.
TEST(PersonSeedFootage, WalkersAreFoundAlikeInALargerFrameAtTheSamePixelSize) {
  REQUIRE_NETWORKS();
  expectWalkersFoundInCopies(2, 2, "vtest-25s-tiled.png");
}

// 3840 x 1728: the finest scale sees the picture in overlapping tiles, and walkers on the tiles'
// seams are found once and whole.
TEST(PersonSeedFootage, WalkersAreFoundAlikeInA4kWideFrameSeenInTiles) {
  REQUIRE_NETWORKS();
  expectWalkersFoundInCopies(5, 3, "vtest-25s-5x3.png");
}

// A footballer in a wide stance: the extended leg down to the boot and the arms are inside the
// mask; the ball on the ground and the grass are not.
TEST(PersonSeedFootage, WideStanceKeepsLimbsAndLeavesTheBallOnTheGround) {
  REQUIRE_NETWORKS();
  Runner r;
  const std::string clip = makeClip(r, fixture("person-stance.jpg"), "null", "stance.mp4");
  cv::Mat m = r.seed(clip, 0);
  ASSERT_FALSE(m.empty());
  writeOverlay(readSeedFrame(clip, 0), m, "stance.png");
  // Places in the 548 x 342 picture.
  const struct {
    const char* what;
    cv::Rect where;
    bool person;
  } places[] = {
      {"torso", {220, 120, 50, 60}, true},
      {"extended leg's boot", {425, 262, 20, 14}, true},
      {"standing foot", {260, 312, 25, 12}, true},
      {"raised arm's wrist", {86, 90, 14, 12}, true},
      {"ball on the ground", {350, 292, 30, 30}, false},
      {"grass in front", {20, 300, 120, 35}, false},
  };
  for (const auto& p : places) {
    const double c = cover(m, p.where);
    if (p.person)
      EXPECT_GT(c, 0.5) << p.what;
    else
      EXPECT_LT(c, 0.1) << p.what;
  }
}

namespace {

// A real photograph from a Debian package (fixtures/photos/), as footage would show it: the
// people in it, boxes drawn by hand on the picture, each covered over at least `cover` of their
// box; things that are not people, each covered over at most 5 % of theirs; with no people
// listed, at most 1 % of the frame is marked. `outline`: the picture's published person outline
// (Pascal VOC class colours), which the mask matches within an IoU of `iou`. `crf`: the clip's
// quality, where it is compressed as footage is.
struct Photo {
  const char* name;
  std::vector<cv::Rect> people;
  double cover = 0.4;
  std::vector<cv::Rect> things = {};
  const char* outline = nullptr;
  double iou = 0;
  const char* crf = nullptr;
};
void PrintTo(const Photo& p, std::ostream* os) { *os << p.name; }

const Photo kPhotos[] = {
    // Seen from behind, side-on, cut by the frame's edge, in grey.
    {"kite-beach.jpg", {{114, 611, 52, 152}, {215, 698, 55, 157}, {79, 508, 24, 57}, {40, 510, 15, 50},
                        {178, 540, 14, 33}}},
    {"walker.jpg", {{190, 100, 85, 275}}, 0.4, {{65, 263, 135, 82}, {405, 140, 195, 205}}},
    // A climber from behind, seen from below, his backpack and white shirt against a white sky
    // and railing (his upper body above the railing; the detector is surest of his head and
    // shoulders alone): found only in part.
    {"backpack-stairs.png", {{400, 240, 112, 130}}, 0.3},
    // The man turned away at the left edge, in a printed shirt: the selfie networks mark little
    // more than his arm, the outline network the rest of him.
    {"street-sign.jpg", {{673, 362, 127, 238}, {0, 315, 105, 285}}, 0.6},
    {"cameraman.png", {{0, 65, 330, 447}}},
    {"basketball2.png", {{35, 80, 160, 400}, {430, 20, 210, 460}}},
    // Seated, crouching, bent over, sitting on the ground.
    {"pool.jpg", {{110, 105, 420, 425}, {510, 100, 105, 340}}, 0.3},
    {"dinner.jpg", {{0, 165, 110, 210}, {50, 115, 95, 230}, {95, 120, 80, 145}, {305, 110, 90, 160},
                    {375, 150, 85, 225}, {435, 145, 65, 230}}, 0.5},
    {"family.jpg", {{55, 180, 110, 195}, {120, 200, 125, 175}, {225, 215, 165, 160}, {140, 103, 55, 150},
                    {180, 80, 90, 180}, {255, 68, 125, 230}, {380, 70, 120, 305}}, 0.5},
    {"crouching.jpg", {{195, 115, 115, 215}, {370, 85, 130, 250}}, 0.4, {}, "crouching-outline.png", 0.88},
    {"beach-sitting.jpg", {{0, 105, 290, 480}, {55, 100, 30, 80}}},
    {"ballerina.jpg", {{0, 70, 510, 425}}, 0.35},
    // Dim rooms, hidden in part, groups.
    {"sofa.jpg", {{95, 110, 145, 220}, {180, 110, 100, 170}, {255, 115, 115, 175}}, 0.35, {}, "sofa-outline.png",
     0.77},
    {"bar-couple.jpg", {{20, 170, 340, 430}, {100, 90, 550, 510}, {470, 10, 180, 420}, {0, 120, 100, 380},
                        {100, 190, 60, 110}, {150, 195, 60, 80}}, 0.5},
    {"hug.jpg", {{125, 60, 185, 330}, {60, 180, 245, 300}}, 0.5},
    // Students in a row at the bottom of a dark lecture hall, blurred, cut by the frame: in
    // footage compressed as usual the detector is sure of one or two of them only, and the selfie
    // networks find nothing of some. Each is found, if only in part.
    {"lecture-hall.jpg", {{215, 375, 35, 105}, {173, 400, 44, 80}, {260, 403, 37, 77}}, 0.2, {}, nullptr, 0, "12"},
    {"bar-seven.jpg", {{15, 120, 190, 214}, {125, 60, 60, 80}, {165, 95, 90, 180}, {205, 50, 60, 70},
                       {235, 105, 105, 160}, {315, 105, 55, 130}, {350, 115, 130, 170}}, 0.5},
    {"cold-water.jpg", {{275, 165, 375, 368}, {135, 240, 155, 293}, {110, 220, 80, 305}, {210, 220, 65, 110},
                        {15, 250, 35, 85}, {115, 270, 20, 50}}, 0.3},
    // Seated on a dark stage, hidden in part behind the monitor speakers, which are not people.
    {"musicians.png", {{40, 115, 145, 155}, {350, 125, 130, 155}, {620, 120, 145, 265}, {870, 115, 120, 180}}, 0.45,
     {{305, 280, 170, 95}}},
    // A band close up, one behind another: the masks of people next to each other join and
    // spread far past each one's box, over people.
    {"mariachis.png", {{130, 105, 95, 160}, {220, 110, 265, 310}, {580, 262, 160, 170}, {720, 205, 160, 260},
                       {800, 185, 224, 495}, {120, 355, 250, 325}}, 0.6},
    // Close-ups.
    {"grace-hopper.jpg", {{10, 20, 500, 580}, {150, 130, 220, 210}}},
    {"face-actor.jpg", {{55, 10, 510, 790}}, 0.6},
    {"face-close.jpg", {{150, 0, 650, 533}}, 0.7},
    {"baby.jpg", {{5, 20, 75, 95}}, 0.5},
    // Pictures turned on their side (a phone's clip whose turn was lost): people across the
    // frame, found in the frame turned back; the pool table and a basket on the wall are not.
    {"sideways-pool.jpg", {{265, 50, 240, 180}, {250, 310, 520, 160}}, 0.5, {{560, 10, 230, 100}, {185, 230, 95, 70}}},
    {"sideways-crouching.jpg", {{115, 45, 685, 430}}, 0.5},
    // Nobody: apes, other animals, a statue's head, a painting, plants and trees, a building.
    {"gorilla.jpg", {}},
    {"orangutan.jpg", {}},
    {"proboscis-monkey.png", {}},
    {"mandrill.jpg", {}},
    // A fox sitting in the grass, too small for the detector to confirm a person in: in some
    // encodings the pose network finds one there, where the detector is sure of an animal.
    {"fox.jpg", {}},
    {"dog-bicycle.jpg", {}},
    {"horses.jpg", {}},
    {"eagle.jpg", {}},
    {"heron.png", {}},
    {"kangaroo.png", {}},
    {"cow.jpg", {}},
    {"dog-forest.jpg", {}},
    {"robin.jpg", {}},
    {"buddha.jpg", {}},
    {"scream.jpg", {}},
    {"painting-mauve.jpg", {}},
    {"painting-bois.jpg", {}},
    // A minaret the pose network takes for a person: the selfie networks' crop grown around it
    // would mark the whole building.
    {"charminar.png", {}},
    // A rhinoceros standing: in the picture turned on its side, both networks find a person lying
    // there (compressed as footage is), where the detector, upright, sees an animal.
    {"rhinoceros.png", {}, 0.4, {}, nullptr, 0, "23"},
    {"plant.jpg", {}},
    {"tree.jpg", {}},
};

class RealPhotos : public ::testing::TestWithParam<Photo> {};

}  // namespace

TEST_P(RealPhotos, PeopleAreFoundAndNothingElse) {
  REQUIRE_NETWORKS();
  const Photo& p = GetParam();
  Runner r;
  const std::string clip = makeClip(r, fixture(std::string("photos/") + p.name), kEven, "photo.mp4", p.crf);
  cv::Mat m = r.seed(clip, 0);
  ASSERT_FALSE(m.empty());
  std::vector<cv::Rect> boxes = p.people;
  boxes.insert(boxes.end(), p.things.begin(), p.things.end());
  writeOverlay(readSeedFrame(clip, 0), m, std::string("photo-") + p.name + ".png", boxes);
  for (const cv::Rect& b : p.people) EXPECT_GE(cover(m, b), p.cover) << "person at " << b;
  for (const cv::Rect& b : p.things) EXPECT_LE(cover(m, b), 0.05) << "thing at " << b;
  if (p.people.empty()) {
    EXPECT_LE(cv::countNonZero(m), m.total() / 100);
  }
  if (p.outline) {
    // The outline's person colour (Pascal VOC's class 15) against the mask, its "void" border
    // band left out as the benchmark does.
    const cv::Mat outline = masktest::readBgr(fixture(std::string("photos/") + p.outline));
    ASSERT_FALSE(outline.empty());
    cv::Mat person, unsure;
    cv::inRange(outline, cv::Scalar(128, 128, 192), cv::Scalar(128, 128, 192), person);
    cv::inRange(outline, cv::Scalar(192, 224, 224), cv::Scalar(192, 224, 224), unsure);
    ASSERT_GE(m.cols, outline.cols);
    ASSERT_GE(m.rows, outline.rows);
    const cv::Mat mine = m(cv::Rect(0, 0, outline.cols, outline.rows));
    const cv::Mat counted = unsure == 0;
    const double inter = cv::countNonZero(person & mine & counted);
    const double uni = cv::countNonZero((person | mine) & counted);
    EXPECT_GE(inter / uni, p.iou);
  }
}

// A small frame: the dinner table at half its size (250 x 186) still shows each seated diner,
// as the full-size picture does; the blonde woman in black on the right, 80 px tall there, was
// lost to the selfie networks at that size.
TEST(PersonSeedFootage, SmallFrameFindsEachDinerAsTheFullSizeDoes) {
  REQUIRE_NETWORKS();
  Runner r;
  const std::string clip = makeClip(r, fixture("photos/dinner.jpg"), "scale=trunc(iw/4)*2:trunc(ih/4)*2", "half.mp4");
  cv::Mat m = r.seed(clip, 0);
  ASSERT_FALSE(m.empty());
  const std::vector<cv::Rect> diners = {{0, 82, 55, 104},  {25, 57, 47, 115}, {47, 60, 40, 72},
                                        {152, 55, 45, 80}, {187, 75, 42, 111}, {217, 72, 32, 114}};
  writeOverlay(readSeedFrame(clip, 0), m, "photo-dinner-half.png", diners);
  for (const cv::Rect& b : diners) EXPECT_GE(cover(m, b), 0.5) << "diner at " << b;
}

// One picture at half, its own and twice its size, compressed as footage is: the same people,
// the same silhouettes (each pair's masks, at the picture's own size, within an IoU of 0.9), and
// at no size a crop's straight edge.
TEST(PersonSeedFootage, OnePictureAtThreeSizesGivesOneSilhouette) {
  REQUIRE_NETWORKS();
  for (const char* name : {"sofa.jpg", "crouching.jpg", "family.jpg"}) {
    SCOPED_TRACE(name);
    Runner r;
    const cv::Mat picture = masktest::readBgr(fixture(std::string("photos/") + name));
    ASSERT_FALSE(picture.empty());
    std::vector<cv::Mat> masks;
    for (const char* size : {"0.5", "1", "2"}) {
      const std::string filter = std::string("scale=trunc(iw*") + size + "/2)*2:trunc(ih*" + size + "/2)*2";
      cv::Mat m = r.seed(makeClip(r, fixture(std::string("photos/") + name), filter, "sized.mp4", "12"), 0);
      ASSERT_FALSE(m.empty()) << size;
      writeOverlay(readSeedFrame(r.file("sized.mp4"), 0), m, std::string("photo-") + name + "-" + size + "x.png");
      EXPECT_LT(longestStraightEdge(m), m.cols / 8) << size;
      cv::resize(m, m, picture.size(), 0, 0, cv::INTER_LINEAR);
      masks.push_back(m >= 128);
    }
    for (size_t i = 0; i < masks.size(); ++i)
      for (size_t j = i + 1; j < masks.size(); ++j) {
        const double inter = cv::countNonZero(masks[i] & masks[j]), uni = cv::countNonZero(masks[i] | masks[j]);
        EXPECT_GE(inter / uni, 0.9) << "sizes " << i << " and " << j;
      }
  }
}

// Groups at other sizes than their own (920 x 614 to 3072 x 2040): the players' masks join
// and spread far past the boxes the detector draws around their heads and shoulders, over their
// arms and instruments, and each player is kept as at the picture's own size. Where a person's
// crop could grow no more, or no longer found them, or the outline network ran on into a
// neighbour, their mask still ends where the picture shows it ending, not on a straight line
// across the group.
TEST(PersonSeedFootage, GroupsAtOtherSizesKeepEachPlayerWithoutStraightCuts) {
  REQUIRE_NETWORKS();
  struct Group {
    const char* name;
    const char* size;
    std::vector<cv::Rect> people;  // at the picture's own size
  };
  const std::vector<cv::Rect> actors = {{272, 200, 148, 440}, {388, 348, 135, 312}, {550, 222, 140, 445},
                                        {680, 225, 150, 440}};
  std::vector<Group> groups = {
      {"mariachis.png", "3", {}},  // the band close up, its players as in the table of photographs
      // Actors on a dark stage: one in red, one kneeling, one in a purple robe, one pointing.
      {"stage-play.png", "0.9", actors},
      {"stage-play.png", "2", actors}};
  for (const Photo& p : kPhotos)
    if (std::string(p.name) == groups[0].name) groups[0].people = p.people;
  ASSERT_EQ(groups[0].people.size(), 6u);
  for (const Group& g : groups) {
    const std::string size = g.size;
    SCOPED_TRACE(std::string(g.name) + " at " + size + "x");
    Runner r;
    const std::string clip = makeClip(r, fixture(std::string("photos/") + g.name),
                                      "scale=trunc(iw*" + size + "/2)*2:trunc(ih*" + size + "/2)*2", "group.mp4");
    cv::Mat m = r.seed(clip, 0);
    ASSERT_FALSE(m.empty());
    const double times = std::stod(size);
    std::vector<cv::Rect> people;
    for (const cv::Rect& b : g.people)
      people.emplace_back(cvRound(b.x * times), cvRound(b.y * times), cvRound(b.width * times),
                          cvRound(b.height * times));
    writeOverlay(readSeedFrame(clip, 0), m, std::string("photo-") + g.name + "-" + size + "x.png", people);
    for (const cv::Rect& b : people) EXPECT_GE(cover(m, b), 0.6) << "player at " << b;
    EXPECT_LT(longestStraightEdge(m), m.rows / 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RealPhotos, ::testing::ValuesIn(kPhotos),
                         [](const ::testing::TestParamInfo<Photo>& info) {
                           std::string n = info.param.name;
                           n = n.substr(0, n.find('.'));
                           std::replace(n.begin(), n.end(), '-', '_');
                           return std::to_string(info.index) + "_" + n;
                         });
