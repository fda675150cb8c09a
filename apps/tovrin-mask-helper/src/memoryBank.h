#pragma once
// The tracker's memory of earlier frames, packed into the fixed inputs of the attention model.
//
// Every processed frame leaves a memory: 512 tokens x 64 channels of features and a 256-value
// object pointer (4 tokens x 64). For each frame after the first, assemble() lays a chosen subset
// into 11 frame slots of 512 tokens and 16 pointer slots of 4 tokens (5696 tokens in all), with
// their positional encodings and a key bias that masks the empty tokens.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tovrin::mask {

// Thrown when a list is shorter than the packing needs; the command ends with its message.
struct MemoryBankError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FrameMemory {
  std::vector<float> feats;  // >= 32768 values, token-major (token t, channel c at t*64 + c)
  std::vector<float> ptr;    // >= 256 values
};

struct AssembledMemory {
  std::vector<float> memory;  // 5696 x 64
  std::vector<float> pos;     // 5696 x 64
  std::vector<float> bias;    // 5696: 0 for a filled token, -10000 for an empty one
};

class MemoryBank {
 public:
  static constexpr int kChannels = 64;
  static constexpr int kFrameTokens = 512;
  static constexpr int kFrameSlots = 11;
  static constexpr int kPointerSlots = 16;
  static constexpr int kPointerTokens = 4;
  static constexpr int kTokens = kFrameSlots * kFrameTokens + kPointerSlots * kPointerTokens;  // 5696
  static constexpr int kFeatsValues = kFrameTokens * kChannels;                                // 32768
  static constexpr int kPtrValues = kPointerTokens * kChannels;                                // 256
  static constexpr int kTemporalRows = 7;
  static constexpr int kMaxConditioning = 5;
  static constexpr int kRecentDistance = 6;   // memory tokens look back this many frames
  static constexpr int64_t kKeepBehind = 16;  // add(n) keeps frames n-16 .. n
  static constexpr int64_t kCorrectionDrop = 7;
  static constexpr float kEmptyBias = -10000.0f;

  explicit MemoryBank(int64_t expectedFrames) : expectedFrames(expectedFrames) {}

  std::optional<FrameMemory> first;
  std::vector<FrameMemory> corrected;
  std::optional<FrameMemory> anchor;
  std::map<int64_t, FrameMemory> recent;
  int64_t expectedFrames = 0;

  // first, then the last 4 corrected memories (3 with an anchor), then the anchor; empty
  // without `first`. Pointers into the bank, valid until it changes.
  std::vector<const FrameMemory*> conditioning() const;

  // The attention inputs for frame n. Does not change the bank. Throws MemoryBankError when a
  // list it must read (memPos >= 32768, tpos >= 448, stored feats/ptr) is too short.
  AssembledMemory assemble(int64_t n, const std::vector<float>& memPos,
                           const std::vector<float>& tpos) const;
  // Same, into `out` (its buffers are reused from frame to frame).
  void assembleInto(int64_t n, const std::vector<float>& memPos, const std::vector<float>& tpos,
                    AssembledMemory& out) const;

  // An ordinary tracked frame: recent[n] = memory, then keep only keys >= n - 16.
  void add(int64_t n, FrameMemory memory);
  // Frame 0's memory.
  void setFirst(FrameMemory memory);
  // A frame whose mask a user correction replaced: append to `corrected`, then drop the frames
  // n-7 .. n-1 (and anything later) from `recent`.
  void recordCorrected(int64_t n, FrameMemory memory);
  // An anchor frame's memory; replaces the previous anchor.
  void setAnchor(FrameMemory memory);
};

}  // namespace tovrin::mask
