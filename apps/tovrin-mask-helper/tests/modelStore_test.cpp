// The model folder and the compiled-model cache, as runs of the tool see them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "edgetamModels.h"
#include "edgetamStore.h"
#include "errors.h"
#include "trackCommand.h"
#include "maskTestSupport.h"

using namespace tovrin::mask;
using masktest::runMask;
using tovrin::test::fixture;
using tovrin::test::modelPath;
using tovrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Identity of one cached model file. Inode and modification time are compared together, so a file
// that was replaced or rewritten shows up as a different entry even if one of the two happens to
// match.
struct Entry {
  ino_t inode = 0;
  long long mtime = 0;
  bool operator==(const Entry&) const = default;
};

// Looks the entry up by model name alone, so packages of the same name from different folders are
// seen at the same path. A file that cannot be stat'ed gives the all-zero Entry, which the tests
// read as "not cached" through inode 0.
Entry entryOf(const std::string& home, const std::string& name) {
  std::string p = home + "/Library/Application Support/Tovrin/models-cache/edgetam/" + name +
                  ".mlmodelc/model.pt";
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns become 2000000005 and two
  // writes within the same second can still differ.
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// Clip, time and box are the same for every run, so a difference between two masks can only come
// from the models folder.
std::vector<std::string> seedArgs(const std::string& models, const std::string& out) {
  return {"seed", "--input", fixture("mask-sq.mov"), "--time", "1", "--output", out,
          "--models", models, "--box", "0.2,0.3,0.22,0.4"};
}

// Moves the date 24 * 365 * 20 = 175200 hours back, so a cache that only looked for sources newer
// than its entry would miss the change.
void setOldTime(const std::string& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20));
}

}  // namespace

// The runs share one home and build on each other: each step compares the cache with the entries
// left by the step before, so their order matters.
TEST(MaskModelStore, CacheCompilesOnceAndAgainWhenTheSourceChanges) {
  TempDir home, work;
  std::string models = work.file("models");
  // The test changes dates and contents below, so it works on a copy and leaves the fixture as it
  // was.
  fs::copy(modelPath("edgetam-packages"), models, fs::copy_options::recursive);
  std::string out = work.file("seed.png");

  auto first = runMask(seedArgs(models, out), home.path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");  // compiling prints nothing
  Entry enc = entryOf(home.path(), "image_encoder"), prompt = entryOf(home.path(), "prompt_frame");
  // These have to stop the test: two missing entries compare equal, so the "unchanged" checks
  // below would pass with no cache at all.
  ASSERT_NE(enc.inode, 0u);
  ASSERT_NE(prompt.inode, 0u);
  EXPECT_EQ(entryOf(home.path(), "mask_decoder").inode, 0u);  // seed loads two models only
  cv::Mat mask1 = masktest::readGrey(out);

  // Unchanged packages: nothing is compiled again.
  auto second = runMask(seedArgs(models, out), home.path());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(entryOf(home.path(), "image_encoder"), enc);
  EXPECT_EQ(entryOf(home.path(), "prompt_frame"), prompt);
  // The comparison marks each differing pixel, so a count of zero means the two masks are
  // identical.
  EXPECT_EQ(cv::countNonZero(masktest::readGrey(out) != mask1), 0);

  // A package file given an OLDER date (a restored or downgraded model) still recompiles that
  // entry only.
  setOldTime(models + "/prompt_frame.mlpackage/model.pt");
  auto third = runMask(seedArgs(models, out), home.path());
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(entryOf(home.path(), "image_encoder"), enc);
  EXPECT_NE(entryOf(home.path(), "prompt_frame"), prompt);
  // Taken again because the third run replaced this entry. Against the old value, the check after
  // the fourth run would pass even if nothing were recompiled.
  prompt = entryOf(home.path(), "prompt_frame");

  // A different folder with the same names is a different source.
  std::string other = work.file("other");
  fs::copy(models, other, fs::copy_options::recursive);
  auto fourth = runMask(seedArgs(other, out), home.path());
  ASSERT_EQ(fourth.status, 0) << fourth.err;
  EXPECT_NE(entryOf(home.path(), "image_encoder"), enc);
  EXPECT_NE(entryOf(home.path(), "prompt_frame"), prompt);

  // A broken package gives the runtime's error on one line, exit 1, and no mask.
  tovrin::test::writeFile(other + "/image_encoder.mlpackage/model.pt", "not a model");
  // The earlier runs left a mask at this path, which would defeat the check that the failed run
  // writes none.
  fs::remove(out);
  auto broken = runMask(seedArgs(other, out), home.path());
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  // rfind from position 0 returning 0 means "starts with", which leaves the rest of the runtime's
  // message free.
  EXPECT_EQ(broken.err.rfind("cannot load model " + other + "/image_encoder.mlpackage/model.pt", 0), 0u)
      << broken.err;
  // The first newline is also the last character, so the message is a single line.
  EXPECT_EQ(broken.err.find('\n'), broken.err.size() - 1);
  EXPECT_FALSE(fs::exists(out));
}

TEST(MaskModelStore, CompiledModelsInTheFolderNeverTouchTheCache) {
  TempDir home, work;
  std::string models = work.file("models");
  fs::copy(modelPath("edgetam"), models, fs::copy_options::recursive);
  // A package beside the compiled model is ignored.
  fs::copy(modelPath("edgetam-packages") + "/image_encoder.mlpackage",
           models + "/image_encoder.mlpackage", fs::copy_options::recursive);
  auto r = runMask(seedArgs(models, work.file("seed.png")), home.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The cache path starts with Library under the home folder, so its absence shows that no cache
  // folder was even created.
  EXPECT_FALSE(fs::exists(home.path() / "Library"));
}

TEST(MaskModelStore, TwoRunsOnAColdCacheBothSucceed) {
  TempDir home, work;
  auto run = [&](const std::string& out) {
    return runMask(seedArgs(modelPath("edgetam-packages"), out), home.path());
  };
  for (int round = 0; round < 2; ++round) {
    // Each round starts without a cache, so both runs find nothing compiled and have to fill the
    // same entries at the same time.
    fs::remove_all(home.path() / "Library");
    // The async policy starts each run on its own thread. With the default policy a run could be
    // deferred until get(), and the two would never overlap.
    auto a = std::async(std::launch::async, run, work.file("a.png"));
    auto b = std::async(std::launch::async, run, work.file("b.png"));
    auto ra = a.get(), rb = b.get();
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(rb.status, 0) << rb.err;
  }
  // No temporary files are left in the cache.
  for (auto& e : fs::recursive_directory_iterator(home.path() / "Library")) {
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().filename(), "model.pt") << e.path();
    }
  }
}

