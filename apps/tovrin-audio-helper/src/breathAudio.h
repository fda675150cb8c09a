#pragma once
// Turns a media asset into mono 16 kHz sample arrays, one per distinct recorded channel, for the
// breath analysis and the speech envelope.
#include "contract.h"
#include "media/asset.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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
  // Moves the output samples that no later input can change to the end of `into`: all made so
  // far but the last two (the end may still drop one, or return the input unchanged when it
  // stays too short to resample). finish() then returns only what was not taken.
  void take(std::vector<float>& into);
  std::vector<float> finish();

 private:
  void emitReady();
  double from_, to_, ratio_;
  bool same_;
  std::vector<float> pending_;   // input samples from index base_ on
  int64_t base_ = 0;
  int64_t received_ = 0;
  int64_t next_ = 0;             // next output index
  std::vector<float> out_;       // output samples from index taken_ on
  int64_t taken_ = 0;
  std::vector<float> head_;      // first input samples, for the "too short to resample" rule
  size_t headLimit_;
};

// The sums of the duplicate test over one pair of channels, added in position order.
struct CorrelationSums {
  double saa = 0, sbb = 0, sab = 0;
  void add(double x, double y) {
    saa += x * x;
    sbb += y * y;
    sab += x * y;
  }
  bool correlated() const;  // |r| >= 0.995
};

// Positions of the duplicate test over a common length m: 0, step, 2*step, ... below m.
int64_t duplicateTestStep(int64_t m);

// Every channel of every audio track over the clamped range, at the target rate, handed out in
// blocks of at most `blockSamples` samples so that no channel is ever held whole. Block k of
// every source covers the positions [k*blockSamples, (k+1)*blockSamples); a source whose track
// has ended gets fewer samples or none. The duplicate test runs alongside on all pairs, so that
// distinctSources() reaches the decision of dropDuplicateSources over the whole arrays (reading
// the media a second time when a track ended early enough to change the test's step). The
// tracks are read in step, each through its own reader.
//
// Failures are those of decodeBreathAudioSources, reported as it reports them: the range and
// track-list checks in the constructor, and a track's own failure once every track before it
// has been read to the end (so the earliest failing track's message wins, as when the tracks
// are decoded one after another).
class BreathSourceStream {
 public:
  static constexpr size_t kDefaultBlockSamples = size_t(1) << 16;

  // The asset is not used after construction.
  BreathSourceStream(const media::Asset& asset, int sampleRate, std::optional<double> startSeconds,
                     std::optional<double> endSeconds, size_t blockSamples = kDefaultBlockSamples);

  ~BreathSourceStream();
  BreathSourceStream(const BreathSourceStream&) = delete;
  BreathSourceStream& operator=(const BreathSourceStream&) = delete;

  size_t sourceCount() const { return ids_.size(); }
  const std::string& sourceId(size_t source) const { return ids_[source]; }
  double analyzedSeconds() const { return analyzedSeconds_; }

  // Reads the next block; false once every source has ended.
  bool next();
  // Source `source`'s samples of the current block, valid until the next call.
  std::span<const float> block(size_t source) const { return blocks_[source]; }
  // Samples handed out so far per source.
  int64_t length(size_t source) const { return lengths_[source]; }

  // After next() returned false: the indices of the sources kept, the earliest of every set of
  // near-copies, in order.
  std::vector<size_t> distinctSources() const;

 private:
  struct Track;
  struct Failure {
    std::string code, message;
    ExitCode exit;
  };
  // What the stream needs of the asset, so that it can be read again without it.
  struct MediaFacts {
    std::string path;
    double durationSeconds = 0;
    std::vector<media::StreamInfo> audioTracks;
    bool tracksKnown = false;
  };
  // With fixedSteps: the stream again, summing for each pair (a, b), a < b, only at the given
  // step (0: none). `asset` supplies the track list when `facts` does not have it yet.
  BreathSourceStream(MediaFacts facts, int sampleRate, std::optional<double> startSeconds,
                     std::optional<double> endSeconds, size_t blockSamples, std::vector<int64_t> fixedSteps,
                     const media::Asset* asset);
  void fail(size_t track, Failure failure);
  void fill(Track& track);
  void accumulate();

  MediaFacts facts_;
  std::optional<double> startArg_, endArg_;
  std::vector<std::unique_ptr<Track>> tracks_;
  std::optional<size_t> failedTrack_;  // the earliest failing track
  std::optional<Failure> failure_;
  std::vector<std::string> ids_;
  std::vector<std::span<const float>> blocks_;
  std::vector<int64_t> lengths_;
  // For pair (a, b), a < b, at pairIndex: for each step s from minStep_ to maxStep_ that a
  // source of the whole range could end up with, the sums over the positions that a final
  // common length with that step would use. A pair whose common length falls below (a track
  // that ended early) is counted again at its known step in a second pass.
  std::vector<std::vector<CorrelationSums>> pairSums_;
  std::vector<int64_t> fixedSteps_;
  int64_t minStep_ = 1, maxStep_ = 1;
  int64_t position_ = 0;  // of the current block's first sample
  size_t blockSamples_;
  int sampleRate_;
  double analyzedSeconds_ = 0;
};

// Correlation without mean removal over at most about 160,000 strided positions; |r| >= 0.995.
bool isDuplicateChannel(const std::vector<float>& kept, const std::vector<float>& candidate);

// Keeps the earliest of every set of near-copies, in order.
std::vector<BreathAudioSource> dropDuplicateSources(std::vector<BreathAudioSource> sources);

}  // namespace tovrin::audio
