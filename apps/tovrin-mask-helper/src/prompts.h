#pragma once
// Prompts: a box and include/exclude points in fractions of the frame (from its top-left
// corner, y downwards), turned into the prompt decoder's coordinate and label lists, and the
// two-pass prompt decoding of one frame.
#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

#include "edgetamModels.h"

namespace tovrin::mask {

struct PromptPoint {
  double x = 0, y = 0;
};

struct PromptBox {
  double x = 0, y = 0, width = 0, height = 0;
};

struct SeedPrompt {
  std::optional<PromptBox> box;
  std::vector<PromptPoint> include;
  std::vector<PromptPoint> exclude;
};

// Labels of the prompt entries.
constexpr float kLabelBoxTopLeft = 2, kLabelBoxBottomRight = 3, kLabelInclude = 1,
                kLabelExclude = 0, kLabelClosing = -1;
// At most this many entries (closing entry included) reach the decoder.
constexpr size_t kMaxPromptEntries = 24;

// Coordinates in pixels of the 1024 square (x, y per entry) and labels, in the order: box
// corners (min, then max; a negative width or height swaps the edges), include points, exclude
// points, closing entry (0, 0) with label -1. No limit is applied here.
struct PromptEntries {
  std::vector<float> coords;  // 2 * count()
  std::vector<float> labels;
  size_t count() const { return labels.size(); }
};
PromptEntries promptPoints(const SeedPrompt& prompt);

// The two prompt_frame passes on one encoded frame: pass 1 with an empty mask input, pass 2
// fed pass 1's `low` with has_mask 1. Returns pass 2's `high`: 1024 x 1024 logits, rows from
// the top. No entry limit is applied here (track corrections have none). Throws
// MaskHelperError for missing or short outputs, ml::ModelError for model failures.
std::vector<float> decodePrompt(EdgeTAM& models, const EdgeTAM::Outputs& encoded,
                                const PromptEntries& entries);

// Loads image_encoder and prompt_frame from `modelsFolder`, encodes the upright frame (BGR,
// CV_8UC3), checks the entry limit ("too many prompt points (at most 22)", after the encoder
// ran), decodes and returns a 1024 x 1024 CV_8U mask: 255 where the logit is > 0, else 0.
cv::Mat edgetamPromptMask(const cv::Mat& frameBgr, const SeedPrompt& prompt,
                          const std::string& modelsFolder);

// 1024 x 1024 logits (rows from the top) as a CV_8U mask: 255 where the logit is > 0.
cv::Mat maskFromLogits(const std::vector<float>& high);

}  // namespace tovrin::mask
