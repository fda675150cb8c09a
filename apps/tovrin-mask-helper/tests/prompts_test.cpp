// Prompt entries and the two-pass prompt decoding.
#include <gtest/gtest.h>

#include <cstdlib>

#include "conversions.h"
#include "edgetamModels.h"
#include "errors.h"
#include "maskTestSupport.h"
#include "prompts.h"
#include "seed.h"

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer crashes at exit while scanning the dynamic TLS of libtorch's OpenMP worker
// threads (a sanitizer fault, not a leak); this test process keeps libtorch single-threaded.
[[maybe_unused]] static const int kSingleThreadedTorch = setenv("OMP_NUM_THREADS", "1", 0);
#endif

using namespace tovrin::mask;
using tovrin::ml::Tensor;

// Fractions of the frame become positions on a 1024 x 1024 square. A box gives two entries, its
// smaller corner labelled 2 and its larger corner labelled 3, so a width of -.5 from x = .75 still
// starts at .25 (256) and ends at .75 (768). Includes carry label 1 and excludes 0. A closing
// entry at 0, 0 with label -1 ends the list, even when there is no prompt.
TEST(MaskPrompts, EntriesInOrderWithLabels) {
  struct Row {
    const char* name;
    SeedPrompt prompt;
    std::vector<float> coords, labels;
  } rows[] = {
      {"box", {PromptBox{.25, .25, .5, .5}, {}, {}}, {256, 256, 768, 768, 0, 0}, {2, 3, -1}},
      {"negative width", {PromptBox{.75, .25, -.5, .5}, {}, {}}, {256, 256, 768, 768, 0, 0}, {2, 3, -1}},
      {"negative height", {PromptBox{.25, .75, .5, -.5}, {}, {}}, {256, 256, 768, 768, 0, 0}, {2, 3, -1}},
      {"points", {std::nullopt, {{.5, .5}}, {{.1, .9}}}, {512, 512, 102.4f, 921.6f, 0, 0}, {1, 0, -1}},
      {"box first, then includes, then excludes",
       {PromptBox{0, 0, 1, 1}, {{.5, .25}, {.25, .5}}, {{1, 1}}},
       {0, 0, 1024, 1024, 512, 256, 256, 512, 1024, 1024, 0, 0},
       {2, 3, 1, 1, 0, -1}},
      {"empty", {}, {0, 0}, {-1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PromptEntries e = promptPoints(r.prompt);
    EXPECT_EQ(e.labels, r.labels);
    // The loop below indexes both lists by the expected length, so a size mismatch has to stop the
    // test here.
    ASSERT_EQ(e.coords.size(), r.coords.size());
    // The tolerance is for values such as .1 * 1024 = 102.4, which a float cannot hold exactly.
    for (size_t i = 0; i < r.coords.size(); ++i) EXPECT_NEAR(e.coords[i], r.coords[i], 1e-3) << i;
  }
}

namespace {

// Records every run and answers with scripted outputs.
class RecordingModels : public EdgeTAM {
 public:
  std::vector<std::pair<std::string, Inputs>> calls;
  // Used up from the front, one per run, so the order in the list is the order of the passes.
  std::vector<Outputs> answers;

  Outputs run(const std::string& name, const Inputs& inputs) override {
    // The inputs are copied into the record before any answer is given, so a run that leads to a
    // failure is recorded too.
    calls.emplace_back(name, inputs);
    // Once the script is used up a run yields no outputs at all, which the caller sees as a
    // missing output.
    if (answers.empty()) return {};
    Outputs o = answers.front();
    answers.erase(answers.begin());
    return o;
  }
};

// Each tensor holds a different value, so the checks on the recorded inputs can tell one feature
// from another.
EdgeTAM::Outputs encoded() {
  return {{"top", Tensor({1, 1}, {1})}, {"s0", Tensor({1, 1}, {2})}, {"s1", Tensor({1, 1}, {3})}};
}

}  // namespace

TEST(MaskPrompts, SecondPassIsFedTheFirstPassLowMask) {
  RecordingModels m;
  std::vector<float> low(kLowCount);
  // Values run from -40 to 56. As 97 does not divide 256, neighbouring rows differ, and a shifted,
  // thresholded or clamped mask would not compare equal.
  for (size_t i = 0; i < low.size(); ++i) low[i] = static_cast<float>(i % 97) - 40;
  std::vector<float> high(kHighCount, -1.0f);
  // The second answer's low has a single value and the decoding must still succeed: after the
  // second pass only high matters.
  m.answers = {{{"low", Tensor({1, 1, 256, 256}, low)}},
               {{"high", Tensor({1, 1, 1024, 1024}, high)}, {"low", Tensor({1}, {0})}}};
  // Two box corners, one include and the closing entry make the 4 entries in the shapes checked
  // below.
  PromptEntries e = promptPoints({PromptBox{.1, .1, .2, .2}, {{.5, .5}}, {}});
  auto out = decodePrompt(m, encoded(), e);
  EXPECT_EQ(out, high);
  ASSERT_EQ(m.calls.size(), 2u);
  for (int pass = 0; pass < 2; ++pass) {
    const auto& [name, in] = m.calls[pass];
    EXPECT_EQ(name, kPromptFrame);
    // The seven are coords, labels, top, s0, s1, mask_input and has_mask; both passes get the full
    // set.
    EXPECT_EQ(in.size(), 7u);
    EXPECT_EQ(in.at("coords").shape, (std::vector<int64_t>{1, 4, 2}));
    EXPECT_EQ(in.at("coords").data, e.coords);
    EXPECT_EQ(in.at("labels").shape, (std::vector<int64_t>{1, 4}));
    EXPECT_EQ(in.at("labels").data, e.labels);
    EXPECT_EQ(in.at("top").data, std::vector<float>{1});
    EXPECT_EQ(in.at("s1").data, std::vector<float>{3});
    EXPECT_EQ(in.at("mask_input").shape, (std::vector<int64_t>{1, 1, 256, 256}));
    EXPECT_EQ(in.at("has_mask").shape, (std::vector<int64_t>{1, 1}));
  }
  // The first pass has no mask yet, but the input keeps its full size: zeros, with has_mask at 0
  // to mark them as no mask. The second pass gets the raw low values and has_mask 1.
  EXPECT_EQ(m.calls[0].second.at("mask_input").data, std::vector<float>(kLowCount, 0.0f));
  EXPECT_EQ(m.calls[0].second.at("has_mask").data, std::vector<float>{0});
  EXPECT_EQ(m.calls[1].second.at("mask_input").data, low);
  EXPECT_EQ(m.calls[1].second.at("has_mask").data, std::vector<float>{1});
}

// Each row cuts the script short at a different point. The needed counts are 256 * 256 = 65536 for
// low and 1024 * 1024 = 1048576 for high; a 512 x 512 high has only 262144 values and must be
// refused before it is read as a full mask.
TEST(MaskPrompts, MissingOrShortOutputsFailWithoutReadingPastThem) {
  struct Row {
    const char* name;
    std::vector<EdgeTAM::Outputs> answers;
    const char* message;
  } rows[] = {
      {"no low", {{}}, "mask model prompt_frame gave no low output"},
      {"short low", {{{"low", Tensor({1, 10}, std::vector<float>(10))}}},
       "mask model prompt_frame output low has 10 values, 65536 needed"},
      {"no high", {{{"low", Tensor::filled({1, 1, 256, 256})}}, {}},
       "mask model prompt_frame gave no high output"},
      {"short high",
       {{{"low", Tensor::filled({1, 1, 256, 256})}},
        {{"high", Tensor::filled({1, 1, 512, 512})}}},
       "mask model prompt_frame output high has 262144 values, 1048576 needed"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    RecordingModels m;
    m.answers = r.answers;
    try {
      decodePrompt(m, encoded(), promptPoints({std::nullopt, {{.5, .5}}, {}}));
      // Reached only if nothing was thrown; it marks the row as failed and lets the next one run.
      ADD_FAILURE();
    } catch (const MaskHelperError& e) {
      EXPECT_EQ(e.kind(), MaskHelperError::Kind::failure);
      EXPECT_STREQ(e.what(), r.message);
    }
  }
}

TEST(MaskPrompts, LogitThresholdIsStrictlyAboveZero) {
  std::vector<float> high(kHighCount, 0.0f);
  high[1] = 1e-7f;
  // The last value of the array, index 1048575. It must come out at row 1023, column 1023, which
  // checks the row by row layout as well as the threshold.
  high[1024 * 1023 + 1023] = 3.0f;
  high[2] = -1e-7f;
  cv::Mat m = maskFromLogits(high);
  EXPECT_EQ(m.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(m.at<uint8_t>(0, 1), 255);
  EXPECT_EQ(m.at<uint8_t>(0, 2), 0);
  EXPECT_EQ(m.at<uint8_t>(1023, 1023), 255);
  // With the two white pixels checked above, a count of 2 means that the rest of the mask is
  // black.
  EXPECT_EQ(cv::countNonZero(m), 2);
}

// With the stand-in models, in one process: the entry limit (closing entry included) at both
// sides, several entry counts through the same models, and the mask on the prompted object.
TEST(MaskPrompts, EntryLimitWithStandInModels) {
  tovrin::test::TempDir home;
  // This changes HOME for the whole process, so it comes before the first model is loaded.
  setenv("HOME", home.path().c_str(), 1);
  cv::Mat frame = readSeedFrame(tovrin::test::fixture("mask-sq.mov"), 1.0);
  cv::Mat red = masktest::redPixels(frame);
  // The box spans 64 to 134.4 by 54 to 126 pixels of the 320 x 180 frame, and the point is pixel
  // (100, 90), the middle of the square at 1 s. Repeating the same point raises the entry count
  // without changing what is prompted.
  auto prompt = [](bool box, int points) {
    SeedPrompt p;
    if (box) p.box = PromptBox{0.2, 0.3, 0.22, 0.4};
    for (int i = 0; i < points; ++i) p.include.push_back({0.3125, 0.5});
    return p;
  };
  // The limit is 24 entries. A box takes two and the closing entry one: 2 + 21 + 1 = 24 and 23 + 1
  // = 24 pass, while 2 + 22 + 1 = 25 and 24 + 1 = 25 fail.
  struct Row {
    bool box;
    int points;
    bool ok;
  } rows[] = {{true, 21, true}, {true, 22, false}, {false, 23, true}, {false, 24, false},
              {false, 1, true}, {true, 0, true}};
  std::string models = tovrin::test::modelPath("edgetam");
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.box) + " " + std::to_string(r.points));
    if (!r.ok) {
      try {
        edgetamPromptMask(frame, prompt(r.box, r.points), models);
        ADD_FAILURE();
      } catch (const MaskHelperError& e) {
        EXPECT_EQ(e.kind(), MaskHelperError::Kind::usage);
        EXPECT_STREQ(e.what(), "too many prompt points (at most 22)");
      }
      continue;
    }
    cv::Mat square = edgetamPromptMask(frame, prompt(r.box, r.points), models);
    ASSERT_EQ(square.size(), cv::Size(1024, 1024));
    // The square mask is stretched back to the frame's shape, then cut at half so that it can be
    // compared with the red pixels.
    cv::Mat back = stretch(square, frame.size()) >= 128;
    EXPECT_GT(masktest::iou(back, red), 0.9);
  }
  // A missing model wins over too many points: the models load before the count is checked.
  try {
    edgetamPromptMask(frame, prompt(false, 30), "/nonexistent");
    ADD_FAILURE();
  } catch (const MaskHelperError& e) {
    EXPECT_STREQ(e.what(), "mask model image_encoder is missing from /nonexistent");
  }
}
