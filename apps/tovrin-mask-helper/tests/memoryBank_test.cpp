#include "memoryBank.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using tovrin::mask::AssembledMemory;
using tovrin::mask::FrameMemory;
using tovrin::mask::MemoryBank;
using tovrin::mask::MemoryBankError;

namespace {

constexpr int C = 64;

// A memory that names its source: every feature of token t, channel c is id + c/1000 + t/1e6,
// every pointer value is id.
FrameMemory memoryOf(int id) {
  FrameMemory m;
  m.feats.resize(512 * C);
  for (int t = 0; t < 512; ++t)
    for (int c = 0; c < C; ++c) m.feats[t * C + c] = float(id) + c / 1000.0f + t / 1e6f;
  m.ptr.assign(256, float(id));
  return m;
}

// memPos[j,c] = j/8 and tpos row r = 100 r + c, so pos - memPos names the temporal row.
std::vector<float> memPos() {
  std::vector<float> v(512 * C);
  for (int j = 0; j < 512; ++j)
    for (int c = 0; c < C; ++c) v[j * C + c] = j / 8.0f;
  return v;
}
std::vector<float> tpos() {
  std::vector<float> v(7 * C);
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < C; ++c) v[r * C + c] = 100.0f * r + c;
  return v;
}

struct Layout {
  std::vector<int> slotIds;     // source id of each filled frame slot, in slot order
  std::vector<int> slotRows;    // temporal row of each filled frame slot
  std::vector<int> pointerIds;  // source id of each filled pointer slot
};

// Reads the packing back and checks every token's bias, feature copy and encoding on the way.
Layout readBack(const AssembledMemory& a) {
  Layout out;
  EXPECT_EQ(a.memory.size(), 364544u);
  EXPECT_EQ(a.pos.size(), 364544u);
  EXPECT_EQ(a.bias.size(), 5696u);
  const auto mp = memPos();
  bool ended = false;
  for (int s = 0; s < 11; ++s) {
    const size_t base = size_t(s) * 512;
    const bool filled = a.bias[base] == 0.0f;
    if (!filled) {
      ended = true;
      for (int j = 0; j < 512; ++j) {
        EXPECT_EQ(a.bias[base + j], -10000.0f);
        for (int c = 0; c < C; ++c) {
          EXPECT_EQ(a.memory[(base + j) * C + c], 0.0f);
          EXPECT_EQ(a.pos[(base + j) * C + c], 0.0f);
        }
      }
      continue;
    }
    EXPECT_FALSE(ended) << "gap before frame slot " << s;
    const int id = int(a.memory[base * C] + 0.5f);
    const int row = int((a.pos[base * C] - mp[0]) / 100.0f + 0.5f);
    for (int j : {0, 1, 300, 511}) {
      EXPECT_EQ(a.bias[base + j], 0.0f);
      for (int c : {0, 7, 63}) {
        EXPECT_FLOAT_EQ(a.memory[(base + j) * C + c], float(id) + c / 1000.0f + j / 1e6f);
        EXPECT_FLOAT_EQ(a.pos[(base + j) * C + c], mp[j * C + c] + 100.0f * row + c);
      }
    }
    out.slotIds.push_back(id);
    out.slotRows.push_back(row);
  }
  ended = false;
  for (int k = 0; k < 16; ++k) {
    const size_t token = 5632 + size_t(k) * 4;
    const bool filled = a.bias[token] == 0.0f;
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(a.bias[token + q], filled ? 0.0f : -10000.0f);
      for (int c = 0; c < C; ++c) EXPECT_EQ(a.pos[(token + q) * C + c], 0.0f);
    }
    if (!filled) {
      ended = true;
      for (int v = 0; v < 256; ++v) EXPECT_EQ(a.memory[token * C + v], 0.0f);
      continue;
    }
    EXPECT_FALSE(ended) << "gap before pointer slot " << k;
    const float id = a.memory[token * C];
    for (int v = 0; v < 256; ++v) EXPECT_EQ(a.memory[token * C + v], id);
    out.pointerIds.push_back(int(id));
  }
  return out;
}

