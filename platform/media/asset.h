#pragma once
// Opening media safely with FFmpeg and reading its properties.
//
// Only regular files are opened (a FIFO would block), only through the "file" protocol, and only
// with real media demuxers: playlist-like formats (hls, concat, image sequences, ...) that could
// make a tool read other files or URLs are refused.
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct AVFormatContext;

namespace tovrin::media {

// A failure of the media layer, with a readable description (e.g. FFmpeg's error text).
struct MediaError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Silences FFmpeg's own logging; standard error carries only the tools' output.
void silenceLibraries();
// FFmpeg's description of an AVERROR code.
std::string errorString(int averror);

enum class StreamKind { audio, video, other };

struct StreamInfo {
  int index = -1;                 // stream index in the container
  StreamKind kind = StreamKind::other;
  std::string codecName;
  // audio
  int channels = 0;
  int sampleRate = 0;
  // video (coded size, before the display matrix)
  int width = 0;
  int height = 0;
  int frameRateNum = 0, frameRateDen = 0;   // average frame rate, 0/0 when unknown
  bool attachedPicture = false;             // cover art, not a real video track
  // time
  int timeBaseNum = 0, timeBaseDen = 1;
  double startSeconds = 0;                  // 0 when unknown
  double durationSeconds = NAN;             // NaN when unknown
};

// Owner of an opened format context.
struct FormatContextDeleter {
  void operator()(AVFormatContext* ctx) const;
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

// Opens `path` with the safety rules above and reads the stream information.
// Throws MediaError with a description when the file is not a regular file, not media, or broken.
FormatContextPtr openFormat(const std::string& path);

// Still pictures. A file is one when FFmpeg, judging by its content alone (never its name),
// takes it for one of its image formats; or when its video stream holds a single frame and
// either its codec is a picture codec (one with an image/* MIME type: PNG, JPEG, GIF, ...) or
// the file has no timeline (no duration).
bool probesAsStillImage(const std::string& path);
bool holdsOneStillFrame(const std::string& path, const AVFormatContext* ctx, int streamIndex);

// A media file's properties, read once when it is opened; the file itself is not kept open.
class Asset {
 public:
  // Throws MediaError (description only; callers add their own prefix).
  static std::unique_ptr<Asset> open(const std::string& path);

  const std::string& path() const { return path_; }
  // Container duration, else the longest stream end; NaN when unknown.
  double durationSeconds() const { return duration_; }
  const std::vector<StreamInfo>& streams() const { return streams_; }
  std::vector<StreamInfo> audioTracks() const;   // container order
  std::vector<StreamInfo> videoTracks() const;   // container order, attached pictures excluded
  // True when any stream is encrypted (encv/enca/drms sample entries or encryption side data).
  bool hasProtectedContent() const { return protected_; }

 private:
  Asset() = default;
  std::string path_;
  std::vector<StreamInfo> streams_;
  double duration_ = NAN;
  bool protected_ = false;
};

// The protected-content test on an opened context (may read and then rewind a few packets).
bool detectProtectedContent(AVFormatContext* ctx);

// One timeline for every reader: the asset's own. In containers whose timestamps already form a
// presentation timeline (MP4/MOV with their edit lists, Matroska/WebM, WAV, AIFF, CAF) time 0 is
// timestamp 0, so a track that starts late keeps its delay. Other containers (MPEG-TS, Ogg,
// MP3, AVI, ...) carry a clock whose origin is the earliest stream start.
// The timestamp of timeline time 0 in stream `streamIndex`'s own time base.
int64_t timelineOriginPts(const AVFormatContext* ctx, int streamIndex);

// `ticks * num / den` seconds as the double nearest that fraction (one correctly rounded
// division whenever the numbers are exact as doubles), so 24 ticks of 1/10 s print as 2.4.
double exactSeconds(int64_t ticks, int64_t num, int64_t den);

// The tick of time base num/den on screen at `seconds`: the largest tick c whose time c*num/den,
// as the double exactSeconds() gives, is at or before `seconds`. A time typed or printed as a
// frame's own time picks that frame; one tick below picks the frame before. Never rounds up.
// Saturates at the int64 range; `seconds` must not be NaN.
int64_t ticksAtOrBefore(double seconds, int64_t num, int64_t den);

// The asset's duration on its timeline, exactly from the streams' own time stamps and sample or
// frame counts (the latest end of an audio or video stream); the container's rounded duration
// only when no stream states one. NaN when unknown.
double timelineDurationSeconds(const AVFormatContext* ctx);

}  // namespace tovrin::media
