// The per-frame step against a recording stand-in for the model runner: which models run on
// which frame, with what, and what the step measures.
#include "trackStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "errors.h"

using namespace tovrin;
using namespace tovrin::mask;

namespace {

constexpr size_t kSquare = 1024 * 1024;

struct Call {
  std::string model;
  std::vector<float> mask;   // first_frame "mask" / memory_encoder "high"
  float score = 0;           // memory_encoder "score"
  std::vector<int64_t> memoryShape, biasShape;
  float firstBias = 0;
};

// Records every run; the decoder's logits, score and margin come from the script per frame.
class RecordingModels : public EdgeTAM {
 public:
  struct Decoded {
    std::vector<float> high;
    float score = 1;
    std::optional<std::vector<float>> margin = std::vector<float>{0.5f};
    bool withScore = true;
  };
  std::function<Decoded(int frame)> decoder;
  std::vector<std::vector<Call>> frames;  // calls per frame (a new frame starts at image_encoder)

  RecordingModels() {
    memPos_.assign(512 * 64, 0.0f);
    tpos_.assign(7 * 64, 0.0f);
  }

  Outputs run(const std::string& name, const Inputs& in) override {
    if (name == kImageEncoder) frames.emplace_back();
    Call c{name, {}, 0, {}, {}, 0};
    const auto small = [] { return ml::Tensor({1, 1}, {0.0f}); };
    Outputs out;
    if (name == kImageEncoder) {
      out = {{"top", small()}, {"s0", small()}, {"s1", small()}};
    } else if (name == kMemoryAttention) {
      c.memoryShape = in.at("memory").shape;
      c.biasShape = in.at("key_bias").shape;
      c.firstBias = in.at("key_bias").data.at(0);
      out = {{"pix", small()}};
    } else if (name == kMaskDecoder) {
      Decoded d = decoder(static_cast<int>(frames.size()) - 1);
      out["high"] = ml::Tensor({1, 1, 1024, 1024}, d.high);
      out["ptr"] = ml::Tensor({1, 256}, std::vector<float>(256, 1.0f));
      if (d.withScore) out["score"] = ml::Tensor({1, 1}, {d.score});
      if (d.margin) out["margin"] = ml::Tensor({1, static_cast<int64_t>(d.margin->size())}, *d.margin);
    } else if (name == kFirstFrame) {
      c.mask = in.at("mask").data;
      out = {{"ptr", ml::Tensor({1, 256}, std::vector<float>(256, 2.0f))}};
    } else if (name == kMemoryEncoder) {
      c.mask = in.at("high").data;
      c.score = in.at("score").data.at(0);
      out = {{"feats", ml::Tensor({1, 512, 64}, std::vector<float>(512 * 64, 3.0f))}};
    }
    frames.back().push_back(std::move(c));
    return out;
  }
};

std::vector<float> block(float inside, float outside, int x0, int x1) {
  std::vector<float> v(kSquare, outside);
  for (int y = 100; y < 200; ++y)
    for (int x = x0; x < x1; ++x) v[static_cast<size_t>(y) * 1024 + x] = inside;
  return v;
}

std::vector<std::string> names(const std::vector<Call>& calls) {
  std::vector<std::string> out;
  for (const Call& c : calls) out.push_back(c.model);
  return out;
}

const cv::Mat kFrame(16, 16, CV_8UC3, cv::Scalar(0, 0, 0));

}  // namespace

TEST(TrackStep, ModelCallsPerFrameKind) {
  RecordingModels models;
  models.decoder = [](int) { return RecordingModels::Decoded{block(5, -5, 100, 300)}; };
  const auto seed = block(1, 0, 0, 50);
  int personCalls = 0;
  TrackStep step(models, [&] { return seed; }, 100, /*anchorInterval=*/2, [&](const cv::Mat&) {
    ++personCalls;
    return block(1, 0, 100, 300);
  });
  // Frame 2 is corrected and an anchor frame; frame 4 an anchor frame.
  for (int n = 0; n <= 4; ++n) {
    step.start(kFrame, n);
    const bool corrected = n == 2;
    if (corrected) step.logits() = block(7, -7, 400, 500);
    step.finish(corrected);
  }
  using V = std::vector<std::string>;
  const V plain = {kImageEncoder, kMemoryAttention, kMaskDecoder, kMemoryEncoder};
  ASSERT_EQ(models.frames.size(), 5u);
  EXPECT_EQ(names(models.frames[0]), (V{kImageEncoder, kFirstFrame, kMemoryEncoder}));
  EXPECT_EQ(names(models.frames[1]), plain);
  EXPECT_EQ(names(models.frames[2]), (V{kImageEncoder, kMemoryAttention, kMaskDecoder, kFirstFrame, kMemoryEncoder,
                                        kFirstFrame, kMemoryEncoder}));
  EXPECT_EQ(names(models.frames[3]), plain);
  EXPECT_EQ(names(models.frames[4]), (V{kImageEncoder, kMemoryAttention, kMaskDecoder, kMemoryEncoder, kFirstFrame,
                                        kMemoryEncoder}));
  EXPECT_EQ(personCalls, 2);

  // Frame 0: the seed as mask, seed x 20 - 10 as logits, score 10.
  EXPECT_EQ(models.frames[0][1].mask, seed);
  EXPECT_EQ(models.frames[0][2].mask, block(10, -10, 0, 50));
  EXPECT_EQ(models.frames[0][2].score, 10.0f);
  // Attention inputs: full shapes, frame 0's memory in slot 0.
  EXPECT_EQ(models.frames[1][1].memoryShape, (std::vector<int64_t>{1, 5696, 64}));
  EXPECT_EQ(models.frames[1][1].biasShape, (std::vector<int64_t>{1, 5696}));
  EXPECT_EQ(models.frames[1][1].firstBias, 0.0f);
  // The corrected frame re-encodes the corrected mask (> 0) with score 10, before the anchor.
  EXPECT_EQ(models.frames[2][3].mask, block(1, 0, 400, 500));
  EXPECT_EQ(models.frames[2][4].mask, block(7, -7, 400, 500));
  EXPECT_EQ(models.frames[2][4].score, 10.0f);
  // The anchor: the person mask, and person x 20 - 10 with score 10.
  EXPECT_EQ(models.frames[2][5].mask, block(1, 0, 100, 300));
  EXPECT_EQ(models.frames[2][6].mask, block(10, -10, 100, 300));
  EXPECT_EQ(models.frames[2][6].score, 10.0f);

  // The bank: frame 0 first, frame 2 corrected (recorded before the anchor replaced `anchor`).
  EXPECT_TRUE(step.bank().first.has_value());
  EXPECT_EQ(step.bank().corrected.size(), 1u);
  EXPECT_TRUE(step.bank().anchor.has_value());
  EXPECT_EQ(step.bank().recent.count(2), 0u);
  EXPECT_EQ(step.bank().recent.count(3), 1u);
  // Anchor agreements: the person block against the corrected block (none shared), then
  // against the tracked block (the same).
  ASSERT_EQ(step.anchorAgreements().size(), 2u);
  EXPECT_EQ(step.anchorAgreements()[0], 0.0);
  EXPECT_EQ(step.anchorAgreements()[1], 1.0);
}

