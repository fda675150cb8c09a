/*
 * Turns each frame into a mask and into the memory that later frames are tracked from. start()
 * encodes the frame and takes logits, pointer and score from the seed on frame 0, or from the bank
 * through attention and the decoder after that. finish() thresholds those logits, stores the
 * frame's memory in the bank and updates the statistics. The two halves share encoded_, logits_,
 * ptr_, score_ and n_, so they must alternate, in frame order from 0: frame n attends to what the
 * finish() calls before it stored.
 */
#include "trackStep.h"

#include <cerrno>
#include <cmath>
#include <string>
#include <utility>

#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include "conversions.h"
#include "errors.h"

namespace tovrin::mask {

namespace {

constexpr int64_t kSide = 1024;
constexpr size_t kSquare = static_cast<size_t>(kSide * kSide);

// A lower bound only: a longer vector passes, and the loops and copies that follow use just its
// first kSquare values.
void requireSquare(const std::vector<float>& v, const char* what) {
  if (v.size() < kSquare)
    throw MaskHelperError::failure(std::string(what) + " holds " + std::to_string(v.size()) +
                                   " values, " + std::to_string(kSquare) + " needed");
}

// Keeps only the encoder outputs the other models take; each must be present.
EdgeTAM::Outputs encoderOutputs(EdgeTAM::Outputs all) {
  EdgeTAM::Outputs kept;
  for (const char* name : {"top", "s0", "s1"}) {
    // Checked before the move, while the value is still in `all`.
    requireOutput(all, kImageEncoder, name);
    kept[name] = std::move(all[name]);
  }
  return kept;
}

}  // namespace

double maskOverlap(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Extra values of a longer mask are ignored. Example: {1,1,0} and {1,0,0} give both = 1, either
  // = 2, overlap 0.5.
  const size_t n = std::min(a.size(), b.size());
  size_t both = 0, either = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool x = a[i] != 0, y = b[i] != 0;
    both += x && y;
    either += x || y;
  }
  // Without the empty case 0 / 0 would put a NaN into the overlap figures.
  return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

// The models are held by reference and must outlive this object.
TrackStep::TrackStep(EdgeTAM& models, SeedReader seed, int64_t expectedFrames,
                     int64_t anchorInterval, PersonMasker person)
    : models_(models),
      seed_(std::move(seed)),
      anchorInterval_(anchorInterval),
      person_(std::move(person)),
      bank_(expectedFrames) {}

ml::Tensor TrackStep::squareTensor(const std::vector<float>& values) const {
  // `values` must hold at least kSquare values, or the end iterator runs past the vector; callers
  // check or size it first.
  return ml::Tensor({1, 1, kSide, kSide}, std::vector<float>(values.begin(), values.begin() + kSquare));
}

std::vector<float> TrackStep::firstFramePointer(const std::vector<float>& mask01) {
  // A copy, so that the mask is not added to encoded_, which finish() still needs. The mask must
  // belong to the frame encoded last.
  EdgeTAM::Inputs in = encoded_;
  in["mask"] = squareTensor(mask01);
  auto out = models_.run(kFirstFrame, in);
  return requireValues(out, kFirstFrame, "ptr", kPtrCount);
}

std::vector<float> TrackStep::encodeMemory(const std::vector<float>& logits, float score) {
  EdgeTAM::Inputs in;
  in["top"] = encoded_.at("top");
  in["high"] = squareTensor(logits);
  in["score"] = ml::Tensor({1, 1}, {score});
  auto out = models_.run(kMemoryEncoder, in);
  return requireValues(out, kMemoryEncoder, "feats", kFeatsCount);
}

void TrackStep::start(const cv::Mat& frameBgr, int64_t n) {
  frame_ = frameBgr;
  n_ = n;
  // The input tensor's storage goes back to imageInput_ after the run, for the next frame.
  fillModelInput(frameBgr, imageInput_, inputScratch_);
  EdgeTAM::Inputs encoderIn;
  encoderIn["image"] = std::move(imageInput_);
  auto encoderOut = models_.run(kImageEncoder, encoderIn);
  imageInput_ = std::move(encoderIn["image"]);
  encoded_ = encoderOutputs(std::move(encoderOut));

  if (n == 0) {
    std::vector<float> seed = seed_();
    requireSquare(seed, "the seed mask");
    logits_.resize(kSquare);
    // Maps 0 to -10 and 1 to +10, so the > 0 threshold in finish() gives the seed back.
    for (size_t i = 0; i < kSquare; ++i) logits_[i] = seed[i] * 20.0f - 10.0f;
    ptr_ = firstFramePointer(seed);
    // Above zero, so finish() does not count the seed frame as lost.
    score_ = 10.0f;
    // The decoder does not run on frame 0; the placeholder keeps margins_[n] the margin of frame
    // n.
    margins_.push_back(0.0f);
    return;
  }

  bank_.assembleInto(n, models_.memPos(), models_.tpos(), assembled_);
  EdgeTAM::Inputs attention;
  attention["top"] = encoded_.at("top");
  attention["memory"] = ml::Tensor({1, MemoryBank::kTokens, MemoryBank::kChannels}, std::move(assembled_.memory));
  attention["memory_pos"] = ml::Tensor({1, MemoryBank::kTokens, MemoryBank::kChannels}, std::move(assembled_.pos));
  attention["key_bias"] = ml::Tensor({1, MemoryBank::kTokens}, std::move(assembled_.bias));
  auto attended = models_.run(kMemoryAttention, attention);
  // Hand the buffers back for the next frame.
  assembled_.memory = std::move(attention["memory"].data);
  assembled_.pos = std::move(attention["memory_pos"].data);
  assembled_.bias = std::move(attention["key_bias"].data);

  EdgeTAM::Inputs decoderIn;
  decoderIn["pix"] = requireOutput(attended, kMemoryAttention, "pix");
  // s0 and s1 bypass the attention and come straight from this frame's encoder.
  decoderIn["s0"] = encoded_.at("s0");
  decoderIn["s1"] = encoded_.at("s1");
  auto decoded = models_.run(kMaskDecoder, decoderIn);
  logits_ = requireValues(decoded, kMaskDecoder, "high", kHighCount);
  ptr_ = requireValues(decoded, kMaskDecoder, "ptr", kPtrCount);
  score_ = requireValues(decoded, kMaskDecoder, "score", 1)[0];
  // A decoder without a margin output has margin 0; one that has it must give a value.
  const float margin = decoded.count("margin") ? requireValues(decoded, kMaskDecoder, "margin", 1)[0] : 0.0f;
  margins_.push_back(margin);
}

void TrackStep::finish(bool corrected) {
  // Checked here because the pipeline may have replaced the logits since start().
  requireSquare(logits_, "the frame's mask logits");
  // The decoder's pointer and score describe the mask before the correction, so both are renewed
  // before the memory is encoded.
  if (corrected) {
    std::vector<float> mask01(kSquare);
    for (size_t i = 0; i < kSquare; ++i) mask01[i] = logits_[i] > 0 ? 1.0f : 0.0f;
    ptr_ = firstFramePointer(mask01);
    score_ = 10.0f;
  }

  FrameMemory memory{encodeMemory(logits_, score_), std::move(ptr_)};
  // Frame 0 is tested first, so it becomes the bank's first memory even when corrected.
  if (n_ == 0)
    bank_.setFirst(std::move(memory));
  else if (corrected)
    bank_.recordCorrected(n_, std::move(memory));
  else
    bank_.add(n_, std::move(memory));

  mask_.resize(kSquare);
  for (size_t i = 0; i < kSquare; ++i) mask_[i] = logits_[i] > 0 ? 1 : 0;

  // With an interval of 30 this runs on frames 30, 60, 90 and so on. An interval of 0 or less
  // turns anchors off, and testing it first avoids a modulo by zero.
  if (anchorInterval_ > 0 && n_ >= 1 && n_ % anchorInterval_ == 0) {
    cv::Mat bgr = frame_;
    // The channel count changes, so cvtColor allocates a new picture for bgr and leaves frame_'s
    // pixels alone.
    if (frame_.channels() == 4) cv::cvtColor(frame_, bgr, cv::COLOR_BGRA2BGR);
    std::vector<float> person = person_(bgr);
    requireSquare(person, "the person mask");
    std::vector<uint8_t> personMask01(kSquare);
    std::vector<float> personLogits(kSquare);
    for (size_t i = 0; i < kSquare; ++i) {
      personMask01[i] = person[i] > 0 ? 1 : 0;
      personLogits[i] = person[i] * 20.0f - 10.0f;
    }
    // Compares with this frame's own mask, so it must come before the swap below.
    anchorAgreements_.push_back(maskOverlap(personMask01, mask_));
    std::vector<float> anchorPtr = firstFramePointer(person);
    std::vector<float> anchorFeats = encodeMemory(personLogits, 10.0f);
    bank_.setAnchor(FrameMemory{std::move(anchorFeats), std::move(anchorPtr)});
  }

  if (score_ <= 0) lostFrames_.push_back(n_);  // NaN is not lost

  // Frame 0 has no predecessor, so entry i compares frames i and i + 1 and the list is one shorter
  // than the frames.
  if (hasPrevious_) frameIoU_.push_back(maskOverlap(mask_, previousMask_));
  std::swap(previousMask_, mask_);
  hasPrevious_ = true;
}

void TrackStep::progress(int64_t framesWritten) {
  if (framesWritten <= 0 || framesWritten % 30 != 0) return;
  const std::string line = "tracked " + std::to_string(framesWritten) + " frames\n";
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // write() may take only part of the line; the loop sends the rest.
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // progress is best effort
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace tovrin::mask
