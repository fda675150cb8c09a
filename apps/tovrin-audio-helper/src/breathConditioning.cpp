/*
 * Conditions a recording using its own quietest one-second blocks as the reference for hum and
 * noise. Blocks are ranked by level, their median spectrum yields hum peaks, and each peak becomes
 * a narrow cut run over a copy of the samples. The reducer then subtracts a per-bin noise estimate
 * taken from the same blocks of the notched signal. Both stages index blocks by sample rate, so
 * the indices hold only for audio of the same length and rate.
 */
#include "breathConditioning.h"

#include "breathAudio.h"
#include "breathTypes.h"

#include <algorithm>
#include <cmath>

namespace tovrin::audio {
namespace {
constexpr double kPi = 3.14159265358979323846;
// A frame of this size spans one second, so bin k lies at k Hz whatever the sample rate.
constexpr int kHumDftSize = 1600;
// Search range in Hz. The two end bins serve only as neighbours, so a peak can lie from 36 to 399.
constexpr int kHumLowBin = 35, kHumHighBin = 400;
constexpr double kMaxReductionDb = 12;
}  // namespace

QuietBlocks quietBlockIndices(const std::vector<float>& samples, int sampleRate) {
  QuietBlocks q;
  const size_t B = static_cast<size_t>(std::max(sampleRate, 1));
  const size_t blocks = samples.size() / B;
  if (blocks == 0) {
    // Under one second there is no full block to rank, so block 0 is named anyway; the later
    // stages clamp their reads to the samples that exist.
    q.indices = {0};
    q.cutoff = 0;
    return q;
  }
  std::vector<double> rms(blocks);
  for (size_t j = 0; j < blocks; ++j) {
    double s = 0;
    for (size_t i = j * B; i < (j + 1) * B; ++i) s += double(samples[i]) * double(samples[i]);
    rms[j] = std::sqrt(s / double(B));
  }
  // The cutoff is interpolated and the test below includes equality: with 11 distinct levels the
  // rank is 0.2 * 10 = 2, so the three quietest blocks pass. Samples after the last full second
  // are not ranked.
  q.cutoff = percentile(rms, 0.2);
  for (size_t j = 0; j < blocks; ++j)
    if (rms[j] <= q.cutoff) q.indices.push_back(static_cast<int>(j));
  // With NaN levels nothing compares; the first block stands in so later steps have one.
  if (q.indices.empty()) q.indices.push_back(0);
  return q;
}

std::vector<HumPeak> humPeaksFromMedianSpectrum(const std::vector<double>& med) {
  std::vector<HumPeak> peaks;
  // The loop reads up to index 400, so a shorter spectrum gives no peaks.
  if (med.size() < static_cast<size_t>(kHumHighBin + 1)) return peaks;
  for (int k = kHumLowBin + 1; k <= kHumHighBin - 1; ++k) {
    const auto uk = static_cast<size_t>(k);
    // Strict on the left and loose on the right, so a flat top counts once, at its left bin: 10,
    // 20, 20, 10 reports the first 20.
    if (!(med[uk - 1] < med[uk] && med[uk + 1] <= med[uk])) continue;
    // The local background is the median of up to 25 bins, which a narrow line hardly moves. Near
    // the edges the span shrinks: k = 36 uses bins 35 to 48.
    const int lo = std::max(k - 12, kHumLowBin), hi = std::min(k + 12, kHumHighBin);
    const std::vector<double> hood(med.begin() + lo, med.begin() + hi + 1);
    const double prominence = med[uk] - percentile(hood, 0.5);
    // Written as a negation so that a NaN prominence is rejected too.
    if (!(prominence >= 6)) continue;
    const double rounded = std::round(prominence);
    // The cut matches the prominence in whole dB and stops at 30: 6.4 gives -6, 34 gives -30.
    peaks.push_back({double(k), prominence, rounded >= 30 ? -30.0 : -rounded});
  }
  // Strongest first, because the selection below is greedy and must meet the stronger of two close
  // peaks before the weaker. Ties stay in frequency order.
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const HumPeak& a, const HumPeak& b) { return a.prominence > b.prominence; });
  std::vector<HumPeak> kept;
  for (const auto& p : peaks) {
    if (kept.size() >= 8) break;
    bool farEnough = true;
    // A peak at 57 Hz is dropped if a stronger one at 50 Hz was kept, while one at 58 Hz stays.
    for (const auto& k : kept)
      if (std::fabs(p.frequency - k.frequency) < 8) farEnough = false;
    if (farEnough) kept.push_back(p);
  }
  return kept;
}

