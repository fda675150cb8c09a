#pragma once
// Writes a grey-level movie (a matte) as H.264 in a QuickTime file.
//
// Frames keep their presentation order on the way out (no B-frames), the track and movie time
// scales are the caller's, the picture is exactly the requested size and the average bit rate is
// about 2 Mbit/s. Even sizes are coded in 4:2:0; a size 4:2:0 cannot code (an odd width or
// height) is coded as 4:0:0 (monochrome, High profile), which keeps every pixel.
//
// The movie is written to a temporary file beside the destination and renamed into place by
// finish(): a writer that is dropped or fails leaves an earlier file at the destination untouched
// and no partial file behind.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tovrin::media {

enum class ChromaForm { yuv420, gray };

struct MovieWriterOptions {
  int width = 0;
  int height = 0;
  int timescale = 0;             // track and movie time scale; 0 or less picks 90000
  int64_t bitRate = 2'000'000;   // average bits per second
  // Nominal frame rate (frames per second as num/den); the rate control spends the bit rate by
  // it. 0/0 (unknown) assumes 30.
  int frameRateNum = 0, frameRateDen = 0;
};

class MovieWriter {
 public:
  // Creates the temporary output and the encoder. The destination's folder must exist.
  // Throws MediaError with a description.
  MovieWriter(const std::string& destination, const MovieWriterOptions& options);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  int width() const;
  int height() const;
  int timescale() const;
  ChromaForm form() const;
  int64_t framesWritten() const;

  // The chroma form used for a picture size.
  static ChromaForm formFor(int width, int height);

  // Appends one frame of width × height grey levels (0 black .. 255 white), rows `stride` bytes
  // apart. `pts` and `duration` are in 1/timescale units; `pts` must grow from frame to frame
  // (a repeated or earlier value is moved one tick past the previous frame).
  void appendGray(const uint8_t* pixels, std::ptrdiff_t stride, int64_t pts, int64_t duration);

  // Flushes the encoder, writes the movie index and renames the file into place.
  // Throws MediaError; the destination is then untouched.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin::media
