#pragma once
// Streaming PCM reader for one audio track, at the track's own sample rate and channel count,
// as interleaved 32-bit floats (full scale +-1.0).
//
// Samples are placed on the asset's timeline: sample i of a read is at start + i/rate. A track
// that starts after the range start, or a gap between packets, is filled with silence; the read
// is trimmed sample-accurately to [start, start + duration). Other streams are discarded while
// reading. Encrypted tracks are refused.
#include "media/asset.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::media {

struct AudioReadRange {
  double startSeconds = 0;                   // on the asset's timeline
  std::optional<double> durationSeconds;     // to the end of the track when absent
};

struct AudioBuffer {
  std::vector<float> samples;  // interleaved, frames * channels
  int64_t frames = 0;
  int channels = 0;
  int sampleRate = 0;
  double startSeconds = 0;     // timeline time of the first frame
};

class AudioReader {
 public:
  // Opens `path` and prepares to decode stream `streamIndex` (a container stream index, as in
  // StreamInfo::index). Throws MediaError with a description when decoding cannot start.
  AudioReader(const std::string& path, int streamIndex, std::optional<AudioReadRange> range = std::nullopt);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  int channels() const;
  int sampleRate() const;
  // Fills `out` with the next block (typically a few thousand frames). Returns false at the end.
  // Throws MediaError when decoding fails part-way.
  bool next(AudioBuffer& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin::media
