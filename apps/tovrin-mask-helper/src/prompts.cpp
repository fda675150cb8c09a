/*
 * Turns a box and points into a black-and-white mask with the EdgeTAM networks.
 * edgetamPromptMask() runs the encoder once, promptPoints() flattens the prompt into lists,
 * decodePrompt() runs the prompt network twice on that one encoding, and maskFromLogits() cuts the
 * scores at zero. The mask keeps the square's size, so fitting it to the frame is left to the
 * caller.
 */
#include "prompts.h"

#include <algorithm>

#include "conversions.h"
#include "errors.h"
#include "trackCommand.h"

namespace tovrin::mask {

PromptEntries promptPoints(const SeedPrompt& prompt) {
  PromptEntries e;
  auto add = [&](float x, float y, float label) {
    e.coords.push_back(x);
    e.coords.push_back(y);
    e.labels.push_back(label);
  };
  if (prompt.box) {
    const PromptBox& b = *prompt.box;
    // A box with x 0.75 and width -0.5 gives edges 0.25 and 0.75, which become 256 and 768 in the
    // square. Fractions outside 0 to 1 are not clamped here.
    double x0 = std::min(b.x, b.x + b.width), x1 = std::max(b.x, b.x + b.width);
    double y0 = std::min(b.y, b.y + b.height), y1 = std::max(b.y, b.y + b.height);
    add(static_cast<float>(x0) * 1024.0f, static_cast<float>(y0) * 1024.0f, kLabelBoxTopLeft);
    add(static_cast<float>(x1) * 1024.0f, static_cast<float>(y1) * 1024.0f, kLabelBoxBottomRight);
  }
  for (const auto& p : prompt.include)
    add(static_cast<float>(p.x) * 1024.0f, static_cast<float>(p.y) * 1024.0f, kLabelInclude);
  for (const auto& p : prompt.exclude)
    add(static_cast<float>(p.x) * 1024.0f, static_cast<float>(p.y) * 1024.0f, kLabelExclude);
  add(0.0f, 0.0f, kLabelClosing);
  return e;
}

std::vector<float> decodePrompt(EdgeTAM& models, const EdgeTAM::Outputs& encoded,
                                const PromptEntries& entries) {
  const auto n = static_cast<int64_t>(entries.count());
  EdgeTAM::Inputs in;
  for (const char* name : {"top", "s0", "s1"})
    in[name] = requireOutput(encoded, kImageEncoder, name);
  in["coords"] = ml::Tensor({1, n, 2}, entries.coords);
  in["labels"] = ml::Tensor({1, n}, entries.labels);
  in["mask_input"] = ml::Tensor::filled({1, 1, 256, 256}, 0.0f);
  in["has_mask"] = ml::Tensor({1, 1}, {0.0f});
  auto first = models.run(kPromptFrame, in);
  // Only the two mask inputs are replaced; the image features, coordinates and labels set for the
  // first pass are used again.
  in["mask_input"] = ml::Tensor({1, 1, 256, 256}, requireValues(first, kPromptFrame, "low", kLowCount));
  in["has_mask"] = ml::Tensor({1, 1}, {1.0f});
  auto second = models.run(kPromptFrame, in);
  return requireValues(second, kPromptFrame, "high", kHighCount);
}

cv::Mat edgetamPromptMask(const cv::Mat& frameBgr, const SeedPrompt& prompt,
                          const std::string& modelsFolder) {
  EdgeTAM models(modelsFolder, ComputeUnits::cpuAndGPU, {kImageEncoder, kPromptFrame});
  auto encoded = models.run(kImageEncoder, {{"image", modelInput(frameBgr)}});
  PromptEntries entries = promptPoints(prompt);
  if (entries.count() > kMaxPromptEntries)
    throw MaskHelperError::usage("too many prompt points (at most 22)");
  return maskFromLogits(decodePrompt(models, encoded, entries));
}

cv::Mat maskFromLogits(const std::vector<float>& high) {
  // Checked first because the raw row pointers below would read past the end of a shorter list;
  // extra values are ignored.
  if (high.size() < kHighCount) throw MaskHelperError::failure("cannot make the prompt mask");
  cv::Mat mask(kSquareSide, kSquareSide, CV_8U);
  for (int r = 0; r < kSquareSide; ++r) {
    uint8_t* row = mask.ptr<uint8_t>(r);
    const float* logits = high.data() + static_cast<size_t>(r) * kSquareSide;
    // The comparison is strict, so a logit of exactly 0 counts as outside, and so does NaN.
    for (int c = 0; c < kSquareSide; ++c) row[c] = logits[c] > 0.0f ? 255 : 0;
  }
  return mask;
}

}  // namespace tovrin::mask
