/*
 * Measures short overlapping frames and rebuilds detector events from those that stand out against
 * the recording's quiet seconds. Incoming events only mark which frames are candidates; level and
 * optional shape tests then choose among them, and the surviving frames are joined into new events
 * with their own boundaries. Frame index and time are tied throughout: frame j starts at about j *
 * 0.01 s. The level-only functions share the energy code with the full measurement, so their
 * values agree.
 */
#include "breathGate.h"

#include "breathDft.h"

#include <algorithm>
#include <cmath>

namespace tovrin::audio {
namespace {
// Also the longest frame accepted: 16000 Hz gives 400 samples and fits, 48000 Hz gives 1200 and is
// refused.
constexpr int kGateDftSize = 512;
constexpr double kPi = 3.14159265358979323846;

// Unwindowed energy (each square a 32-bit float, summed in double) and its level.
double frameEnergy(const float* x, int W) {
  double energy = 0;
  for (int i = 0; i < W; ++i) {
    const float sq = x[i] * x[i];
    energy += sq;
  }
  return energy;
}
double levelDb(double energy, int W) {
  const double rms = std::sqrt(energy / W);
  // -240 is the level of an RMS of 1e-12, so the scale has no jump at the floor. A NaN fails the
  // test and also ends up here.
  return rms >= 1e-12 ? 20 * std::log10(rms) : -240;
}
}  // namespace

// W and H are written even when the result is false. At 16000 Hz they are 400 and 160.
bool breathFrameSize(int sampleRate, int& W, int& H) {
  W = static_cast<int>(std::round(sampleRate * 0.025));
  H = static_cast<int>(std::round(sampleRate * 0.01));
  return W >= 1 && H >= 1 && W <= kGateDftSize;
}

double breathFrameLevel(const float* x, int W) { return levelDb(frameEnergy(x, W), W); }

std::vector<double> breathFrameLevels(const std::vector<float>& samples, int sampleRate) {
  std::vector<double> levels;
  int W = 0, H = 0;
  const auto count = static_cast<int64_t>(samples.size());
  if (!breathFrameSize(sampleRate, W, H) || count < W) return levels;
  // Only whole frames count: 16000 samples at 16000 Hz give 15600 / 160 + 1 = 98. The check above
  // keeps the difference from going negative.
  const int64_t frameCount = (count - W) / H + 1;
  levels.resize(static_cast<size_t>(frameCount));
  for (int64_t l = 0; l < frameCount; ++l) levels[static_cast<size_t>(l)] = breathFrameLevel(samples.data() + l * H, W);
  return levels;
}

std::vector<GateFrame> breathGateFrames(const std::vector<float>& samples, int sampleRate) {
  std::vector<GateFrame> frames;
  const int W = static_cast<int>(std::round(sampleRate * 0.025));
  const int H = static_cast<int>(std::round(sampleRate * 0.01));
  const auto count = static_cast<int64_t>(samples.size());
  if (W < 1 || H < 1 || W > kGateDftSize || count < W) return frames;
  auto dft = RealFrameDft::create(kGateDftSize);
  if (!dft) return frames;

  const int64_t frameCount = (count - W) / H + 1;
  std::vector<float> window(static_cast<size_t>(W));
  // This window is symmetric, dividing by W - 1, so a single-sample frame needs its own case.
  for (int i = 0; i < W; ++i)
    window[static_cast<size_t>(i)] =
        W > 1 ? static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * i / (W - 1))) : 1.0f;

  // Bin sets at this rate.
  int hiLo = -1, hiHi = -1, flLo = -1, flHi = -1;
  // At 16000 Hz bins are 31.25 Hz apart, so the high band is 64 to 252 and the flatness band 8 to
  // 252. A rate too low to reach a band leaves -1, and the frame keeps its default for that
  // measure.
  for (int k = 0; k <= kGateDftSize / 2; ++k) {
    const double f = double(sampleRate) * k / kGateDftSize;
    if (f >= 2000 && f <= 7900) { if (hiLo < 0) hiLo = k; hiHi = k; }
    if (f >= 250 && f <= 7900) { if (flLo < 0) flLo = k; flHi = k; }
  }

  std::vector<float> buf(kGateDftSize, 0.0f), re(kGateDftSize / 2 + 1), im(kGateDftSize / 2 + 1);
  std::vector<double> power(kGateDftSize / 2 + 1);
  frames.resize(static_cast<size_t>(frameCount));
  for (int64_t l = 0; l < frameCount; ++l) {
    const float* x = samples.data() + l * H;
    std::fill(buf.begin(), buf.end(), 0.0f);
    const double energy = frameEnergy(x, W);
    int crossings = 0;
    for (int i = 0; i < W; ++i) {
      buf[static_cast<size_t>(i)] = x[i] * window[static_cast<size_t>(i)];
      // Signs come from the unwindowed samples, and zero counts as positive: -1 to 0 is a
      // crossing, 0 to 1 is not.
      if (i > 0 && ((x[i - 1] < 0) != (x[i] < 0))) ++crossings;
    }
    dft->forward(buf.data(), re.data(), im.data());
    for (int k = 0; k <= kGateDftSize / 2; ++k) {
      const float p = re[static_cast<size_t>(k)] * re[static_cast<size_t>(k)] +
                      im[static_cast<size_t>(k)] * im[static_cast<size_t>(k)];
      // Keeps the logarithms below finite. Digital silence then has equal power in every bin and a
      // flatness of about 1.
      power[static_cast<size_t>(k)] = std::max(static_cast<double>(p), 1e-24);
    }
    GateFrame& g = frames[static_cast<size_t>(l)];
    g.rmsDb = levelDb(energy, W);
    if (hiLo >= 0) {
      double sum = 0;
      for (int k = hiLo; k <= hiHi; ++k) sum += power[static_cast<size_t>(k)];
      const double mean = sum / (hiHi - hiLo + 1);
      g.highBandDb = mean >= 1e-24 ? 10 * std::log10(mean) : -240;
    }
    g.zcr = double(crossings) / (W < 3 ? 1 : W - 1);
    if (flLo >= 0) {
      double logSum = 0, sum = 0;
      for (int k = flLo; k <= flHi; ++k) {
        logSum += std::log(power[static_cast<size_t>(k)]);
        sum += power[static_cast<size_t>(k)];
      }
      const double n = flHi - flLo + 1;
      // Geometric mean over arithmetic mean: powers 1 and 4 give 2 / 2.5 = 0.8. Even spectra come
      // near 1, tonal ones near 0.
      g.flatness = std::exp(logSum / n) / std::max(sum / n, 1e-24);
    }
  }
  return frames;
}

