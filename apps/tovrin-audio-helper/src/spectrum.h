#pragma once
// Part 1.110: the octave-band spectrum. SpectrumEngine cuts interleaved float audio into
// consecutive 0.4 s windows and measures ten octave bands (31.25 Hz ... 16 kHz) in each, in dBFS
// relative to a full-scale sine; runSpectrumAnalysis is the "spectrum" analysis of `analyze`.
#include "dft.h"
#include "json/json.h"
#include "media/asset.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin::audio {

extern const std::array<double, 10> SPECTRUM_BAND_CENTERS_HZ;

// One emitted window, kept compact; windowsJSON() gives the Part's window objects.
struct SpectrumWindow {
  double start = 0;
  double end = 0;
  std::array<std::optional<double>, 10> bands;  // level in dBFS rounded to 0.1, or null
};

class SpectrumEngine {
 public:
  using DftFactory = std::function<std::unique_ptr<BluesteinDFT>(int n)>;
  SpectrumEngine(int channels, int sampleRate);
  // A test seam: the factory stands in for the platform's setups (it may refuse lengths).
  SpectrumEngine(int channels, int sampleRate, DftFactory factory);

  // Interleaved samples, frames x channels values.
  void accept(const float* interleaved, int64_t frames);
  // Emits the last, partial window and returns the summary object.
  json::Value finish();

  const std::vector<SpectrumWindow>& windows() const { return windows_; }
  json::Value windowsJSON() const;
  int channels() const { return channels_; }
  int sampleRate() const { return sampleRate_; }

 private:
  void emitWindow(bool finalPartial);
  void measureBands(int n, std::array<std::optional<double>, 10>& bands);
  BluesteinDFT* dft(int n);
  const std::vector<float>& hann(int n, double& energy);

  int channels_;
  int sampleRate_;
  std::vector<SpectrumWindow> windows_;
  int64_t windowIndex_ = 0;
  int64_t nextFrame_ = 0;
  std::vector<std::vector<float>> channelBuffers_;
  std::map<int, std::unique_ptr<BluesteinDFT>> dftCache_;
  DftFactory factory_;
  std::array<double, 10> bandPowerSum_{};
  std::array<double, 10> bandPowerMax_{};
  std::array<int64_t, 10> bandMeasuredWindows_{};
  // Work storage kept between windows.
  std::map<int, std::pair<std::vector<float>, double>> hannCache_;
  std::vector<float> x_, re_, im_;
};

// The bins [first, end) of the octave band centred on fc for a window of n frames; first >= end
// when the band has no bins (its lower edge at or above the Nyquist frequency).
std::pair<int64_t, int64_t> spectrumBandBins(double fc, int n, int sampleRate);

// Level of a linear power in dB rounded half away from zero to 0.1.
double roundedLevel(double power);

// The "spectrum" analysis: the first audio track, whole, at its own rate and channel count.
// Ends the process through emitError for its own failures; throws what the platform throws.
json::Value runSpectrumAnalysis(const media::Asset& asset);

}  // namespace tovrin::audio
