#pragma once
// The model work done on each tracked frame, in three pieces the pipeline calls in order:
//
//   start(frame, n)     encode the frame; its mask from the seed (n = 0) or from the memory of
//                       earlier frames; records the decoder's margin
//   finish(corrected)   after the pipeline's correction check: re-encode a corrected mask,
//                       encode the frame's memory into the bank, anchors, lost frames, overlap
//   progress(count)     the "tracked N frames" line every 30 frames
//
// Between start() and finish() the pipeline may replace logits() with corrected ones.
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conversions.h"
#include "edgetamModels.h"
#include "memoryBank.h"

namespace tovrin::mask {

// Overlap of two masks of equal size (non-zero = inside): |both| / |either|, 1 when both are
// empty.
double maskOverlap(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

class TrackStep {
 public:
  // The square person mask (1,048,576 values 0 or 1) of an upright BGR frame.
  using PersonMasker = std::function<std::vector<float>(const cv::Mat& frameBgr)>;
  // The square seed mask (1,048,576 values 0 or 1).
  using SeedReader = std::function<std::vector<float>()>;

  TrackStep(EdgeTAM& models, SeedReader seed, int64_t expectedFrames, int64_t anchorInterval,
            PersonMasker person);

  // Steps 1-4 for frame `n` (the number of frames handed over before it). The frame is BGR
  // or BGRA (alpha ignored); it is not copied, so its pixels must stay as they are until
  // finish() returns.
  void start(const cv::Mat& frameBgr, int64_t n);
  // The image encoder's outputs of the current frame (for prompt decoding of corrections).
  const EdgeTAM::Outputs& encoded() const { return encoded_; }
  // The current frame's 1024 x 1024 logits, rows from the top; may be replaced before finish().
  std::vector<float>& logits() { return logits_; }
  float score() const { return score_; }
  // Steps 5-10.
  void finish(bool corrected);
  // Writes "tracked N frames\n" to standard error when N is a multiple of 30.
  static void progress(int64_t framesWritten);

  const std::vector<float>& margins() const { return margins_; }
  const std::vector<double>& frameIoU() const { return frameIoU_; }
  const std::vector<int64_t>& lostFrames() const { return lostFrames_; }
  const std::vector<double>& anchorAgreements() const { return anchorAgreements_; }
  const MemoryBank& bank() const { return bank_; }

 private:
  ml::Tensor squareTensor(const std::vector<float>& values) const;
  std::vector<float> firstFramePointer(const std::vector<float>& mask01);
  std::vector<float> encodeMemory(const std::vector<float>& logits, float score);

  EdgeTAM& models_;
  SeedReader seed_;
  int64_t anchorInterval_;
  PersonMasker person_;
  MemoryBank bank_;
  AssembledMemory assembled_;

  // The current frame.
  cv::Mat frame_;
  int64_t n_ = -1;
  EdgeTAM::Outputs encoded_;
  ml::Tensor imageInput_;  // reused between frames
  ModelInputScratch inputScratch_;
  std::vector<float> logits_;
  std::vector<float> ptr_;
  float score_ = 0;

  std::vector<uint8_t> previousMask_;
  bool hasPrevious_ = false;
  std::vector<uint8_t> mask_;
  std::vector<float> margins_;
  std::vector<double> frameIoU_;
  std::vector<int64_t> lostFrames_;
  std::vector<double> anchorAgreements_;
};

}  // namespace tovrin::mask