std::vector<VelminEvent> gateRunsToEvents(const std::vector<int>& kept,
                                          const std::vector<VelminEvent>& input) {
  std::vector<VelminEvent> out;
  auto close = [&](int a, int b) {
    // The length counts the bridged gaps as well. Frames 10 to 30 make 21 and become an event from
    // 0.10 to 0.30 s.
    if (b - a + 1 < 21) return;
    VelminEvent e;
    e.startSeconds = a * 0.01;
    e.endSeconds = b * 0.01;
    bool any = false;
    double peak = 0;
    for (const auto& in : input) {
      // Events that merely touch count as overlapping. The separate flag lets the first peak be
      // taken whatever its value.
      if (in.startSeconds <= e.endSeconds && in.endSeconds >= e.startSeconds) {
        peak = any ? std::max(peak, in.scorePeak) : in.scorePeak;
        any = true;
      }
    }
    e.scorePeak = any ? peak : kVelminScoreThreshold;
    out.push_back(e);
  };
  if (kept.empty()) return out;
  int a = kept[0], b = kept[0];
  for (size_t i = 1; i < kept.size(); ++i) {
    // Indices 40 and 46 join across five missing frames; 40 and 47 start a new run.
    if (kept[i] - b <= 6) {
      b = kept[i];
    } else {
      close(a, b);
      a = b = kept[i];
    }
  }
  // The last run is still open when the loop ends.
  close(a, b);
  return out;
}

