#pragma once
// The Velmin model input: a three-channel [1, 3, 128, 2001] tensor per 20 s chunk at 16 kHz.
//   channel 0: log-mel (Slaney scale and area norm) in dB below the chunk's loudest cell, >= -80
//   channel 1: the frame's variance of its 128 log-mel values (÷127), on every row
//   channel 2: the frame's zero-crossing rate (half counts through zero, ÷400), on every row
// Frame t is centred at t*10 ms; the chunk is padded with 200 zeros on each side.
#include "breathDft.h"

#include <memory>
#include <vector>

namespace tovrin::audio {

struct MelFilter {
  std::vector<int> bins;
  std::vector<double> weights;
};

std::vector<MelFilter> makeMelFilters(int sampleRate, int fftSize, int count);

class VelminFeatureExtractor {
 public:
  static constexpr int sampleRate = 16000;
  static constexpr int fftSize = 400;
  static constexpr int hopSize = 160;
  static constexpr int melCount = 128;
  static constexpr int frameCount = 2001;
  static constexpr int chunkSamples = 320000;
  static constexpr size_t tensorSize = size_t(3) * melCount * frameCount;

  // Throws std::runtime_error when the transform cannot be set up.
  VelminFeatureExtractor();
  // `chunk` holds exactly chunkSamples samples; returns tensorSize floats in row-major order.
  std::vector<float> extract(const std::vector<float>& chunk);

 private:
  std::unique_ptr<RealFrameDft> dft_;
  std::vector<float> window_;
  std::vector<MelFilter> filters_;
};

}  // namespace tovrin::audio
