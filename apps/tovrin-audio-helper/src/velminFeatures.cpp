/*
 * Turns a 20 s chunk of samples into the three stacked planes the model reads. The constructor
 * prepares the transform, window and mel filters once, and extract reuses them for each chunk. It
 * makes one pass over the frames for zero crossings and mel energies while tracking the loudest
 * cell, then converts the whole plane to dB against that cell, and only then takes each frame's
 * variance, which is defined on the dB values.
 */
#include "velminFeatures.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tovrin::audio {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kMelLogStep = 0.06875177742094912;  // ln(6.4) / 27

// Linear below 1000 Hz and logarithmic above; both branches give 15 mel at 1000 Hz, and 6400 Hz
// gives 15 + 27 = 42.
double hzToMel(double f) { return f < 1000 ? 3 * f / 200 : 15 + std::log(f / 1000) / kMelLogStep; }
double melToHz(double m) { return m < 15 ? 200 * m / 3 : 1000 * std::exp((m - 15) * kMelLogStep); }

int sign(float v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
}  // namespace

// Places count + 2 points evenly in mel from 0 to half the sample rate; filter m rises from point
// m to m + 1 and falls to m + 2. With 16000, 400 and 128 the points start about 23.4 Hz apart and
// bins are 40 Hz apart, so filter 0 (0 to 46.8 Hz) keeps just bin 1.
std::vector<MelFilter> makeMelFilters(int sampleRate, int fftSize, int count) {
  const double top = hzToMel(sampleRate / 2.0);
  std::vector<double> hz(static_cast<size_t>(count + 2));
  for (int i = 0; i < count + 2; ++i) hz[static_cast<size_t>(i)] = melToHz(top * i / (count + 1));
  std::vector<MelFilter> filters(static_cast<size_t>(count));
  for (int m = 0; m < count; ++m) {
    const double lower = hz[static_cast<size_t>(m)], centre = hz[static_cast<size_t>(m + 1)],
                 upper = hz[static_cast<size_t>(m + 2)];
    for (int k = 0; k <= fftSize / 2; ++k) {
      const double f = double(sampleRate) * k / fftSize;
      const double rising = (f - lower) / (centre - lower);
      const double falling = (upper - f) / (upper - centre);
      const double w = 2 / (upper - lower) * std::max(0.0, std::min(rising, falling));
      if (w > 0) {
        filters[static_cast<size_t>(m)].bins.push_back(k);
        filters[static_cast<size_t>(m)].weights.push_back(w);
      }
    }
  }
  return filters;
}

VelminFeatureExtractor::VelminFeatureExtractor() {
  dft_ = RealFrameDft::create(fftSize);
  if (!dft_) throw std::runtime_error("Could not set up the 400-point DFT");
  window_.resize(fftSize);
  // Dividing by fftSize, not fftSize - 1, makes the window periodic: 0 at i = 0, 1 at i = 200, and
  // no second zero at the end.
  for (int i = 0; i < fftSize; ++i)
    window_[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * i / fftSize));
  filters_ = makeMelFilters(sampleRate, fftSize, melCount);
}

std::vector<float> VelminFeatureExtractor::extract(const std::vector<float>& chunk) {
  if (chunk.size() != static_cast<size_t>(chunkSamples))
    throw std::invalid_argument("Velmin features need a chunk of 320000 samples");
  constexpr int pad = fftSize / 2;
  std::vector<float> padded(static_cast<size_t>(chunkSamples + 2 * pad), 0.0f);
  std::copy(chunk.begin(), chunk.end(), padded.begin() + pad);

  constexpr size_t plane = size_t(melCount) * frameCount;
  std::vector<float> out(tensorSize, 0.0f);
  float* mel = out.data();                 // channel 0: [m][t]
  std::vector<float> zcr(frameCount);
  std::vector<float> frame(fftSize), re(fftSize / 2 + 1), im(fftSize / 2 + 1);
  std::vector<double> power(fftSize / 2 + 1);
  double maximum = 1e-10;
  for (int t = 0; t < frameCount; ++t) {
    // The last frame starts at 2000 * 160 = 320000 and ends at 320400, exactly the padded length.
    const float* seg = padded.data() + size_t(t) * hopSize;
    double crossings = 0;
    // Works on the unwindowed samples. Plus to minus adds 1 and plus to zero adds 0.5, so passing
    // through a zero still totals 1.
    for (int i = 1; i < fftSize; ++i) crossings += std::abs(sign(seg[i]) - sign(seg[i - 1])) / 2.0;
    zcr[static_cast<size_t>(t)] = static_cast<float>(crossings / fftSize);
    for (int i = 0; i < fftSize; ++i) frame[static_cast<size_t>(i)] = seg[i] * window_[static_cast<size_t>(i)];
    dft_->forward(frame.data(), re.data(), im.data());
    for (size_t k = 0; k < power.size(); ++k) {
      const double r = re[k], j = im[k];
      power[k] = r * r + j * j;
    }
    for (int m = 0; m < melCount; ++m) {
      const MelFilter& f = filters_[static_cast<size_t>(m)];
      double e = 0;
      for (size_t p = 0; p < f.bins.size(); ++p) e += f.weights[p] * power[static_cast<size_t>(f.bins[p])];
      mel[size_t(m) * frameCount + size_t(t)] = static_cast<float>(e);
      if (e > maximum) maximum = e;
    }
  }
  // A silent chunk keeps the starting maximum 1e-10, so ref is -100 and each cell becomes 0 dB,
  // not -80.
  const double ref = 10 * std::log10(maximum);
  for (size_t i = 0; i < plane; ++i)
    mel[i] = static_cast<float>(std::max(10 * std::log10(std::max(double(mel[i]), 1e-10)) - ref, -80.0));

  float* var = out.data() + plane;
  float* zc = out.data() + 2 * plane;
  for (int t = 0; t < frameCount; ++t) {
    double sum = 0;
    for (int m = 0; m < melCount; ++m) sum += mel[size_t(m) * frameCount + size_t(t)];
    const double mean = sum * (1.0 / melCount);
    double sq = 0;
    for (int m = 0; m < melCount; ++m) {
      const double d = mel[size_t(m) * frameCount + size_t(t)] - mean;
      sq += d * d;
    }
    const auto v = static_cast<float>(sq / (melCount - 1));
    for (int m = 0; m < melCount; ++m) {
      var[size_t(m) * frameCount + size_t(t)] = v;
      zc[size_t(m) * frameCount + size_t(t)] = zcr[static_cast<size_t>(t)];
    }
  }
  return out;
}

}  // namespace tovrin::audio
