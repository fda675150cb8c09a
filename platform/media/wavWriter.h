#pragma once
// A mono 24-bit integer PCM WAV writer (RIFF/WAVE, format tag 1, little-endian), standing in for
// AVAudioFile. Samples come in as 32-bit floats (full scale +-1.0) and are converted as
// clamp(round(x * 8388608), -8388608, 8388607); NaN becomes 0.
//
// The file is written under a temporary name in the destination's folder and moved over the
// destination only by commit(), so a failed run never replaces or damages an existing file:
//   - the temporary file is created with O_CREAT|O_EXCL|O_NOFOLLOW after a leftover regular file
//     or link of that name is removed (never a folder), so a planted link is never followed;
//   - a destination that is a folder is refused, never removed;
//   - data that would not fit the 32-bit RIFF sizes (over 4 GiB) is refused, not wrapped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrin::media {

class Wav24Writer {
 public:
  // `tempPath` empty: a hidden unique name beside the destination.
  // Throws std::system_error with a description.
  Wav24Writer(const std::string& destination, const std::string& tempPath, int sampleRate);
  ~Wav24Writer();  // removes the temporary file when not committed
  Wav24Writer(const Wav24Writer&) = delete;
  Wav24Writer& operator=(const Wav24Writer&) = delete;

  // Appends `frames` samples read from `samples` every `stride` floats (a channel of
  // interleaved audio: samples = base + channel, stride = channels).
  void append(const float* samples, int64_t frames, int stride = 1);
  // Writes the sizes, syncs, closes and renames the file over the destination.
  void commit();
  // Removes the temporary file now.
  void abandon();

  int64_t frames() const { return frames_; }
  const std::string& tempPath() const { return temp_; }

  static int32_t toInt24(float x);
  // "<wav without its last extension>.partial.wav", working on the last path component only
  // (a leading dot is not an extension): mic.wav, mic.aif and mic give mic.partial.wav.
  static std::string partialPathFor(const std::string& wavPath);

 private:
  void flush();
  std::string destination_;
  std::string temp_;
  int fd_ = -1;
  int sampleRate_;
  int64_t frames_ = 0;
  bool done_ = false;
  std::vector<unsigned char> buffer_;
};

}  // namespace tovrin::media