TEST(MaskModelStore, MissingModelsAndTables) {
  TempDir home;
  // The models are loaded in this process rather than through runMask, so the temporary home is
  // set in the environment here.
  setenv("HOME", home.path().c_str(), 1);
  try {
    EdgeTAM m(modelPath("edgetam-noprompt"), ComputeUnits::cpuAndGPU, {kImageEncoder, kPromptFrame});
    // Reached only if the constructor did not throw.
    ADD_FAILURE();
  } catch (const MaskHelperError& e) {
    EXPECT_EQ(std::string(e.what()),
              "mask model prompt_frame is missing from " + modelPath("edgetam-noprompt"));
  }
  // The tables: 512 x 64 and 7 x 64 numbers; a missing one is an empty list, not an error.
  EdgeTAM full(modelPath("edgetam"), ComputeUnits::cpuOnly, {kFirstFrame});
  // The size is asserted before indexing, so a short table ends the test instead of being read
  // past its end.
  ASSERT_EQ(full.memPos().size(), 32768u);
  EXPECT_FLOAT_EQ(full.memPos()[1000], 1.0f);
  ASSERT_EQ(full.tpos().size(), 448u);
  EXPECT_FLOAT_EQ(full.tpos()[3], 103.0f);
  TempDir work;
  fs::copy(modelPath("edgetam") + "/first_frame.mlmodelc", work.file("first_frame.mlmodelc"),
           fs::copy_options::recursive);
  // The length is given explicitly because the data starts with zero bytes, at which a plain C
  // string would end.
  tovrin::test::writeFile(work.file("mem_pos.f32"), std::string("\0\0\x80\x3f\0\0\0\x40\x01\x02", 10));
  EdgeTAM partial(work.path().string(), ComputeUnits::cpuOnly, {kFirstFrame});
  // Ten bytes hold two whole four-byte floats, and the two bytes left over are dropped.
  EXPECT_EQ(partial.memPos(), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_TRUE(partial.tpos().empty());
  EXPECT_TRUE(partial.has(kFirstFrame));
  // This model was neither asked for nor copied into the folder.
  EXPECT_FALSE(partial.has(kPromptFrame));
}

TEST(MaskModelStore, OutputsOfOtherTypesAndSizes) {
  TempDir home, work;
  // Half-precision outputs give the same mask as single precision.
  auto single = runMask(seedArgs(modelPath("edgetam"), work.file("single.png")), home.path());
  auto half = runMask(seedArgs(modelPath("edgetam-halfout"), work.file("half.png")), home.path());
  // Both runs must have succeeded before their files are read and compared.
  ASSERT_EQ(single.status, 0) << single.err;
  ASSERT_EQ(half.status, 0) << half.err;
  EXPECT_EQ(cv::countNonZero(masktest::readGrey(work.file("single.png")) !=
                             masktest::readGrey(work.file("half.png"))), 0);
  // Too short a mask: a clean failure naming the output, no file.
  auto shortHigh = runMask(seedArgs(modelPath("edgetam-shorthigh"), work.file("short.png")), home.path());
  EXPECT_EQ(shortHigh.status, 1);
  // The output holds 262144 values, a quarter of the 1048576 needed. The whole of stderr is
  // compared, so any extra line fails too.
  EXPECT_EQ(shortHigh.err, "mask model prompt_frame output high has 262144 values, 1048576 needed\n");
  EXPECT_FALSE(fs::exists(work.file("short.png")));
}