std::vector<HumPeak> findHumPeaks(const std::vector<float>& samples, int sampleRate,
                                  const std::vector<int>& quietBlocks) {
  // The position clamp below needs at least one sample, and the block arithmetic a positive rate.
  if (samples.empty() || sampleRate < 1) return {};
  auto dft = RealFrameDft::create(kHumDftSize);
  if (!dft) return {};
  std::vector<std::vector<double>> levels(kHumHighBin + 1);
  std::vector<float> frame(kHumDftSize), re(kHumDftSize / 2 + 1), im(kHumDftSize / 2 + 1);
  const auto B = static_cast<int64_t>(sampleRate);
  const auto count = static_cast<int64_t>(samples.size());
  for (int b : quietBlocks) {
    for (int k = 0; k < kHumDftSize; ++k) {
      // Picks 1600 evenly spread samples from the block. Multiplying before dividing keeps
      // rounding from adding up: at 44100 Hz, k = 1 gives offset 27 and k = 2 gives 55.
      int64_t pos = b * B + (B * k) / kHumDftSize;
      if (pos > count - 1) pos = count - 1;
      const auto w = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * k / kHumDftSize));
      frame[static_cast<size_t>(k)] = samples[static_cast<size_t>(pos)] * w;
    }
    dft->forward(frame.data(), re.data(), im.data());
    for (int k = kHumLowBin; k <= kHumHighBin; ++k) {
      const auto uk = static_cast<size_t>(k);
      const float p = re[uk] * re[uk] + im[uk] * im[uk];
      // The floor turns zero power into -300 dB instead of minus infinity.
      levels[uk].push_back(10 * std::log10(std::max(double(p), 1e-30)));
    }
  }
  std::vector<double> med(kHumHighBin + 1, 0.0);
  // Bins below 35 have empty lists and come out as 0; the peak search never reads them.
  for (size_t k = 0; k < med.size(); ++k) med[k] = percentile(levels[k], 0.5);
  return humPeaksFromMedianSpectrum(med);
}

// Second-order peaking filter, starting from silence. A is the square root of the linear gain, and
// the gain at the centre is A squared: -12 dB gives A = 0.501 and 0.251 at the centre.
void applyPeakingFilterInPlace(std::vector<float>& x, int sampleRate, double frequency, double gainDb) {
  if (x.empty()) return;
  const double w0 = 2 * kPi * frequency / sampleRate;
  const double A = std::pow(10.0, gainDb / 40);
  const double alpha = std::sin(w0) / 40;  // sin(w0) / (2 Q) with Q = 20
  const double a0 = 1 + alpha / A;
  const double b0 = (1 + alpha * A) / a0, b1 = -2 * std::cos(w0) / a0, b2 = (1 - alpha * A) / a0;
  const double a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha / A) / a0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    // The input is saved before its slot is overwritten, and the feedback uses the double result
    // rather than the rounded float.
    const double xn = x[n];
    const double yn = b0 * xn + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x[n] = static_cast<float>(yn);
    x2 = x1; x1 = xn;
    y2 = y1; y1 = yn;
  }
}

std::vector<float> applyPeakingFilter(const std::vector<float>& x, int sampleRate, double frequency,
                                      double gainDb) {
  std::vector<float> y = x;
  applyPeakingFilterInPlace(y, sampleRate, frequency, gainDb);
  return y;
}

std::unique_ptr<NoiseReducer> NoiseReducer::create() {
  auto dft = ComplexDftPair::create(size);
  if (!dft) return nullptr;
  // The constructor is private, which rules out std::make_unique here.
  std::unique_ptr<NoiseReducer> r(new NoiseReducer());
  r->dft_ = std::move(dft);
  r->window_.resize(size);
  for (int i = 0; i < size; ++i)
    r->window_[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * i / size));
  return r;
}

// Widens a real frame to complex and transforms it in place, so re and im must each hold 512
// values.
void NoiseReducer::spectrum(const float* frame, float* re, float* im) {
  for (int i = 0; i < size; ++i) { re[i] = frame[i]; im[i] = 0; }
  dft_->forward(re, im);
}