GatedBreathEvents gateBreathEvents(const std::vector<VelminEvent>& events,
                                   const std::vector<float>& samples, int sampleRate,
                                   bool includeShape) {
  GatedBreathEvents result;
  const auto frames = breathGateFrames(samples, sampleRate);
  const auto N = static_cast<int64_t>(frames.size());
  // Returns with no thresholds at all. This also ensures a positive rate before the division by B.
  if (N == 0) return result;

  // Block RMS per whole second; the quietest fifth defines the recording's quiet frames.
  const size_t B = static_cast<size_t>(sampleRate);
  const size_t blocks = samples.size() / B;
  // Under one second, a single block of level 0 stands in; the cutoff is then 0 and every frame
  // counts as quiet.
  std::vector<double> blockRms(std::max<size_t>(blocks, 1), 0.0);
  for (size_t j = 0; j < blocks; ++j) {
    double s = 0;
    for (size_t i = j * B; i < (j + 1) * B; ++i) s += double(samples[i]) * double(samples[i]);
    blockRms[j] = std::sqrt(s / double(B));
  }
  const double cutoff = percentile(blockRms, 0.2);
  std::vector<double> quietRms, quietHigh;
  for (int64_t j = 0; j < N; ++j) {
    // Adding half a frame length assigns a frame by its centre: frame 99 gives 1.0025 and belongs
    // to second 1. Frames in a trailing partial second use the last full block.
    const auto block = std::min<int64_t>(static_cast<int64_t>(blockRms.size()) - 1,
                                         static_cast<int64_t>(double(j) * 0.01 + 0.0125));
    if (blockRms[static_cast<size_t>(block)] <= cutoff) {
      quietRms.push_back(frames[static_cast<size_t>(j)].rmsDb);
      quietHigh.push_back(frames[static_cast<size_t>(j)].highBandDb);
    }
  }
  // Reached when no frame qualified, as with NaN block levels; the whole recording then sets the
  // thresholds.
  if (quietRms.empty()) {
    for (const auto& f : frames) {
      quietRms.push_back(f.rmsDb);
      quietHigh.push_back(f.highBandDb);
    }
  }
  // A frame must exceed nearly all the quiet frames, while the top one percent cannot raise the
  // bar by much.
  const double L = percentile(quietRms, 0.99);
  const double M = percentile(quietHigh, 0.99);

  std::vector<char> mask(static_cast<size_t>(N), 0), shortMask(static_cast<size_t>(N), 0);
  for (const auto& e : events) {
    // Divide by the frame step (not multiply by 100) so grid times round as their decimals read.
    const double loD = std::max(0.0, std::floor(e.startSeconds / 0.01));
    // The upper bound is exclusive: an end of 0.305 s gives 31 + 1 = 32, so frame 31 is the last
    // one marked.
    const double hiD = std::min(std::ceil(e.endSeconds / 0.01) + 1, double(N));
    // Skips events beyond the last frame and those with a NaN end, before the conversion to
    // integers.
    if (!(loD < hiD)) continue;
    const auto lo = static_cast<int64_t>(loD), hi = static_cast<int64_t>(hiD);
    const bool isShort = e.endSeconds - e.startSeconds <= 1.0;
    for (int64_t j = lo; j < hi; ++j) {
      mask[static_cast<size_t>(j)] = 1;
      if (isShort) shortMask[static_cast<size_t>(j)] = 1;
    }
  }
  std::vector<double> shortZcr, shortFlat;
  for (int64_t j = 0; j < N; ++j) {
    if (!shortMask[static_cast<size_t>(j)]) continue;
    shortZcr.push_back(frames[static_cast<size_t>(j)].zcr);
    shortFlat.push_back(frames[static_cast<size_t>(j)].flatness);
  }
  // Shape thresholds are medians over events of at most one second. With no such event both are 0,
  // and the shape test lets every frame through.
  const double T = percentile(shortZcr, 0.5);
  const double U = percentile(shortFlat, 0.5);

  std::vector<int> kept;
  for (int64_t j = 0; j < N; ++j) {
    const GateFrame& f = frames[static_cast<size_t>(j)];
    if (!mask[static_cast<size_t>(j)]) continue;
    if (!(f.rmsDb > L || f.highBandDb > M)) continue;
    if (includeShape && !(f.zcr >= T || f.flatness >= U)) continue;
    kept.push_back(static_cast<int>(j));
  }
  result.events = gateRunsToEvents(kept, events);
  result.thresholds["rmsDbfs"] = L;
  result.thresholds["highBandDb"] = M;
  if (includeShape) {
    result.thresholds["zcr"] = T;
    result.thresholds["spectralFlatness"] = U;
  }
  return result;
}

}  // namespace tovrin::audio
