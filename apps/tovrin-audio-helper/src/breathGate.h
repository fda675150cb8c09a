#pragma once
// Per-frame acoustic measurements (25 ms frames every 10 ms) and the level and shape gates that
// test detector candidates against thresholds learnt from the recording's quietest seconds.
#include "breathTypes.h"

#include <vector>

namespace tovrin::audio {

struct GateFrame {
  double rmsDb = -240;
  double highBandDb = -240;
  double zcr = 0;
  double flatness = 0;
};

struct GatedBreathEvents {
  std::vector<VelminEvent> events;
  BreathThresholds thresholds;
};

std::vector<GateFrame> breathGateFrames(const std::vector<float>& samples, int sampleRate);

// The frame size W and hop H in samples at `sampleRate`; false when no frame can be measured.
bool breathFrameSize(int sampleRate, int& W, int& H);
// The rmsDb of the frame of W samples at x, as breathFrameLevels measures it.
double breathFrameLevel(const float* x, int W);

// Only the rmsDb of each frame (the same values as breathGateFrames), without the transforms.
std::vector<double> breathFrameLevels(const std::vector<float>& samples, int sampleRate);

GatedBreathEvents gateBreathEvents(const std::vector<VelminEvent>& events,
                                   const std::vector<float>& samples, int sampleRate,
                                   bool includeShape);

// The gate's last step, exposed for tests: kept frame indices (ascending) to events. Indices at
// most 6 apart join one run; runs of at least 21 frames become events on the 10 ms grid, with
// the largest peak of the overlapping input events (0.064 when none overlaps).
std::vector<VelminEvent> gateRunsToEvents(const std::vector<int>& keptFrames,
                                          const std::vector<VelminEvent>& inputEvents);

}  // namespace tovrin::audio