TEST(TrackStep, SeriesLostFramesAndOverlap) {
  RecordingModels models;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Frame: 1 score 0 (lost), 2 NaN (not lost), 3 -1 but corrected (score 10), 4 empty mask,
  // 5 empty mask and score 0 (lost), 6 half of the seed block.
  models.decoder = [&](int n) {
    RecordingModels::Decoded d;
    d.high = n >= 4 && n <= 5 ? std::vector<float>(kSquare, -1.0f) : block(1, -1, 0, 100);
    if (n == 6) d.high = block(1, -1, 0, 50);
    d.score = (n == 1 || n == 5) ? 0.0f : n == 2 ? nan : n == 3 ? -1.0f : 0.5f;
    d.margin = std::vector<float>{float(n)};
    return d;
  };
  TrackStep step(models, [] { return block(1, 0, 0, 100); }, 100, 0, nullptr);
  for (int n = 0; n <= 6; ++n) {
    step.start(kFrame, n);
    step.finish(n == 3);
  }
  EXPECT_EQ(step.margins(), (std::vector<float>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(step.lostFrames(), (std::vector<int64_t>{1, 5}));
  EXPECT_EQ(step.bank().recent.count(5), 1u);  // a lost frame still goes to the bank
  // IoU: 1, 1, 1 (same block), 0 (block -> empty), 1 (empty -> empty), 0 (empty -> block).
  EXPECT_EQ(step.frameIoU(), (std::vector<double>{1, 1, 1, 0, 1, 0}));
  EXPECT_TRUE(step.anchorAgreements().empty());
  EXPECT_EQ(maskOverlap(std::vector<uint8_t>{1, 1, 0, 0}, std::vector<uint8_t>{1, 0, 1, 0}), 1.0 / 3.0);
}

TEST(TrackStep, EmptyPersonAgainstEmptyMaskAgrees) {
  RecordingModels models;
  models.decoder = [](int) { return RecordingModels::Decoded{std::vector<float>(kSquare, -3.0f)}; };
  TrackStep step(models, [] { return std::vector<float>(kSquare, 0.0f); }, 100, 1,
                 [](const cv::Mat&) { return std::vector<float>(kSquare, 0.0f); });
  for (int n = 0; n <= 2; ++n) {
    step.start(kFrame, n);
    step.finish(false);
  }
  EXPECT_EQ(step.anchorAgreements(), (std::vector<double>{1, 1}));  // frames 1 and 2, never 0
}

TEST(TrackStep, MissingOrEmptyOutputsFail) {
  struct Row {
    const char* name;
    std::function<void(RecordingModels::Decoded&)> change;
    bool fails;
  };
  const std::vector<Row> rows = {
      {"no score", [](auto& d) { d.withScore = false; }, true},
      {"empty margin", [](auto& d) { d.margin = std::vector<float>{}; }, true},
      {"short logits", [](auto& d) { d.high.resize(kSquare - 1); }, true},
      {"no margin", [](auto& d) { d.margin.reset(); }, false},
  };
  for (const Row& row : rows) {
    RecordingModels models;
    models.decoder = [&](int) {
      RecordingModels::Decoded d{std::vector<float>(kSquare, 1.0f)};
      row.change(d);
      return d;
    };
    TrackStep step(models, [] { return std::vector<float>(kSquare, 1.0f); }, 100, 0, nullptr);
    step.start(kFrame, 0);
    step.finish(false);
    if (row.fails) {
      EXPECT_THROW(step.start(kFrame, 1), MaskHelperError) << row.name;
    } else {
      step.start(kFrame, 1);
      EXPECT_EQ(step.margins().back(), 0.0f) << row.name;
    }
  }
  // A seed of the wrong size fails instead of reading past its end.
  RecordingModels models;
  TrackStep step(models, [] { return std::vector<float>(10, 1.0f); }, 100, 0, nullptr);
  EXPECT_THROW(step.start(kFrame, 0), MaskHelperError);
}
