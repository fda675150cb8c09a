#pragma once
// Turns a media asset into mono 16 kHz sample arrays, one per distinct recorded channel, for the
// breath analysis and the speech envelope.
#include "media/asset.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::audio {

struct BreathAudioSource {
  std::string id;               // "track-<t>-channel-<c>", both counted from 1
  std::vector<float> samples;   // at the target rate
};

struct DecodedBreathAudio {
  std::vector<BreathAudioSource> sources;   // distinct channels, track then channel order
  int decodedSourceCount = 0;               // channels decoded before duplicates were dropped
  double analyzedSeconds = 0;               // clamped end - start
};

struct AudioFormat {
  int channels = 0;
  int sampleRate = 0;
};

// Clamps the range to the asset, decodes every channel of every audio track over it, resamples
// to `sampleRate` and drops near-duplicate channels. Ends the process through emitError for an
// empty range, missing audio or a failed decode; throws what the platform throws.
DecodedBreathAudio decodeBreathAudioSources(const media::Asset& asset, int sampleRate,
                                            std::optional<double> startSeconds,
                                            std::optional<double> endSeconds);

// Decodes one audio track (trackIndex counts from 0 among the audio tracks) over a clamped range.
std::vector<BreathAudioSource> decodeTrack(const media::Asset& asset, const media::StreamInfo& track,
                                           int trackIndex, double startSeconds, double endSeconds,
                                           int targetRate);

AudioFormat audioFormat(const media::StreamInfo& track);

// A zero-filled sample array of `count` values. Arrays of a long recording are tens of megabytes;
// they are backed by transparent huge pages where the system allows, so that touching them does
// not cost one page fault per 4 KiB.
std::vector<float> makeSampleBuffer(size_t count);

// Linear interpolation without a low-pass; see StreamingResampler for the exact rule.
std::vector<float> resampleBreathAudio(const std::vector<float>& samples, int from, int to);

// The resampler of resampleBreathAudio fed block by block, so a long track is never held at its
// own rate. The output equals resampleBreathAudio over the concatenated input:
//   length N = round(to*n/from) (half away from zero); with N < 2 or n < 2 the input unchanged;
//   otherwise y[i] = (1-f)*x[k] + x[min(k+1,n-1)]*f with pos = min(i*from/to, n-1), k = trunc(pos),
//   f = float(pos-k), computed in 32-bit floats.
class StreamingResampler {
 public:
  StreamingResampler(int from, int to, size_t reserveOutput = 0);
  void push(const float* samples, size_t count, size_t stride = 1);
  std::vector<float> finish();

 private:
  void emitReady();
  double from_, to_, ratio_;
  bool same_;
  std::vector<float> pending_;   // input samples from index base_ on
  int64_t base_ = 0;
  int64_t received_ = 0;
  int64_t next_ = 0;             // next output index
  std::vector<float> out_;
  std::vector<float> head_;      // first input samples, for the "too short to resample" rule
  size_t headLimit_;
};

// Correlation without mean removal over at most about 160,000 strided positions; |r| >= 0.995.
bool isDuplicateChannel(const std::vector<float>& kept, const std::vector<float>& candidate);

// Keeps the earliest of every set of near-copies, in order.
std::vector<BreathAudioSource> dropDuplicateSources(std::vector<BreathAudioSource> sources);

}  // namespace tovrin::audio
