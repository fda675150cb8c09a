#include "breathAudio.h"

#include "contract.h"
#include "media/audioReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <sys/mman.h>

namespace tovrin::audio {
namespace {

// Reader ranges are on a 1/600 s grid, like the rest of the tool's media times.
double toTimescale600(double seconds) { return std::round(seconds * 600.0) / 600.0; }

// The duplicate test compares at most about this many positions per pair, whatever the length.
constexpr int64_t kDuplicateTestPositions = 160000;

// A header can claim any duration; never reserve more than this many output samples up front.
constexpr size_t kMaxReserve = size_t(1) << 26;

// Long recordings make output arrays of tens of megabytes whose first touch costs one page
// fault per 4 KiB; ask for transparent huge pages on the aligned interior of the block.
void adviseHugePages(void* data, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (bytes < 4 * kHuge) return;
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
}

}  // namespace

std::vector<float> makeSampleBuffer(size_t count) {
  std::vector<float> v;
  v.reserve(count);
  adviseHugePages(v.data(), v.capacity() * sizeof(float));
  v.resize(count);
  return v;
}

StreamingResampler::StreamingResampler(int from, int to, size_t reserveOutput)
    : from_(from), to_(to), ratio_(double(from) / double(to)), same_(from == to) {
  out_.reserve(std::min(reserveOutput, kMaxReserve));
  adviseHugePages(out_.data(), out_.capacity() * sizeof(float));
  // With N < 2 the input comes back unchanged; that needs n < 1.5*from/to + 1 samples.
  headLimit_ = same_ ? 0 : static_cast<size_t>(std::ceil(1.5 * ratio_)) + 2;
}

void StreamingResampler::push(const float* samples, size_t count, size_t stride) {
  std::vector<float>& dst = same_ ? out_ : pending_;
  const size_t at = dst.size();
  dst.resize(at + count);
  if (stride == 1) {
    std::copy(samples, samples + count, dst.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    for (size_t i = 0; i < count; ++i) dst[at + i] = samples[i * stride];
  }
  received_ += static_cast<int64_t>(count);
  if (same_) return;
  for (size_t i = 0; i < count && head_.size() < headLimit_; ++i) head_.push_back(dst[at + i]);
  emitReady();
}

void StreamingResampler::emitReady() {
  // Output i can be made once x[k+1] has arrived (pos < n-1 then holds for any final n).
  for (;;) {
    const double pos = ratio_ * static_cast<double>(next_);
    const auto k = static_cast<int64_t>(pos);
    if (k + 1 >= received_) break;
    const float frac = static_cast<float>(pos - static_cast<double>(k));
    const float a = pending_[static_cast<size_t>(k - base_)];
    const float b = pending_[static_cast<size_t>(k + 1 - base_)];
    out_.push_back((1 - frac) * a + b * frac);
    ++next_;
  }
  // Drop what no later output needs; keep the last sample for the tail rule.
  const int64_t keepFrom = std::min(static_cast<int64_t>(ratio_ * static_cast<double>(next_)), received_ - 1);
  const int64_t drop = keepFrom - base_;
  if (drop > 65536 && drop * 2 > static_cast<int64_t>(pending_.size())) {
    pending_.erase(pending_.begin(), pending_.begin() + drop);
    base_ = keepFrom;
  }
}

void StreamingResampler::take(std::vector<float>& into) {
  if (out_.size() <= 2) return;
  const size_t n = out_.size() - 2;
  into.insert(into.end(), out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
  taken_ += static_cast<int64_t>(n);
}

std::vector<float> StreamingResampler::finish() {
  if (same_) return std::move(out_);
  const int64_t n = received_;
  const double exact = to_ * static_cast<double>(n) / from_;
  const auto total = static_cast<int64_t>(std::round(exact));  // std::round: half away from zero
  // Nothing was taken then: take() holds back two samples, and at most two were made.
  if (total < 2 || n < 2) return std::move(head_);  // short input: unchanged, at its own rate
  // Outputs made while the input grew can number one more than the final length.
  if (taken_ + static_cast<int64_t>(out_.size()) > total) out_.resize(static_cast<size_t>(total - taken_));
  for (int64_t i = taken_ + static_cast<int64_t>(out_.size()); i < total; ++i) {
    const double pos = std::min(ratio_ * static_cast<double>(i), static_cast<double>(n - 1));
    const auto k = static_cast<int64_t>(pos);
    const int64_t k1 = std::min(k + 1, n - 1);
    const float frac = static_cast<float>(pos - static_cast<double>(k));
    const float a = pending_[static_cast<size_t>(k - base_)];
    const float b = pending_[static_cast<size_t>(k1 - base_)];
    out_.push_back((1 - frac) * a + b * frac);
  }
  return std::move(out_);
}

std::vector<float> resampleBreathAudio(const std::vector<float>& samples, int from, int to) {
  StreamingResampler r(from, to, samples.size());
  r.push(samples.data(), samples.size());
  return r.finish();
}

AudioFormat audioFormat(const media::StreamInfo& track) {
  if (track.channels == 0 || track.sampleRate == 0)
    emitError("MEDIA_UNANALYZABLE", "Audio track has no decodable format", ExitCode::unanalyzable);
  return {track.channels, track.sampleRate};
}

std::vector<BreathAudioSource> decodeTrack(const media::Asset& asset, const media::StreamInfo& track,
                                           int trackIndex, double startSeconds, double endSeconds,
                                           int targetRate) {
  const AudioFormat format = audioFormat(track);
  if (format.channels < 1 || format.sampleRate < 1)
    emitError("MEDIA_UNANALYZABLE", "Audio track has no decodable channels", ExitCode::unanalyzable);

  media::AudioReadRange range;
  range.startSeconds = toTimescale600(startSeconds);
  range.durationSeconds = toTimescale600(std::max(endSeconds - startSeconds, 0.0));
  std::unique_ptr<media::AudioReader> reader;
  try {
    reader = std::make_unique<media::AudioReader>(asset.path(), track.index, range);
  } catch (const media::MediaError& e) {
    std::string d = e.what();
    emitError("MEDIA_UNREADABLE", "Could not start audio decode: " + (d.empty() ? "unknown" : d),
              ExitCode::unreadable);
  }

  const int channels = reader->channels();
  const int rate = reader->sampleRate();
  if (channels < 1 || rate < 1)
    emitError("MEDIA_UNANALYZABLE", "Audio track has no decodable channels", ExitCode::unanalyzable);
  const double expected = std::ceil(std::max(endSeconds - startSeconds, 0.0) * targetRate) + 1;
  const size_t reserve = std::isfinite(expected) ? static_cast<size_t>(std::min(expected, 1e12)) : 0;
  std::vector<StreamingResampler> resamplers;
  resamplers.reserve(static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) resamplers.emplace_back(rate, targetRate, reserve);

  media::AudioBuffer buffer;
  for (;;) {
    bool more = false;
    try {
      more = reader->next(buffer);
    } catch (const media::MediaError& e) {
      std::string d = e.what();
      emitError("MEDIA_UNREADABLE", "Audio decode failed: " + (d.empty() ? "unknown" : d),
                ExitCode::unreadable);
    }
    if (!more) break;
    if (buffer.frames <= 0 || buffer.channels != channels) continue;
    const size_t frames =
        std::min(static_cast<size_t>(buffer.frames), buffer.samples.size() / static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
      resamplers[static_cast<size_t>(c)].push(buffer.samples.data() + c, frames, static_cast<size_t>(channels));
  }

  std::vector<BreathAudioSource> sources;
  for (int c = 0; c < channels; ++c) {
    BreathAudioSource s;
    s.id = "track-" + std::to_string(trackIndex + 1) + "-channel-" + std::to_string(c + 1);
    s.samples = resamplers[static_cast<size_t>(c)].finish();
    sources.push_back(std::move(s));
  }
  return sources;
}

bool CorrelationSums::correlated() const {
  const double r = sab / std::sqrt(std::max(saa * sbb, 1e-24));
  return std::fabs(r) >= 0.995;
}

int64_t duplicateTestStep(int64_t m) { return std::max<int64_t>(1, m / kDuplicateTestPositions); }

bool isDuplicateChannel(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t m = std::min(a.size(), b.size());
  if (m == 0) return false;
  const auto step = static_cast<size_t>(duplicateTestStep(static_cast<int64_t>(m)));
  CorrelationSums sums;
  for (size_t i = 0; i < m; i += step) sums.add(a[i], b[i]);
  return sums.correlated();
}

std::vector<BreathAudioSource> dropDuplicateSources(std::vector<BreathAudioSource> sources) {
  std::vector<BreathAudioSource> kept;
  for (auto& s : sources) {
    bool dup = false;
    for (const auto& k : kept) {
      if (isDuplicateChannel(k.samples, s.samples)) {
        dup = true;
        break;
      }
    }
    if (!dup) kept.push_back(std::move(s));
  }
  return kept;
}

struct BreathSourceStream::Track {
  size_t index = 0;        // among the audio tracks
  size_t firstSource = 0;
  int channels = 0;
  std::unique_ptr<media::AudioReader> reader;
  std::vector<StreamingResampler> resamplers;
  std::vector<std::vector<float>> ready;  // per channel: final samples, the current block first
  size_t handedOut = 0;                   // samples of `ready` in the current block
  media::AudioBuffer buffer;              // kept, so its storage is reused
  bool ended = false;
};

BreathSourceStream::BreathSourceStream(const media::Asset& asset, int sampleRate,
                                       std::optional<double> startSeconds, std::optional<double> endSeconds,
                                       size_t blockSamples)
    : BreathSourceStream(MediaFacts{asset.path(), asset.durationSeconds(), {}, false}, sampleRate, startSeconds,
                         endSeconds, blockSamples, {}, &asset) {}

BreathSourceStream::BreathSourceStream(MediaFacts facts, int sampleRate, std::optional<double> startSeconds,
                                       std::optional<double> endSeconds, size_t blockSamples,
                                       std::vector<int64_t> fixedSteps, const media::Asset* asset)
    : facts_(std::move(facts)),
      startArg_(startSeconds),
      endArg_(endSeconds),
      fixedSteps_(std::move(fixedSteps)),
      blockSamples_(std::max<size_t>(1, blockSamples)),
      sampleRate_(sampleRate) {
  double duration = facts_.durationSeconds;
  if (!std::isfinite(duration)) duration = 0;
  // std::max/min keep a NaN first argument, so a NaN bound reaches the empty-range test.
  const double start = std::max(startSeconds.value_or(0.0), 0.0);
  const double end = std::min(endSeconds.value_or(duration), duration);
  if (!(start < end))
    emitError("INVALID_TIME_RANGE", "Breath analysis range is empty", ExitCode::usage);

  // The track list is loaded only after the range test, as the asset's own loading would be.
  if (!facts_.tracksKnown) {
    facts_.audioTracks = asset->audioTracks();
    facts_.tracksKnown = true;
  }
  const auto& tracks = facts_.audioTracks;
  if (tracks.empty())
    emitError("MEDIA_UNANALYZABLE", "Asset has no analyzable audio", ExitCode::unanalyzable);
  analyzedSeconds_ = end - start;

  media::AudioReadRange range;
  range.startSeconds = toTimescale600(start);
  range.durationSeconds = toTimescale600(std::max(end - start, 0.0));
  int maxRate = sampleRate;
  // A track that cannot start stops the opening: the tracks after it would never be read.
  for (size_t t = 0; t < tracks.size() && !failure_; ++t) {
    const media::StreamInfo& info = tracks[t];
    if (info.channels == 0 || info.sampleRate == 0) {
      fail(t, {"MEDIA_UNANALYZABLE", "Audio track has no decodable format", ExitCode::unanalyzable});
      break;
    }
    if (info.channels < 1 || info.sampleRate < 1) {
      fail(t, {"MEDIA_UNANALYZABLE", "Audio track has no decodable channels", ExitCode::unanalyzable});
      break;
    }
    auto track = std::make_unique<Track>();
    track->index = t;
    try {
      track->reader = std::make_unique<media::AudioReader>(facts_.path, info.index, range);
    } catch (const media::MediaError& e) {
      const std::string d = e.what();
      fail(t, {"MEDIA_UNREADABLE", "Could not start audio decode: " + (d.empty() ? "unknown" : d),
               ExitCode::unreadable});
      break;
    }
    const int channels = track->reader->channels();
    const int rate = track->reader->sampleRate();
    if (channels < 1 || rate < 1) {
      fail(t, {"MEDIA_UNANALYZABLE", "Audio track has no decodable channels", ExitCode::unanalyzable});
      break;
    }
    maxRate = std::max(maxRate, rate);
    track->channels = channels;
    track->firstSource = ids_.size();
    track->ready.resize(static_cast<size_t>(channels));
    track->resamplers.reserve(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
      track->resamplers.emplace_back(rate, sampleRate);
      ids_.push_back("track-" + std::to_string(t + 1) + "-channel-" + std::to_string(c + 1));
    }
    tracks_.push_back(std::move(track));
  }
  blocks_.resize(ids_.size());
  lengths_.assign(ids_.size(), 0);

  // No source can be longer than the range (read on its 1/600 s grid) at the target rate, or
  // than the few samples of an input too short to resample; one that covers the range is at
  // most a few samples shorter. That bounds the steps worth summing for.
  const double span = end - start;
  const double longest = std::ceil((span + 1.0) * sampleRate) + 2.0 * std::ceil(double(maxRate) / sampleRate) + 64;
  const double shortest = std::floor((span - 0.01) * sampleRate);
  maxStep_ = static_cast<int64_t>(std::min(longest, 9e15)) / kDuplicateTestPositions + 1;
  minStep_ = std::max<int64_t>(1, static_cast<int64_t>(std::clamp(shortest, 0.0, 9e15)) / kDuplicateTestPositions);
  const size_t n = ids_.size();
  const size_t pairs = n * (n - (n > 0 ? 1 : 0)) / 2;
  if (fixedSteps_.empty())
    pairSums_.assign(pairs, std::vector<CorrelationSums>(static_cast<size_t>(maxStep_ - minStep_ + 1)));
  else
    pairSums_.assign(pairs, std::vector<CorrelationSums>(1));
  if (failure_ && *failedTrack_ == 0) emitError(failure_->code, failure_->message, failure_->exit);
  position_ = -static_cast<int64_t>(blockSamples_);
}

BreathSourceStream::~BreathSourceStream() = default;

void BreathSourceStream::fail(size_t track, Failure failure) {
  if (failedTrack_ && *failedTrack_ <= track) return;
  failedTrack_ = track;
  failure_ = std::move(failure);
}

void BreathSourceStream::fill(Track& track) {
  media::AudioBuffer& buffer = track.buffer;
  while (!track.ended && track.ready[0].size() < blockSamples_) {
    bool more = false;
    try {
      more = track.reader->next(buffer);
    } catch (const media::MediaError& e) {
      const std::string d = e.what();
      fail(track.index, {"MEDIA_UNREADABLE", "Audio decode failed: " + (d.empty() ? "unknown" : d),
                         ExitCode::unreadable});
      track.ended = true;
      return;
    }
    if (!more) {
      for (int c = 0; c < track.channels; ++c) {
        const auto rest = track.resamplers[static_cast<size_t>(c)].finish();
        auto& ready = track.ready[static_cast<size_t>(c)];
        ready.insert(ready.end(), rest.begin(), rest.end());
      }
      track.ended = true;
      track.reader.reset();
      return;
    }
    if (buffer.frames <= 0 || buffer.channels != track.channels) continue;
    const size_t frames =
        std::min(static_cast<size_t>(buffer.frames), buffer.samples.size() / static_cast<size_t>(track.channels));
    for (int c = 0; c < track.channels; ++c) {
      auto& resampler = track.resamplers[static_cast<size_t>(c)];
      resampler.push(buffer.samples.data() + c, frames, static_cast<size_t>(track.channels));
      resampler.take(track.ready[static_cast<size_t>(c)]);
    }
  }
}

bool BreathSourceStream::next() {
  position_ += static_cast<int64_t>(blockSamples_);
  bool any = false;
  std::fill(blocks_.begin(), blocks_.end(), std::span<const float>());
  for (auto& track : tracks_) {
    if (failedTrack_ && track->index >= *failedTrack_) break;
    // The block handed out last time goes; what was made beyond it stays.
    for (auto& ready : track->ready)
      ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(std::min(track->handedOut, ready.size())));
    track->handedOut = 0;
    fill(*track);
    if (failedTrack_ && track->index >= *failedTrack_) break;
    for (int c = 0; c < track->channels; ++c) {
      const auto& ready = track->ready[static_cast<size_t>(c)];
      const size_t n = std::min(ready.size(), blockSamples_);
      blocks_[track->firstSource + static_cast<size_t>(c)] = std::span<const float>(ready.data(), n);
      lengths_[track->firstSource + static_cast<size_t>(c)] += static_cast<int64_t>(n);
      track->handedOut = n;  // the same for every channel of a track
      any = any || n > 0;
    }
  }
  if (failure_) {
    // Reported once every track before the failing one has been read to its end.
    bool settled = true;
    for (const auto& track : tracks_)
      if (track->index < *failedTrack_ && !track->ended) settled = false;
    if (settled) emitError(failure_->code, failure_->message, failure_->exit);
  }
  if (!any) return false;
  accumulate();
  return true;
}

void BreathSourceStream::accumulate() {
  // A step s is the final one for common lengths m in [K*s, K*(s+1)) (s = 1 also below K), whose
  // positions all lie below K*(s+1); positions past that can only serve larger steps.
  const int64_t K = kDuplicateTestPositions;
  const int64_t p0 = position_;
  const size_t n = blocks_.size();
  size_t pair = 0;
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a + 1; b < n; ++b, ++pair) {
      const auto count = static_cast<int64_t>(std::min(blocks_[a].size(), blocks_[b].size()));
      if (count == 0) continue;
      const float* x = blocks_[a].data();
      const float* y = blocks_[b].data();
      auto& sums = pairSums_[pair];
      if (!fixedSteps_.empty()) {
        const int64_t s = fixedSteps_[pair];
        if (s < 1) continue;
        for (int64_t i = (p0 + s - 1) / s * s; i < p0 + count; i += s) sums[0].add(x[i - p0], y[i - p0]);
        continue;
      }
      for (int64_t s = std::max(minStep_, p0 / K); s <= maxStep_; ++s) {
        const int64_t limit = std::min(p0 + count, K * (s + 1));
        CorrelationSums& acc = sums[static_cast<size_t>(s - minStep_)];
        for (int64_t i = (p0 + s - 1) / s * s; i < limit; i += s) acc.add(x[i - p0], y[i - p0]);
      }
    }
  }
}

std::vector<size_t> BreathSourceStream::distinctSources() const {
  const size_t n = ids_.size();
  auto pairIndex = [n](size_t a, size_t b) { return a * n - a * (a + 1) / 2 + (b - a - 1); };
  auto stepOf = [this](size_t a, size_t b) {
    const int64_t m = std::min(lengths_[a], lengths_[b]);
    return m == 0 ? int64_t(0) : duplicateTestStep(m);
  };
  // Pairs whose step lies below those summed for (a track that ended early) are counted again.
  std::vector<int64_t> again(pairSums_.size(), 0);
  bool recount = false;
  for (size_t a = 0; a < n; ++a)
    for (size_t b = a + 1; b < n; ++b) {
      const int64_t step = stepOf(a, b);
      if (step > maxStep_) throw std::logic_error("decoded audio is longer than its range");
      if (step > 0 && step < minStep_) {
        again[pairIndex(a, b)] = step;
        recount = true;
      }
    }
  std::unique_ptr<BreathSourceStream> second;
  if (recount) {
    second.reset(new BreathSourceStream(facts_, sampleRate_, startArg_, endArg_, blockSamples_, again, nullptr));
    while (second->next()) {
    }
    if (second->lengths_ != lengths_) throw std::runtime_error("the audio decoded differently a second time");
  }

  std::vector<size_t> kept;
  for (size_t b = 0; b < n; ++b) {
    bool dup = false;
    for (size_t a : kept) {
      const int64_t step = stepOf(a, b);
      if (step == 0) continue;
      const size_t pair = pairIndex(a, b);
      const CorrelationSums& sums =
          again[pair] ? second->pairSums_[pair][0] : pairSums_[pair][static_cast<size_t>(step - minStep_)];
      if (sums.correlated()) {
        dup = true;
        break;
      }
    }
    if (!dup) kept.push_back(b);
  }
  return kept;
}

DecodedBreathAudio decodeBreathAudioSources(const media::Asset& asset, int sampleRate,
                                            std::optional<double> startSeconds,
                                            std::optional<double> endSeconds) {
  BreathSourceStream stream(asset, sampleRate, startSeconds, endSeconds);
  // The analysis needs every distinct channel whole; the decision comes at the end, so every
  // channel is kept until then.
  const double expected = std::ceil(stream.analyzedSeconds() * sampleRate) + 1;
  const size_t reserve = std::isfinite(expected) ? static_cast<size_t>(std::min(expected, double(kMaxReserve))) : 0;
  std::vector<std::vector<float>> samples(stream.sourceCount());
  for (auto& s : samples) {
    s.reserve(reserve);
    adviseHugePages(s.data(), s.capacity() * sizeof(float));
  }
  while (stream.next())
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i].insert(samples[i].end(), stream.block(i).begin(), stream.block(i).end());

  DecodedBreathAudio decoded;
  decoded.decodedSourceCount = static_cast<int>(stream.sourceCount());
  std::vector<BreathAudioSource> all(stream.sourceCount());
  for (size_t i = 0; i < all.size(); ++i) {
    all[i].id = stream.sourceId(i);
    all[i].samples = std::move(samples[i]);
  }
  decoded.sources = dropDuplicateSources(std::move(all));
  decoded.analyzedSeconds = stream.analyzedSeconds();
  return decoded;
}

}  // namespace tovrin::audio
