#include "breathAudio.h"

#include "contract.h"
#include "media/audioReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sys/mman.h>

namespace tovrin::audio {
namespace {

// Reader ranges are on a 1/600 s grid, like the rest of the tool's media times.
double toTimescale600(double seconds) { return std::round(seconds * 600.0) / 600.0; }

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

std::vector<float> StreamingResampler::finish() {
  if (same_) return std::move(out_);
  const int64_t n = received_;
  const double exact = to_ * static_cast<double>(n) / from_;
  const auto total = static_cast<int64_t>(std::round(exact));  // std::round: half away from zero
  if (total < 2 || n < 2) return std::move(head_);  // short input: unchanged, at its own rate
  if (static_cast<int64_t>(out_.size()) > total) out_.resize(static_cast<size_t>(total));
  for (int64_t i = static_cast<int64_t>(out_.size()); i < total; ++i) {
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

bool isDuplicateChannel(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t m = std::min(a.size(), b.size());
  if (m == 0) return false;
  const size_t step = std::max<size_t>(1, m / 160000);
  double saa = 0, sbb = 0, sab = 0;
  for (size_t i = 0; i < m; i += step) {
    const double x = a[i], y = b[i];
    saa += x * x;
    sbb += y * y;
    sab += x * y;
  }
  const double r = sab / std::sqrt(std::max(saa * sbb, 1e-24));
  return std::fabs(r) >= 0.995;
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

DecodedBreathAudio decodeBreathAudioSources(const media::Asset& asset, int sampleRate,
                                            std::optional<double> startSeconds,
                                            std::optional<double> endSeconds) {
  double duration = asset.durationSeconds();
  if (!std::isfinite(duration)) duration = 0;
  // std::max/min keep a NaN first argument, so a NaN bound reaches the empty-range test.
  const double start = std::max(startSeconds.value_or(0.0), 0.0);
  const double end = std::min(endSeconds.value_or(duration), duration);
  if (!(start < end))
    emitError("INVALID_TIME_RANGE", "Breath analysis range is empty", ExitCode::usage);

  const auto tracks = asset.audioTracks();
  if (tracks.empty())
    emitError("MEDIA_UNANALYZABLE", "Asset has no analyzable audio", ExitCode::unanalyzable);

  DecodedBreathAudio decoded;
  std::vector<BreathAudioSource> all;
  for (size_t t = 0; t < tracks.size(); ++t) {
    auto sources = decodeTrack(asset, tracks[t], static_cast<int>(t), start, end, sampleRate);
    for (auto& s : sources) all.push_back(std::move(s));
  }
  decoded.decodedSourceCount = static_cast<int>(all.size());
  decoded.sources = dropDuplicateSources(std::move(all));
  decoded.analyzedSeconds = end - start;
  return decoded;
}

}  // namespace tovrin::audio
