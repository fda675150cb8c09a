#pragma once
// Video frames of a file's first video track, decoded with FFmpeg.
//
// Two ways in, on one reader:
//  * frameAtTime(): the frame at a time, in exact mode (the frame on display at that time) or
//    nearest mode (the keyframe nearest to the time; cheap).
//  * beginRange()/next(): every frame of a time range, in display order, with its time.
//
// Every frame comes out as tightly packed 8-bit BGRA (alpha always 255, rows top to bottom,
// stride = width * 4), converted from the decoder's format with the frame's own colour matrix
// (BT.601/709/2020...) and range (limited/full), and turned upright by the track's display
// matrix (all four rotations and their mirror images) unless the caller asks for coded
// orientation. A size cap (maxSize) scales the frame down, never up, before it is re-oriented.
//
// Times are seconds on the asset's timeline (timelineOriginPts() in asset.h): in MP4/MOV and
// Matroska a track that starts late keeps its delay (MP4 edit lists are applied by the
// demuxer); MPEG-TS clocks start at the earliest stream. A time picks the frame on screen: the
// last frame whose timestamp, compared in the stream's own integer time base, is at or before
// it (ticksAtOrBefore(), with one microsecond of slack for times computed in floating point),
// never a later one. Frame times are exact fractions of the time base
// given as the nearest double (exactSeconds()).
//
// Opening refuses protected (encrypted) media and files without a video track, each with its own
// error type below, so callers can tell the cases apart. Attached pictures (cover art) do not
// count as video tracks.
#include "media/asset.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::media {

struct ProtectedMediaError : MediaError {
  using MediaError::MediaError;
};
struct NoVideoTrackError : MediaError {
  using MediaError::MediaError;
};
// The file is a still picture (a PNG, a JPEG, a single-frame GIF, ...), not a video.
struct StillImageError : MediaError {
  StillImageError() : MediaError("the file is a still image, not a video") {}
};

// Orientation of the picture as stored, in the EXIF numbering: what must be done to the coded
// picture to show it upright. up = nothing; right (6) = rotate 90 degrees clockwise; down (3) =
// 180; left (8) = 90 counter-clockwise; upMirrored (2) = flip left-right; downMirrored (4) =
// flip top-bottom; leftMirrored (5) = transpose; rightMirrored (7) = transverse.
enum class Orientation {
  up = 1, upMirrored = 2, down = 3, downMirrored = 4,
  leftMirrored = 5, right = 6, rightMirrored = 7, left = 8
};

// The track's display matrix as an affine transform in the ISO-BMFF/QuickTime convention:
// a point (x, y) of the coded picture goes to (a*x + c*y + tx, b*x + d*y + ty). Identity when
// the file carries no matrix.
struct DisplayTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// The orientation of a transform: only the exact matrices of the eight orientations map to
// their orientation; any other matrix (odd angles, scaling) counts as up.
Orientation orientationFor(const DisplayTransform& t);

struct VideoTrackInfo {
  int streamIndex = -1;                 // container stream index
  std::string codecName;
  int codedWidth = 0, codedHeight = 0;  // decoded picture size, before aspect and matrix
  // Natural size: the coded size with the sample aspect ratio applied to the width
  // (anamorphic video is widened), before the display matrix.
  int naturalWidth = 0, naturalHeight = 0;
  DisplayTransform transform;
  Orientation orientation = Orientation::up;
  // |transform * natural size|, fractions cut off: the upright size (90-degree cases swapped).
  int displayWidth = 0, displayHeight = 0;
  int frameRateNum = 0, frameRateDen = 0;     // average (nominal) frame rate, 0/0 when unknown
  std::optional<double> nominalFrameRate;     // frames per second at single precision, > 0
  std::optional<double> minFrameDuration;     // seconds, from the stream's base rate, > 0
  int timeBaseNum = 0, timeBaseDen = 1;       // stream time base
  int32_t timeScale = 600;                    // time_base.den when time_base.num == 1, else 600
  double startSeconds = 0;                    // stream start on the timeline (0 if unknown)
  double durationSeconds = 0;                 // the asset's duration on the timeline; 0 when unknown
};

// One decoded, converted frame.
struct VideoFrame {
  int width = 0, height = 0;        // after the cap and re-orientation
  std::vector<uint8_t> bgra;        // width * height * 4 bytes, B G R A order, A = 255
  double seconds = 0;               // presentation time on the track timeline
  int64_t pts = 0;                  // presentation timestamp in the stream time base
};

enum class SeekMode {
  exact,    // the frame on display at the time: the last frame whose time is <= the time
  nearest,  // the keyframe nearest to the time (either side), never past the last frame
};

struct VideoReaderOptions {
  // Largest width and height of a delivered frame in pixels, keeping the aspect ratio and
  // applied to the natural (unrotated) size; 0 = no cap. Never upscales.
  int maxSize = 0;
  // false: deliver frames as coded (no display matrix applied).
  bool applyDisplayMatrix = true;
  // Threads of the decoder, at most one per core; 0 = one per core. A reader working beside
  // other busy stages keeps to a few; one that only has to reach a frame takes them all.
  int decoderThreads = 4;
};

// The size a frame of natural size w x h gets under the cap: s = min(1, M/w, M/h),
// max(1, round(w*s)) x max(1, round(h*s)). maxSize 0 = no cap.
void cappedSize(int w, int h, int maxSize, int& outW, int& outH);

class VideoReader {
 public:
  // Opens `path` (safe open rules of asset.h) on its first video track. Throws
  // ProtectedMediaError for encrypted media, NoVideoTrackError when there is no video track,
  // StillImageError for a still picture, MediaError (with FFmpeg's description) for anything else.
  explicit VideoReader(const std::string& path, VideoReaderOptions options = {});
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  const VideoTrackInfo& info() const;
  // Output frame size (cap, then display matrix) of every frame this reader delivers.
  int outputWidth() const;
  int outputHeight() const;

  // The frame at `value / timescale` seconds on the timeline (timescale >= 1); a value between
  // two ticks of the stream counts as the earlier tick. The value is not range-checked against the duration: a time after the last frame gives the last frame,
  // a time before the first frame gives the first frame. Throws MediaError when nothing can be
  // decoded. Calls in ascending time order reuse the decoder state instead of seeking again.
  VideoFrame frameAtTime(int64_t value, int32_t timescale, SeekMode mode);
  VideoFrame frameAtTime(double seconds, SeekMode mode);
  // The stream timestamp of the frame on screen at `seconds` would be at or before this value.
  int64_t ptsAt(double seconds) const;
  // The timeline time of a stream timestamp, as VideoFrame::seconds gives it.
  double secondsOf(int64_t pts) const;

  // Starts a sequential read of the frames whose display interval meets [start, end): the frame
  // on display at `start` (if any) and every later frame with time < end (exactly: a frame at
  // 7.0 belongs to a range ending at 7.04 on any time base), in display order.
  // No end = to the end of the track. Cancels any previous range.
  void beginRange(double startSeconds, std::optional<double> endSeconds = std::nullopt);
  // The next frame of the range; false at its end. Throws MediaError when decoding fails.
  bool next(VideoFrame& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin::media
