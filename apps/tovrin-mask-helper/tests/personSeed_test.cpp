// The person seed as the caller runs it: `seed --person` with the networks beside the tool (the
// real ones where set-up installed them, the stand-ins otherwise) and without them (the
// detector + GrabCut fallback), on clips of a real person and on drawn figures.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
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

// The tool copied into a folder of its own, with the networks of `networks` (a folder holding
// both) in its bundle, in the bundle's root or its Resources folder; none = the fallback.
class PersonTool {
 public:
  enum class Place { root, resources };
  explicit PersonTool(std::optional<fs::path> networks = std::nullopt, Place place = Place::root) {
    exe_ = dir_.file("tovrin-mask-helper");
    fs::copy_file(tovrin::test::toolPath("tovrin-mask-helper"), exe_);
    if (!networks) return;
    fs::path bundle = dir_.path() / kResourceBundleName;
    if (place == Place::resources) bundle /= "Resources";
    fs::create_directories(bundle);
    for (const char* name : {"SelfieSegmentation.mlmodelc", "SelfieSegmentationLandscape.mlmodelc", "PoseDetector.mlmodelc"})
      if (fs::exists(*networks / name)) fs::copy(*networks / name, bundle / name, fs::copy_options::recursive);
  }
  ProcessResult seed(const std::string& clip, double time, const std::string& out,
                     std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"seed", "--input", clip, "--time", std::to_string(time),
                                  "--output", out, "--models", dir_.file("no-models"), "--person"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tovrin::test::runProcess(exe_, args, {{"HOME", dir_.path().string()}});
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  fs::path bundle() const { return dir_.path() / kResourceBundleName; }

 private:
  tovrin::test::TempDir dir_;
  std::string exe_;
};

// The real networks (segmentation and pose), where set-up installed them beside the built tool.
std::optional<fs::path> installedNetworks() {
  fs::path bundle = fs::path(tovrin::test::toolPath("tovrin-mask-helper")).parent_path() / kResourceBundleName;
  for (const fs::path& dir : {bundle, bundle / "Resources"})
    if (fs::exists(dir / tovrin::vision::kSquareNetwork) && fs::exists(dir / tovrin::vision::kLandscapeNetwork) &&
        fs::exists(dir / tovrin::vision::kPoseNetwork))
      return dir;
  return std::nullopt;
}

std::string bytesOf(const std::string& path) { return tovrin::test::readFile(path); }

// Fraction of the pixels of `region` that the mask holds.
double cover(const cv::Mat& mask, const cv::Rect& region) {
  return static_cast<double>(cv::countNonZero(mask(region))) / region.area();
}

}  // namespace

TEST(PersonSeedNetwork, RealPortraitCloseUpAndStretchedClip) {
  auto networks = installedNetworks();
  if (!networks) GTEST_SKIP() << "the person segmentation networks are not installed (scripts/setup fetches them)";
  PersonTool tool(*networks);
  struct Case {
    const char* clip;
    cv::Rect portrait;  // where the photograph lies in the frame
  } cases[] = {{"person-closeup.mp4", cv::Rect(499, 0, 922, 1080)},
               {"person-stretch.mp4", cv::Rect(345, 0, 1230, 1080)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    std::string out = tool.file("seed.png");
    auto r = tool.seed(fixture(c.clip), 1, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    cv::Mat m = masktest::readGrey(out);
    ASSERT_EQ(m.size(), cv::Size(1920, 1080));
    EXPECT_TRUE(masktest::onlyZeroAnd255(m));
    // The face, the chest and the shoulders are the person's; the plain background beside the
    // photograph and the sky behind her head are not.
    const int cx = c.portrait.x + c.portrait.width / 2;
    const int w = c.portrait.width;
    EXPECT_GT(cover(m, cv::Rect(cx - w / 10, 300, w / 5, 200)), 0.98);   // face
    EXPECT_GT(cover(m, cv::Rect(cx - w / 4, 800, w / 2, 250)), 0.98);    // chest
    EXPECT_LT(cover(m, cv::Rect(0, 0, c.portrait.x - 20, 1080)), 0.01);  // beside, left
    EXPECT_LT(cover(m, cv::Rect(c.portrait.br().x + 20, 0, 1900 - c.portrait.br().x, 1080)), 0.01);
    EXPECT_LT(cover(m, cv::Rect(c.portrait.br().x - w / 6, 20, w / 8, 300)), 0.05);  // sky
    // Byte for byte the same mask on every run.
    std::string first = bytesOf(out);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(tool.seed(fixture(c.clip), 1, out).status, 0);
      EXPECT_EQ(bytesOf(out), first);
    }
  }
}

TEST(PersonSeedNetwork, ToolFindsTheNetworksInItsBundleAndFailsOnBrokenOnes) {
  // The stand-in networks mark red pixels, but nobody is found in mask-sq.mov: its red square
  // is not segmented, and the mask is empty. A damaged network in the bundle fails the tool,
  // so the bundle's networks are the ones it loads.
  for (auto place : {PersonTool::Place::root, PersonTool::Place::resources}) {
    PersonTool tool(fs::path(tovrin::test::modelPath("person")), place);
    std::string out = tool.file("seed.png");
    auto r = tool.seed(fixture("mask-sq.mov"), 1, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tovrin::json::parse(r.out)["sources"], tovrin::json::parse(R"(["apple-person"])"));
    EXPECT_EQ(cv::countNonZero(masktest::readGrey(out)), 0);
  }
  PersonTool broken(fs::path(tovrin::test::modelPath("person")));
  tovrin::test::writeFile((broken.bundle() / tovrin::vision::kLandscapeNetwork).string(), "damaged");
  std::string out = broken.file("seed.png");
  auto r = broken.seed(fixture("mask-sq.mov"), 1, out);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(tovrin::vision::kLandscapeNetwork), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(out));
}

TEST(PersonSeedFallback, DeterministicAndBoundedToThePeopleFound) {
  PersonTool tool;  // no networks beside it
  // The drawn figure: found, cut out, the same bytes every run.
  std::string out = tool.file("seed.png");
  auto r = tool.seed(fixture("mask-person.mov"), 0.5, out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  cv::Mat frame = readSeedFrame(fixture("mask-person.mov"), 0.5);
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  cv::Mat m = masktest::readGrey(out);
  EXPECT_TRUE(masktest::onlyZeroAnd255(m));
  EXPECT_GT(masktest::iou(m, grey < 100), 0.8);
  std::string first = bytesOf(out);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(tool.seed(fixture("mask-person.mov"), 0.5, out).status, 0);
    EXPECT_EQ(bytesOf(out), first) << "run " << i + 2;
  }
  // An HD frame with nobody in it: an empty mask, not the gradient's bright corner.
  ASSERT_EQ(tool.seed(fixture("person-empty.mp4"), 0.5, out).status, 0);
  EXPECT_EQ(cv::countNonZero(masktest::readGrey(out)), 0);
}
