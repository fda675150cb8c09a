// Octave-band spectrum.
#include "spectrum.h"

#include "contract.h"
#include "media/audioReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <tuple>

namespace tovrin::audio {

const std::array<double, 10> SPECTRUM_BAND_CENTERS_HZ = {31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

namespace {
constexpr double kWindowSeconds = 0.4;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kEdgeTolerance = 1e-9;
constexpr int32_t kNull = INT32_MIN;

// round(db * 10): the level in tenths, an exact integer.
double levelTenths(double power) { return std::round(10.0 * std::log10(power) * 10.0); }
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

// The emitted windows: 10 levels in tenths of a dB per window (kNull for null); the start of
// window i is i x 0.4 and its end start + 0.4, except a last, partial window's.
struct SpectrumEngine::Store {
  std::vector<int32_t> tenths;
  std::size_t count = 0;
  bool lastPartial = false;
  double lastEnd = 0;

  SpectrumWindow window(std::size_t i) const {
    SpectrumWindow w;
    // Window times are the exact fractions i * 2/5 s, as the nearest doubles (1.2, never
    // 1.2000000000000002).
    w.start = static_cast<double>(static_cast<int64_t>(i) * 2) / 5.0;
    w.end = (lastPartial && i + 1 == count) ? lastEnd : static_cast<double>((static_cast<int64_t>(i) + 1) * 2) / 5.0;
    for (std::size_t k = 0; k < 10; ++k) {
      int32_t t = tenths[i * 10 + k];
      if (t != kNull) w.bands[k] = static_cast<double>(t) / 10.0 + 0.0;
    }
    return w;
  }
  json::Value json(std::size_t i) const {
    SpectrumWindow w = window(i);
    json::Value bands = json::Value::array();
    for (const auto& b : w.bands) bands.push_back(b ? json::Value(*b) : json::Value(nullptr));
    return {{"start", tovrinTime(w.start)}, {"end", tovrinTime(w.end)}, {"bands", bands}};
  }
};

// A window waiting to be measured.
struct SpectrumEngine::Job {
  int64_t index = 0;
  bool finalPartial = false;
  double end = 0;
  int count = 0;
  std::vector<std::vector<float>> buffers;                 // one per channel
  std::vector<std::array<double, 10>> contribution;        // per channel: 2 total / (S n)
  std::vector<std::array<bool, 10>> counted;               // per channel: the band had bins
  std::vector<char> noTransform;                           // per channel: no transform for n
};

// What one worker owns: its transforms (one per length, as dftCache), windows and work buffers.
struct SpectrumEngine::WorkerState {
  std::map<int, std::unique_ptr<BluesteinDFT>> dftCache;
  std::map<int, std::pair<std::vector<float>, double>> hann;
  std::vector<float> x, re, im;
};

SpectrumEngine::SpectrumEngine(int channels, int sampleRate, int workers)
    : channels_(std::max(channels, 1)), sampleRate_(std::max(sampleRate, 1)), store_(std::make_shared<Store>()) {
  factory_ = [](int n) { return BluesteinDFT::create(n); };
  int w = workers > 0 ? workers : WorkerPool::defaultWorkers();
  // One worker: everything on the calling thread, window by window. More: that many pool
  // threads measure while the caller decodes (and helps when it has to wait).
  int poolSize = w == 1 ? 1 : w + 1;
  pool_ = std::make_unique<WorkerPool>(poolSize);
  for (int i = 0; i < poolSize; ++i) workerStates_.push_back(std::make_unique<WorkerState>());
  batch_ = static_cast<std::size_t>(w);
  taskFn_ = [this](std::size_t task, int worker) {
    measureChannel(*tasks_[task].first, tasks_[task].second, *workerStates_[static_cast<size_t>(worker)]);
  };
  channelBuffers_.resize(static_cast<size_t>(channels_));
  size_t full = static_cast<size_t>(std::ceil(kWindowSeconds * sampleRate_)) + 1;
  for (auto& b : channelBuffers_) b.reserve(full);
}

SpectrumEngine::SpectrumEngine(int channels, int sampleRate, DftFactory factory)
    : SpectrumEngine(channels, sampleRate, 1) {
  factory_ = std::move(factory);
}

SpectrumEngine::~SpectrumEngine() {
  // Windows still being measured use the jobs and worker states: let them finish first.
  if (!inFlight_.empty()) {
    try {
      pool_->wait();
    } catch (...) {
    }
  }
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
    if (nextFrame_ == boundary) queueWindow(false);
  }
}

void SpectrumEngine::queueWindow(bool finalPartial) {
  auto job = std::make_unique<Job>();
  job->index = windowIndex_;
  job->finalPartial = finalPartial;
  job->end = static_cast<double>(nextFrame_) / static_cast<double>(sampleRate_);
  job->count = static_cast<int>(channelBuffers_[0].size());
  // The job takes the filled buffers; the engine goes on with spare ones (storage is reused).
  job->buffers.swap(channelBuffers_);
  if (!spareBuffers_.empty()) {
    channelBuffers_ = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
  } else {
    channelBuffers_.resize(static_cast<size_t>(channels_));
    size_t full = static_cast<size_t>(std::ceil(kWindowSeconds * sampleRate_)) + 1;
    for (auto& b : channelBuffers_) b.reserve(full);
  }
  for (auto& b : channelBuffers_) b.clear();
  ++windowIndex_;
  pending_.push_back(std::move(job));
  if (pending_.size() >= batch_) startPending();
}

void SpectrumEngine::measureChannel(Job& job, int channel, WorkerState& ws) {
  const int n = job.count;
  // 1. Periodic Hann window and its energy (double precision, stored as floats).
  auto it = ws.hann.find(n);
  if (it == ws.hann.end()) {
    std::vector<float> w(static_cast<size_t>(n));
    double s = 0;
    for (int j = 0; j < n; ++j) {
      double v = 0.5 - 0.5 * std::cos((static_cast<double>(j) * 2.0 * M_PI) / static_cast<double>(n));
      w[static_cast<size_t>(j)] = static_cast<float>(v);
      s += v * v;
    }
    it = ws.hann.emplace(n, std::make_pair(std::move(w), s)).first;
  }
  const std::vector<float>& w = it->second.first;
  const double S = it->second.second;
  // 3. The transform for n (cached; a refused construction is not remembered).
  BluesteinDFT* t = nullptr;
  if (auto d = ws.dftCache.find(n); d != ws.dftCache.end()) {
    t = d->second.get();
  } else if (auto made = factory_(n)) {
    t = ws.dftCache.emplace(n, std::move(made)).first->second.get();
  }
  if (!t) {
    job.noTransform[static_cast<size_t>(channel)] = 1;
    return;
  }
  // 4. This channel: window, transform, band sums (values widened to double before squaring).
  ws.x.resize(static_cast<size_t>(n));
  ws.re.resize(static_cast<size_t>(n));
  ws.im.resize(static_cast<size_t>(n));
  const float* src = job.buffers[static_cast<size_t>(channel)].data();
  for (int j = 0; j < n; ++j) ws.x[static_cast<size_t>(j)] = src[j] * w[static_cast<size_t>(j)];
  t->forward(ws.x.data(), ws.re.data(), ws.im.data());
  auto& contribution = job.contribution[static_cast<size_t>(channel)];
  auto& counted = job.counted[static_cast<size_t>(channel)];
  for (size_t k = 0; k < 10; ++k) {
    auto [first, end] = spectrumBandBins(SPECTRUM_BAND_CENTERS_HZ[k], n, sampleRate_);
    if (first >= end) continue;
    double total = 0;
    for (int64_t i = first; i < end; ++i) {
      double r = ws.re[static_cast<size_t>(i)], m = ws.im[static_cast<size_t>(i)];
      double g = (i == 0 || (n % 2 == 0 && i == n / 2)) ? 1.0 : 2.0;
      total += g * (r * r + m * m);
    }
    contribution[k] = 2.0 * total / (S * n);
    counted[k] = true;
  }
}

void SpectrumEngine::startPending() {
  completeInFlight();
  if (pending_.empty()) return;
  inFlight_.swap(pending_);
  tasks_.clear();
  for (auto& job : inFlight_) {
    size_t ch = static_cast<size_t>(channels_);
    job->contribution.assign(ch, std::array<double, 10>{});
    job->counted.assign(ch, std::array<bool, 10>{});
    job->noTransform.assign(ch, 0);
    if (job->count > 1)
      for (int c = 0; c < channels_; ++c) tasks_.emplace_back(job.get(), c);
  }
  pool_->submit(tasks_.size(), taskFn_);
}

void SpectrumEngine::completeInFlight() {
  if (inFlight_.empty()) return;
  pool_->wait();
  for (auto& job : inFlight_) {
    finalize(*job);
    spareBuffers_.push_back(std::move(job->buffers));
  }
  inFlight_.clear();
}

// Steps 4-5 of measureBands, in its order: the channels' powers summed in channel
// order, then the level and the running summary, window after window.
void SpectrumEngine::finalize(Job& job) {
  Store& s = *store_;
  std::array<int32_t, 10> levels;
  levels.fill(kNull);
  bool transformed = job.count > 1;
  for (char c : job.noTransform) transformed = transformed && !c;
  if (transformed) {
    std::array<double, 10> power{};
    std::array<int, 10> counted{};
    for (int c = 0; c < channels_; ++c)
      for (size_t k = 0; k < 10; ++k)
        if (job.counted[static_cast<size_t>(c)][k]) {
          power[k] += job.contribution[static_cast<size_t>(c)][k];
          counted[k] += 1;
        }
    for (size_t k = 0; k < 10; ++k) {
      if (counted[k] == 0 || !(power[k] > 0)) continue;
      double P = power[k] / counted[k];
      levels[k] = static_cast<int32_t>(levelTenths(P));
      bandPowerSum_[k] += P;
      bandMeasuredWindows_[k] += 1;
      bandPowerMax_[k] = std::max(P, bandPowerMax_[k]);
    }
  }
  s.tenths.insert(s.tenths.end(), levels.begin(), levels.end());
  s.count += 1;
  s.lastPartial = job.finalPartial;
  s.lastEnd = job.end;
}

json::Value SpectrumEngine::finish() {
  if (!channelBuffers_[0].empty()) queueWindow(true);
  startPending();
  completeInFlight();
  json::Value mean = json::Value::array(), max = json::Value::array();
  for (size_t k = 0; k < 10; ++k) {
    mean.push_back(bandMeasuredWindows_[k] >= 1
                       ? json::Value(roundedLevel(bandPowerSum_[k] / static_cast<double>(bandMeasuredWindows_[k])))
                       : json::Value(nullptr));
    max.push_back(bandPowerMax_[k] > 0 ? json::Value(roundedLevel(bandPowerMax_[k])) : json::Value(nullptr));
  }
  return {{"meanBandDbfs", mean}, {"maxBandDbfs", max}};
}

std::size_t SpectrumEngine::windowCount() const { return store_->count; }
SpectrumWindow SpectrumEngine::window(std::size_t index) const { return store_->window(index); }

std::vector<SpectrumWindow> SpectrumEngine::windows() const {
  std::vector<SpectrumWindow> out;
  for (std::size_t i = 0; i < store_->count; ++i) out.push_back(store_->window(i));
  return out;
}

json::Value SpectrumEngine::windowJSON(std::size_t index) const { return store_->json(index); }

json::Value SpectrumEngine::windowsJSON() const {
  json::Value arr = json::Value::array();
  for (std::size_t i = 0; i < store_->count; ++i) arr.push_back(store_->json(i));
  return arr;
}

std::shared_ptr<const LazyArray> SpectrumEngine::lazyWindows() const {
  auto array = std::make_shared<LazyArray>();
  std::shared_ptr<const Store> store = store_;
  array->size = store->count;
  array->element = [store](std::size_t i) { return store->json(i); };
  return array;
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
    // From timeline 0: a track that starts late is preceded by silence, so every window lies
    // where the other commands place the same sound.
    reader = std::make_unique<media::AudioReader>(asset.path(), track.index, media::AudioReadRange{0.0, std::nullopt});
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
          {"windows", lazyArrayValue(engine.lazyWindows())},
          {"summary", summary}};
}

}  // namespace tovrin::audio
