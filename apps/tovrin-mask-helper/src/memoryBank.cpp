/*
 * Keeps the memories of earlier frames and copies a selection of them into flat arrays for one
 * frame's attention step. The setters trim each memory and file it under `first`, `corrected`,
 * `anchor` or `recent`; conditioning() picks the long-lived ones, and assembleInto() places those
 * ahead of the recent frames, for features and pointers alike. Nothing is packed until `first` is
 * set, so setFirst() has to come before an assemble that is to see any memory.
 */
#include "memoryBank.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tovrin::mask {

namespace {

void needAtLeast(size_t have, size_t need, const char* what) {
  if (have < need)
    throw MemoryBankError(std::string(what) + " holds " + std::to_string(have) + " values, " +
                          std::to_string(need) + " needed");
}

// Keeps only what the packing reads, so a long model output does not cost memory for the
// lifetime of the bank.
FrameMemory trimmed(FrameMemory m) {
  // A list that is too short is stored as it is; assembleInto() throws for it once it selects that
  // memory.
  if (m.feats.size() > static_cast<size_t>(MemoryBank::kFeatsValues))
    m.feats.resize(MemoryBank::kFeatsValues);
  if (m.ptr.size() > static_cast<size_t>(MemoryBank::kPtrValues)) m.ptr.resize(MemoryBank::kPtrValues);
  m.feats.shrink_to_fit();
  m.ptr.shrink_to_fit();
  return m;
}

}  // namespace

std::vector<const FrameMemory*> MemoryBank::conditioning() const {
  std::vector<const FrameMemory*> out;
  if (!first) return out;
  out.push_back(&*first);
  const size_t keep = anchor ? 3 : 4;
  // The test keeps the unsigned subtraction from wrapping when there are few corrections. With 6
  // corrections and an anchor, `from` is 3 and indices 3, 4 and 5 are used.
  const size_t from = corrected.size() > keep ? corrected.size() - keep : 0;
  for (size_t i = from; i < corrected.size(); ++i) out.push_back(&corrected[i]);
  if (anchor) out.push_back(&*anchor);
  return out;
}

AssembledMemory MemoryBank::assemble(int64_t n, const std::vector<float>& memPos,
                                     const std::vector<float>& tpos) const {
  AssembledMemory out;
  assembleInto(n, memPos, tpos, out);
  return out;
}

void MemoryBank::assembleInto(int64_t n, const std::vector<float>& memPos,
                              const std::vector<float>& tpos, AssembledMemory& out) const {
  const size_t values = static_cast<size_t>(kTokens) * kChannels;
  // assign() overwrites every value, so a reused `out` carries nothing over from the previous
  // frame, and slots left unfilled stay zero and masked.
  out.memory.assign(values, 0.0f);
  out.pos.assign(values, 0.0f);
  out.bias.assign(kTokens, kEmptyBias);

  const auto cond = conditioning();
  if (cond.empty()) return;

  needAtLeast(memPos.size(), kFeatsValues, "the model folder's mem_pos.f32");
  needAtLeast(tpos.size(), static_cast<size_t>(kTemporalRows) * kChannels, "the model folder's tpos.f32");

  // Frame slots: conditioning memories (temporal row 6), then recent frames at distance
  // 6 .. 1 (row d - 1), oldest first, without gaps.
  struct Entry {
    const FrameMemory* mem;
    int row;
  };
  std::vector<Entry> entries;
  for (const FrameMemory* m : cond) entries.push_back({m, kTemporalRows - 1});
  // The row follows the distance, while the slot follows the order found. For n = 20 with frame 17
  // missing, frame 16 gets row 3 and frame 18 row 1, in neighbouring slots.
  for (int d = kRecentDistance; d >= 1; --d) {
    auto it = recent.find(n - d);
    if (it != recent.end()) entries.push_back({&it->second, d - 1});
  }
  // At most 5 conditioning and 6 recent entries can exist, which exactly fill the 11 slots.
  const size_t slots = std::min(entries.size(), static_cast<size_t>(kFrameSlots));
  for (size_t i = 0; i < slots; ++i) {
    const FrameMemory& m = *entries[i].mem;
    needAtLeast(m.feats.size(), kFeatsValues, "a frame memory's features");
    const float* trow = tpos.data() + static_cast<size_t>(entries[i].row) * kChannels;
    const size_t base = i * kFrameTokens;
    std::memcpy(out.memory.data() + base * kChannels, m.feats.data(), sizeof(float) * kFeatsValues);
    for (int j = 0; j < kFrameTokens; ++j) {
      float* p = out.pos.data() + (base + j) * kChannels;
      const float* mp = memPos.data() + static_cast<size_t>(j) * kChannels;
      for (int c = 0; c < kChannels; ++c) p[c] = mp[c] + trow[c];
      out.bias[base + j] = 0.0f;
    }
  }

  // Pointer slots: conditioning pointers, then recent frames nearest first, up to
  // min(expectedFrames, 16) - 1 frames back (none when that is below 1).
  std::vector<const FrameMemory*> pointers(cond.begin(), cond.end());
  const int64_t lookBack = std::min<int64_t>(expectedFrames, kPointerSlots) - 1;
  // Five conditioning pointers leave 11 places, so with nearest first it is the farthest frames
  // that drop out. Pointer tokens get no positional encoding: their `pos` stays zero.
  for (int64_t d = 1; d <= lookBack && pointers.size() < static_cast<size_t>(kPointerSlots); ++d) {
    auto it = recent.find(n - d);
    if (it != recent.end()) pointers.push_back(&it->second);
  }
  const size_t firstPointerToken = static_cast<size_t>(kFrameSlots) * kFrameTokens;
  for (size_t k = 0; k < pointers.size() && k < static_cast<size_t>(kPointerSlots); ++k) {
    needAtLeast(pointers[k]->ptr.size(), kPtrValues, "a frame memory's object pointer");
    const size_t token = firstPointerToken + k * kPointerTokens;
    std::memcpy(out.memory.data() + token * kChannels, pointers[k]->ptr.data(), sizeof(float) * kPtrValues);
    for (int q = 0; q < kPointerTokens; ++q) out.bias[token + q] = 0.0f;
  }
}

void MemoryBank::add(int64_t n, FrameMemory memory) {
  recent[n] = trimmed(std::move(memory));
  recent.erase(recent.begin(), recent.lower_bound(n - kKeepBehind));
}

void MemoryBank::setFirst(FrameMemory memory) { first = trimmed(std::move(memory)); }

void MemoryBank::recordCorrected(int64_t n, FrameMemory memory) {
  corrected.push_back(trimmed(std::move(memory)));
  // After a correction at frame 20, keys from 13 on are gone, so frame 21, which looks back to 15
  // for features, finds no recent ones; its pointers may still come from frames 6 to 12.
  recent.erase(recent.lower_bound(n - kCorrectionDrop), recent.end());
}

void MemoryBank::setAnchor(FrameMemory memory) { anchor = trimmed(std::move(memory)); }

}  // namespace tovrin::mask