std::vector<float> NoiseReducer::reduce(const std::vector<float>& x, int sampleRate,
                                        const std::vector<int>& quietBlocks) {
  const auto count = static_cast<int64_t>(x.size());
  // Less than one full frame cannot be analysed and is returned unchanged.
  if (count < size) return x;
  const auto B = static_cast<int64_t>(sampleRate);
  std::vector<float> frame(size), re(size), im(size);

  std::vector<std::vector<double>> noiseLists(size);
  for (int b : quietBlocks) {
    // Takes one frame from the middle of each quiet block, moved back if it would run past the
    // end: at 16000 Hz block 0 starts at 8000 - 256 = 7744.
    int64_t start = b * B + B / 2 - size / 2;
    if (start > count - size) start = count - size;
    if (start < 0) start = 0;
    for (int i = 0; i < size; ++i)
      frame[static_cast<size_t>(i)] = x[static_cast<size_t>(start + i)] * window_[static_cast<size_t>(i)];
    spectrum(frame.data(), re.data(), im.data());
    for (int k = 0; k < size; ++k) {
      const auto uk = static_cast<size_t>(k);
      const float p = re[uk] * re[uk] + im[uk] * im[uk];
      noiseLists[uk].push_back(p);
    }
  }
  std::vector<double> noise(size);
  // The median across blocks keeps one unusual block from setting the noise level of a bin.
  for (size_t k = 0; k < noise.size(); ++k) noise[k] = percentile(noiseLists[k], 0.5);

  const double floorGain = std::pow(10.0, -kMaxReductionDb / 20);  // 0.2511886431509580
  std::vector<float> out = makeSampleBuffer(x.size());
  int64_t lastStart = -1;
  for (int64_t start = 0; start + size <= count; start += hop) {
    lastStart = start;
    for (int i = 0; i < size; ++i)
      frame[static_cast<size_t>(i)] = x[static_cast<size_t>(start + i)] * window_[static_cast<size_t>(i)];
    spectrum(frame.data(), re.data(), im.data());
    for (int k = 0; k < size; ++k) {
      const auto uk = static_cast<size_t>(k);
      const double P = static_cast<double>(re[uk] * re[uk] + im[uk] * im[uk]);
      // Power is subtracted, then the root makes it an amplitude gain. P = 4 with noise 3 gives
      // sqrt(1/4) = 0.5; P = 1 with noise 3 would give 0 and is raised to the floor. The 1e-24
      // avoids 0/0 on silence.
      const double gain = std::max(std::sqrt(std::max(P - noise[uk], 0.0) / std::max(P, 1e-24)), floorGain);
      // One real gain on both parts changes the magnitude and leaves the phase alone.
      re[uk] *= static_cast<float>(gain);
      im[uk] *= static_cast<float>(gain);
    }
    dft_->inverse(re.data(), im.data());
    for (int i = 0; i < size; ++i) {
      const auto ui = static_cast<size_t>(i);
      const float w = window_[ui];
      // Dividing by size undoes the unnormalised transform pair. The window is applied a second
      // time, hence the squared weights below.
      out[static_cast<size_t>(start + i)] += re[ui] / size * w;
    }
  }
  // The overlap-add weight of sample i is the sum of w^2 over the frames covering it, added in
  // frame order; it is rebuilt here per sample instead of being kept in a second array.
  std::vector<float> w2(size);
  for (int i = 0; i < size; ++i) w2[static_cast<size_t>(i)] = window_[static_cast<size_t>(i)] * window_[static_cast<size_t>(i)];
  for (int64_t i = 0; i < count; ++i) {
    float weight = 0;
    // For i = 600 this gives 344 / 256 = 1, so start 256; the frame at 0 ends at 511. For small i
    // the negative quotient truncates to 0.
    const int64_t first = std::max<int64_t>(0, (i - size + hop) / hop * hop);  // earliest start covering i
    for (int64_t start = first; start <= i && start <= lastStart; start += hop)
      if (i - start < size) weight += w2[static_cast<size_t>(i - start)];
    // Squared windows at half overlap sum to between 0.5 and 1, so the division is needed for even
    // gain. Near-zero weights, as at sample 0 where the window is 0, are skipped.
    if (weight > 1e-6f) out[static_cast<size_t>(i)] /= weight;
  }
  return out;
}

ConditionedBreathAudio conditionBreathDetectionAudio(const std::vector<float>& samples, int sampleRate) {
  ConditionedBreathAudio c;
  const QuietBlocks quiet = quietBlockIndices(samples, sampleRate);
  const auto peaks = findHumPeaks(samples, sampleRate, quiet.indices);
  std::vector<float> notched = makeSampleBuffer(samples.size());
  std::copy(samples.begin(), samples.end(), notched.begin());
  json::Value notches = json::Value::array();
  for (const auto& p : peaks) {
    applyPeakingFilterInPlace(notched, sampleRate, p.frequency, p.attenuation);
    notches.push_back({{"frequencyHz", p.frequency}, {"prominenceDb", p.prominence},
                       {"attenuationDb", p.attenuation}});
  }
  // Runs after the notches, so the noise estimate sees the signal with its hum already cut.
  if (auto reducer = NoiseReducer::create())
    c.samples = reducer->reduce(notched, sampleRate, quiet.indices);
  else
    c.samples = std::move(notched);
  // Without a full block the cutoff is only a placeholder, so the report gives -240, the same
  // value the 1e-12 floor produces.
  const bool fullBlock = samples.size() >= static_cast<size_t>(std::max(sampleRate, 1));
  c.report = json::Value::object();
  c.report["noiseFloorDbfs"] = fullBlock ? 20 * std::log10(std::max(quiet.cutoff, 1e-12)) : -240.0;
  c.report["maximumNoiseReductionDb"] = 12;
  c.report["notches"] = notches;
  return c;
}

}  // namespace tovrin::audio
