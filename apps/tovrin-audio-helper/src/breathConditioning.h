#pragma once
// Recording-specific conditioning before a second detection pass: notch the mains hum found in
// the quietest seconds, then subtract their steady noise floor (at most 12 dB per bin).
#include "breathDft.h"
#include "json/json.h"

#include <memory>
#include <vector>

namespace tovrin::audio {

struct ConditionedBreathAudio {
  std::vector<float> samples;
  json::Value report;   // {noiseFloorDbfs, maximumNoiseReductionDb, notches}
};

struct QuietBlocks {
  std::vector<int> indices;
  double cutoff = 0;
};

struct HumPeak {
  double frequency = 0;
  double prominence = 0;
  double attenuation = 0;
};

ConditionedBreathAudio conditionBreathDetectionAudio(const std::vector<float>& samples, int sampleRate);

QuietBlocks quietBlockIndices(const std::vector<float>& samples, int sampleRate);

std::vector<HumPeak> findHumPeaks(const std::vector<float>& samples, int sampleRate,
                                  const std::vector<int>& quietBlocks);

// The peak picking of findHumPeaks on a median spectrum in dB indexed by whole Hz (0...400).
std::vector<HumPeak> humPeaksFromMedianSpectrum(const std::vector<double>& medianDb);

std::vector<float> applyPeakingFilter(const std::vector<float>& samples, int sampleRate,
                                      double frequency, double gainDb);
// The same filter applied to `samples` in place.
void applyPeakingFilterInPlace(std::vector<float>& samples, int sampleRate, double frequency, double gainDb);

class NoiseReducer {
 public:
  static std::unique_ptr<NoiseReducer> create();
  static constexpr int size = 512;
  static constexpr int hop = 256;
  void spectrum(const float* frame, float* re, float* im);
  std::vector<float> reduce(const std::vector<float>& samples, int sampleRate,
                            const std::vector<int>& quietBlocks);

 private:
  NoiseReducer() = default;
  std::unique_ptr<ComplexDftPair> dft_;
  std::vector<float> window_;
};

}  // namespace tovrin::audio
