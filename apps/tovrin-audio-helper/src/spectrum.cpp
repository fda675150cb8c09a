// Part 1.110: octave-band spectrum.
#include "spectrum.h"

#include "contract.h"
#include "media/audioReader.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tovrin::audio {

const std::array<double, 10> SPECTRUM_BAND_CENTERS_HZ = {31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

namespace {
constexpr double kWindowSeconds = 0.4;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kEdgeTolerance = 1e-9;
}  // namespace

double roundedLevel(double power) {
  double db = 10.0 * std::log10(power);
  return std::round(db * 10.0) / 10.0 + 0.0;  // halves away from zero; -0.0 written as 0.0
}

std::pair<int64_t, int64_t> spectrumBandBins(double fc, int n, int sampleRate) {
  const double binHz = static_cast<double>(sampleRate) / n;
  const double nyquist = static_cast<double>(sampleRate) * 0.5;
  const int64_t maxBin = n / 2 + 1;
  double lo = fc / kSqrt2, hi = fc * kSqrt2;
  if (nyquist <= lo) return {0, 0};
  auto clampBin = [&](double v) { return std::clamp<int64_t>(static_cast<int64_t>(std::ceil(v)), 0, maxBin); };
  return {clampBin(lo / binHz - kEdgeTolerance), clampBin(std::min(nyquist, hi) / binHz - kEdgeTolerance)};
}

SpectrumEngine::SpectrumEngine(int channels, int sampleRate)
    : SpectrumEngine(channels, sampleRate, [](int n) { return BluesteinDFT::create(n); }) {}

SpectrumEngine::SpectrumEngine(int channels, int sampleRate, DftFactory factory)
    : channels_(std::max(channels, 1)), sampleRate_(std::max(sampleRate, 1)), factory_(std::move(factory)) {
  channelBuffers_.resize(static_cast<size_t>(channels_));
  // Room for one full window per channel (kept from window to window).
  size_t full = static_cast<size_t>(std::ceil(kWindowSeconds * sampleRate_)) + 1;
  for (auto& b : channelBuffers_) b.reserve(full);
}

void SpectrumEngine::accept(const float* interleaved, int64_t frames) {
  if (frames <= 0) return;
  int64_t consumed = 0;
  const int ch = channels_;
  while (consumed < frames) {
    // The window's end frame, from its number: never accumulated, ties to even.
    double exact = static_cast<double>(windowIndex_ + 1) * kWindowSeconds * static_cast<double>(sampleRate_);
    int64_t boundary = static_cast<int64_t>(std::nearbyint(exact));
    int64_t take = std::min(boundary - nextFrame_, frames - consumed);
    const float* src = interleaved + consumed * ch;
    if (ch == 1) {
      channelBuffers_[0].insert(channelBuffers_[0].end(), src, src + take);
    } else {
      for (int c = 0; c < ch; ++c) {
        auto& buf = channelBuffers_[static_cast<size_t>(c)];
        size_t old = buf.size();
        buf.resize(old + static_cast<size_t>(take));
        float* dst = buf.data() + old;
        for (int64_t i = 0; i < take; ++i) dst[i] = src[i * ch + c];
      }
    }
    consumed += take;
    nextFrame_ += take;
    if (nextFrame_ == boundary) emitWindow(false);
  }
}

void SpectrumEngine::emitWindow(bool finalPartial) {
  int64_t count = static_cast<int64_t>(channelBuffers_[0].size());
  SpectrumWindow w;
  w.start = static_cast<double>(windowIndex_) * kWindowSeconds;
  w.end = finalPartial ? static_cast<double>(nextFrame_) / static_cast<double>(sampleRate_) : w.start + kWindowSeconds;
  if (count > 1) measureBands(static_cast<int>(count), w.bands);
  windows_.push_back(w);
  ++windowIndex_;
  for (auto& b : channelBuffers_) b.clear();  // keeps the storage
}

const std::vector<float>& SpectrumEngine::hann(int n, double& energy) {
  auto it = hannCache_.find(n);
  if (it == hannCache_.end()) {
    std::vector<float> w(static_cast<size_t>(n));
    double s = 0;
    for (int j = 0; j < n; ++j) {
      double v = 0.5 - 0.5 * std::cos((static_cast<double>(j) * 2.0 * M_PI) / static_cast<double>(n));
      w[static_cast<size_t>(j)] = static_cast<float>(v);
      s += v * v;
    }
    it = hannCache_.emplace(n, std::make_pair(std::move(w), s)).first;
  }
  energy = it->second.second;
  return it->second.first;
}

BluesteinDFT* SpectrumEngine::dft(int n) {
  auto it = dftCache_.find(n);
  if (it != dftCache_.end()) return it->second.get();
  auto made = factory_(n);
  if (!made) return nullptr;  // not remembered: tried again for the next window of this length
  return dftCache_.emplace(n, std::move(made)).first->second.get();
}

void SpectrumEngine::measureBands(int n, std::array<std::optional<double>, 10>& bands) {
  // 1. Periodic Hann window and its energy.
  double S = 0;
  const std::vector<float>& w = hann(n, S);
  // 2. Bins of each band.
  std::array<int64_t, 10> first{}, end{};
  for (size_t k = 0; k < 10; ++k) std::tie(first[k], end[k]) = spectrumBandBins(SPECTRUM_BAND_CENTERS_HZ[k], n, sampleRate_);
  // 3. The transform.
  BluesteinDFT* t = dft(n);
  if (!t) return;
  // 4. Per channel.
  std::array<double, 10> power{};
  std::array<int, 10> counted{};
  x_.resize(static_cast<size_t>(n));
  re_.resize(static_cast<size_t>(n));
  im_.resize(static_cast<size_t>(n));
  for (int c = 0; c < channels_; ++c) {
    const float* src = channelBuffers_[static_cast<size_t>(c)].data();
    for (int j = 0; j < n; ++j) x_[static_cast<size_t>(j)] = src[j] * w[static_cast<size_t>(j)];
    t->forward(x_.data(), re_.data(), im_.data());
    for (size_t k = 0; k < 10; ++k) {
      if (first[k] >= end[k]) continue;
      double total = 0;
      for (int64_t i = first[k]; i < end[k]; ++i) {
        double r = re_[static_cast<size_t>(i)], m = im_[static_cast<size_t>(i)];
        double g = (i == 0 || (n % 2 == 0 && i == n / 2)) ? 1.0 : 2.0;
        total += g * (r * r + m * m);
      }
      power[k] += 2.0 * total / (S * n);
      counted[k] += 1;
    }
  }
  // 5. Levels and the running summary.
  for (size_t k = 0; k < 10; ++k) {
    if (counted[k] == 0 || !(power[k] > 0)) continue;
    double P = power[k] / counted[k];
    bands[k] = roundedLevel(P);
    bandPowerSum_[k] += P;
    bandMeasuredWindows_[k] += 1;
    bandPowerMax_[k] = std::max(P, bandPowerMax_[k]);
  }
}

json::Value SpectrumEngine::finish() {
  if (!channelBuffers_[0].empty()) emitWindow(true);
  json::Value mean = json::Value::array(), max = json::Value::array();
  for (size_t k = 0; k < 10; ++k) {
    mean.push_back(bandMeasuredWindows_[k] >= 1
                       ? json::Value(roundedLevel(bandPowerSum_[k] / static_cast<double>(bandMeasuredWindows_[k])))
                       : json::Value(nullptr));
    max.push_back(bandPowerMax_[k] > 0 ? json::Value(roundedLevel(bandPowerMax_[k])) : json::Value(nullptr));
  }
  return {{"meanBandDbfs", mean}, {"maxBandDbfs", max}};
}

json::Value SpectrumEngine::windowsJSON() const {
  json::Value arr = json::Value::array();
  for (const auto& w : windows_) {
    json::Value bands = json::Value::array();
    for (const auto& b : w.bands) bands.push_back(b ? json::Value(*b) : json::Value(nullptr));
    arr.push_back({{"start", tovrinTime(w.start)}, {"end", tovrinTime(w.end)}, {"bands", bands}});
  }
  return arr;
}

json::Value runSpectrumAnalysis(const media::Asset& asset) {
  // 1-2. The audio tracks; none is unanalyzable.
  auto tracks = asset.audioTracks();
  if (tracks.empty()) emitError("MEDIA_UNANALYZABLE", "Asset has no analyzable audio", ExitCode::unanalyzable);
  // 3-4. The first track only, its own format.
  const media::StreamInfo& track = tracks.front();
  if (track.channels <= 0 || track.sampleRate < 1)
    emitError("MEDIA_UNANALYZABLE", "Audio track has no decodable format", ExitCode::unanalyzable);
  // 5-6. The reader: whole track, own rate and channels, interleaved float.
  std::unique_ptr<media::AudioReader> reader;
  try {
    reader = std::make_unique<media::AudioReader>(asset.path(), track.index);
  } catch (const media::MediaError& e) {
    std::string d = e.what();
    emitError("MEDIA_UNREADABLE", "Could not start audio decode: " + (d.empty() ? std::string("unknown") : d),
              ExitCode::unreadable);
  }
  // 7-9. Feed the engine.
  SpectrumEngine engine(reader->channels(), reader->sampleRate());
  media::AudioBuffer buffer;
  try {
    while (reader->next(buffer)) {
      if (buffer.frames >= 1 && buffer.channels == engine.channels())
        engine.accept(buffer.samples.data(), buffer.frames);
    }
  } catch (const media::MediaError& e) {
    std::string d = e.what();
    emitError("MEDIA_UNREADABLE", "Audio decode failed: " + (d.empty() ? std::string("unknown") : d),
              ExitCode::unreadable);
  }
  // 10. The result.
  json::Value summary = engine.finish();
  json::Value centers = json::Value::array();
  for (double c : SPECTRUM_BAND_CENTERS_HZ) centers.push_back(c);
  return {{"provider", "tovrin-dsp"},
          {"standard", "IEC 61260 octave bands"},
          {"windowSeconds", kWindowSeconds},
          {"bandCentersHz", centers},
          {"channels", engine.channels()},
          {"sampleRate", engine.sampleRate()},
          {"windows", engine.windowsJSON()},
          {"summary", summary}};
}

}  // namespace tovrin::audio
