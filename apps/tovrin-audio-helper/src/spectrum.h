#pragma once
// The octave-band spectrum. SpectrumEngine cuts interleaved float audio into
// consecutive 0.4 s windows and measures ten octave bands (31.25 Hz ... 16 kHz) in each, in dBFS
// relative to a full-scale sine; runSpectrumAnalysis is the "spectrum" analysis of `analyze`.
//
// Implementation notes (same results as measuring one window at a time, bit for bit):
//   - windows are measured a few at a time on a small worker pool (while the next ones decode),
//     each worker with its own transforms; per-channel powers are summed in channel order and
//     the summary is updated in window order, so the arithmetic is exactly the sequential one;
//   - sample memory is a few windows per channel whatever the file's length, and the emitted
//     windows are kept compactly (10 integers each) and written as a streamed array.
#include "dft.h"
#include "json/json.h"
#include "media/asset.h"
#include "streamedJson.h"
#include "workerPool.h"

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

// One emitted window.
struct SpectrumWindow {
  double start = 0;
  double end = 0;
  std::array<std::optional<double>, 10> bands;  // level in dBFS rounded to 0.1, or null
};

class SpectrumEngine {
 public:
  using DftFactory = std::function<std::unique_ptr<BluesteinDFT>(int n)>;
  // `workers` 0: WorkerPool::defaultWorkers().
  SpectrumEngine(int channels, int sampleRate, int workers = 0);
  // A test seam: the factory stands in for the platform's setups (it may refuse lengths); one
  // worker, so the factory is asked exactly as the one-window form does.
  SpectrumEngine(int channels, int sampleRate, DftFactory factory);
  ~SpectrumEngine();

  // Interleaved samples, frames x channels values.
  void accept(const float* interleaved, int64_t frames);
  // Emits the last, partial window and returns the summary object.
  json::Value finish();

  std::size_t windowCount() const;
  SpectrumWindow window(std::size_t index) const;
  std::vector<SpectrumWindow> windows() const;
  json::Value windowJSON(std::size_t index) const;
  json::Value windowsJSON() const;                       // the whole array
  std::shared_ptr<const LazyArray> lazyWindows() const;  // the array, built while it is written
  int channels() const { return channels_; }
  int sampleRate() const { return sampleRate_; }

 private:
  struct Store;
  struct Job;
  struct WorkerState;
  void queueWindow(bool finalPartial);
  void startPending();      // measures the pending windows on the pool while decoding goes on
  void completeInFlight();  // waits for them and applies their results in window order
  void measureChannel(Job& job, int channel, WorkerState& ws);
  void finalize(Job& job);

  int channels_;
  int sampleRate_;
  std::shared_ptr<Store> store_;
  int64_t windowIndex_ = 0;
  int64_t nextFrame_ = 0;
  std::vector<std::vector<float>> channelBuffers_;
  std::vector<std::unique_ptr<Job>> pending_;
  std::vector<std::unique_ptr<Job>> inFlight_;
  std::vector<std::pair<Job*, int>> tasks_;
  std::function<void(std::size_t, int)> taskFn_;
  std::vector<std::vector<std::vector<float>>> spareBuffers_;
  DftFactory factory_;
  std::unique_ptr<WorkerPool> pool_;
  std::vector<std::unique_ptr<WorkerState>> workerStates_;
  std::size_t batch_ = 1;
  std::array<double, 10> bandPowerSum_{};
  std::array<double, 10> bandPowerMax_{};
  std::array<int64_t, 10> bandMeasuredWindows_{};
};

// The bins [first, end) of the octave band centred on fc for a window of n frames; first >= end
// when the band has no bins (its lower edge at or above the Nyquist frequency).
std::pair<int64_t, int64_t> spectrumBandBins(double fc, int n, int sampleRate);

// Level of a linear power in dB rounded half away from zero to 0.1.
double roundedLevel(double power);

// The "spectrum" analysis: the first audio track, whole, at its own rate and channel count.
// Ends the process through emitError for its own failures; throws what the platform throws.
// Its "windows" member is a streamed array (see streamedJson.h); materialize() expands it.
json::Value runSpectrumAnalysis(const media::Asset& asset);

}  // namespace tovrin::audio