// Drives a bank in the tracker's calling order over frames 0..last: frame 0 sets `first`, a
// corrected frame is recorded as such, others are added; an anchor frame then sets the anchor
// (its memory is named 1000 + frame).
MemoryBank drive(int64_t expected, int last, const std::set<int>& corrected,
                 const std::set<int>& anchors) {
  MemoryBank bank(expected);
  const auto mp = memPos();
  const auto tp = tpos();
  for (int n = 0; n <= last; ++n) {
    if (n >= 1) (void)bank.assemble(n, mp, tp);  // called before the frame's memory exists
    if (n == 0)
      bank.setFirst(memoryOf(0));
    else if (corrected.count(n))
      bank.recordCorrected(n, memoryOf(n));
    else
      bank.add(n, memoryOf(n));
    if (anchors.count(n)) bank.setAnchor(memoryOf(1000 + n));
  }
  return bank;
}

struct BankCase {
  const char* name;
  int64_t expected;
  int last;  // frames 0..last processed, then frame last+1 assembled
  std::set<int> corrected;
  std::set<int> anchors;
  Layout want;
};

void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

class MemoryBankTable : public ::testing::TestWithParam<BankCase> {};

TEST_P(MemoryBankTable, PacksSlotsRowsAndPointers) {
  const BankCase& c = GetParam();
  MemoryBank bank = drive(c.expected, c.last, c.corrected, c.anchors);
  Layout got = readBack(bank.assemble(c.last + 1, memPos(), tpos()));
  EXPECT_EQ(got.slotIds, c.want.slotIds);
  EXPECT_EQ(got.slotRows, c.want.slotRows);
  EXPECT_EQ(got.pointerIds, c.want.pointerIds);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, MemoryBankTable,
    ::testing::Values(
        // Frame 1 after a plain start: only frame 0, as conditioning (row 6); frame 0 is never
        // in `recent`, so it is not counted again as a recent frame.
        BankCase{"frame1", 100, 0, {}, {}, {{0}, {6}, {0}}},
        // Frame 10: first, then frames 4..9 at rows 5..0; pointers 0 then 9 down to 1.
        BankCase{"frame10", 100, 9, {}, {},
                 {{0, 4, 5, 6, 7, 8, 9}, {6, 5, 4, 3, 2, 1, 0}, {0, 9, 8, 7, 6, 5, 4, 3, 2, 1}}},
        // Pointer look-back bounded by the expected frame count.
        BankCase{"expected1", 1, 9, {}, {}, {{0, 4, 5, 6, 7, 8, 9}, {6, 5, 4, 3, 2, 1, 0}, {0}}},
        BankCase{"expected5", 5, 9, {}, {},
                 {{0, 4, 5, 6, 7, 8, 9}, {6, 5, 4, 3, 2, 1, 0}, {0, 9, 8, 7, 6}}},
        // A range shorter than half a frame: empty look-back, no failure.
        BankCase{"expected0", 0, 3, {}, {}, {{0, 1, 2, 3}, {6, 2, 1, 0}, {0}}},
        BankCase{"expectedNegative", -4, 3, {}, {}, {{0, 1, 2, 3}, {6, 2, 1, 0}, {0}}},
        // Frame 30: recent frames 24..29; 15 pointers back reach frame 15 (16 slots in all).
        BankCase{"lookBackFull", 100, 29, {}, {},
                 {{0, 24, 25, 26, 27, 28, 29},
                  {6, 5, 4, 3, 2, 1, 0},
                  {0, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15}}},
        // A correction at 20 drops frames 13..19; at 21 the frame slots hold first and the
        // corrected frame, the pointers then come from frames 12 down to 6.
        BankCase{"correction20", 100, 20, {20}, {},
                 {{0, 20}, {6, 6}, {0, 20, 12, 11, 10, 9, 8, 7, 6}}},
        // Six corrections and an anchor: first, the last 3 corrections, the anchor.
        BankCase{"sixCorrectionsAnchor", 100, 13, {2, 4, 6, 8, 10, 12}, {13},
                 {{0, 8, 10, 12, 1013, 13}, {6, 6, 6, 6, 6, 0}, {0, 8, 10, 12, 1013, 13}}},
        // Without the anchor: first and the last 4 corrections.
        BankCase{"sixCorrections", 100, 13, {2, 4, 6, 8, 10, 12}, {},
                 {{0, 6, 8, 10, 12, 13}, {6, 6, 6, 6, 6, 0}, {0, 6, 8, 10, 12, 13}}},
        // Every frame slot in use: 5 conditioning memories and 6 recent frames.
        BankCase{"allElevenSlots", 100, 19, {2, 4, 6, 8, 10, 12}, {13},
                 {{0, 8, 10, 12, 1013, 14, 15, 16, 17, 18, 19},
                  {6, 6, 6, 6, 6, 5, 4, 3, 2, 1, 0},
                  {0, 8, 10, 12, 1013, 19, 18, 17, 16, 15, 14, 13}}},
        // A later anchor replaces the earlier one; the anchor frame itself stays in `recent`.
        BankCase{"anchorReplaced", 100, 8, {}, {3, 6},
                 {{0, 1006, 3, 4, 5, 6, 7, 8}, {6, 6, 5, 4, 3, 2, 1, 0},
                  {0, 1006, 8, 7, 6, 5, 4, 3, 2, 1}}},
        // A correction at frame 0 becomes `first`; nothing is counted as a correction.
        BankCase{"correctedFrame0", 100, 2, {0}, {}, {{0, 1, 2}, {6, 1, 0}, {0, 2, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryBank, AddKeepsSeventeenFramesAndCorrectionPrunesSeven) {
  MemoryBank bank = drive(100, 40, {}, {});
  std::vector<int64_t> keys;
  for (auto& [k, v] : bank.recent) keys.push_back(k);
  std::vector<int64_t> want;
  for (int64_t k = 24; k <= 40; ++k) want.push_back(k);
  EXPECT_EQ(keys, want);

  MemoryBank corrected = drive(100, 20, {20}, {});
  keys.clear();
  for (auto& [k, v] : corrected.recent) keys.push_back(k);
  want.clear();
  for (int64_t k = 3; k <= 12; ++k) want.push_back(k);
  EXPECT_EQ(keys, want);
  EXPECT_EQ(corrected.corrected.size(), 1u);
}

TEST(MemoryBank, NoFirstGivesEmptyInputsEvenWithRecentFrames) {
  MemoryBank bank(100);
  for (int n = 1; n <= 5; ++n) bank.add(n, memoryOf(n));
  bank.corrected.push_back(memoryOf(3));
  bank.setAnchor(memoryOf(1004));
  EXPECT_TRUE(bank.conditioning().empty());
  // Nothing is read, so even missing positional tables do not fail.
  AssembledMemory a = bank.assemble(6, {}, {});
  for (float v : a.memory) ASSERT_EQ(v, 0.0f);
  for (float v : a.pos) ASSERT_EQ(v, 0.0f);
  for (float v : a.bias) ASSERT_EQ(v, -10000.0f);
}

TEST(MemoryBank, ShortListsFailInsteadOfReadingPastTheEnd) {
  MemoryBank bank = drive(100, 3, {}, {});
  auto shortTpos = tpos();
  shortTpos.resize(447);
  auto shortPos = memPos();
  shortPos.resize(32767);
  EXPECT_THROW((void)bank.assemble(4, memPos(), shortTpos), MemoryBankError);
  EXPECT_THROW((void)bank.assemble(4, shortPos, tpos()), MemoryBankError);
  EXPECT_THROW((void)bank.assemble(4, memPos(), {}), MemoryBankError);

  FrameMemory shortFeats = memoryOf(4);
  shortFeats.feats.resize(32767);
  bank.add(4, shortFeats);
  EXPECT_THROW((void)bank.assemble(5, memPos(), tpos()), MemoryBankError);

  MemoryBank shortPtr(100);
  FrameMemory m = memoryOf(0);
  m.ptr.resize(255);
  shortPtr.setFirst(m);
  try {
    (void)shortPtr.assemble(1, memPos(), tpos());
    FAIL() << "expected a failure";
  } catch (const MemoryBankError& e) {
    EXPECT_NE(std::string(e.what()).find("255"), std::string::npos) << e.what();
  }
}

}  // namespace
