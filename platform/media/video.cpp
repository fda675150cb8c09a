#include "media/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace tovrin::media {
namespace {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Slack of the frame on screen (see toStream(double)).
constexpr double kOnScreenSlackSeconds = 1e-6;

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

FramePtr newFrame() {
  FramePtr f(av_frame_alloc());
  if (!f) throw MediaError("Out of memory");
  return f;
}

// The presentation time of a decoded frame in stream units.
int64_t framePts(const AVFrame* f) {
  if (f->best_effort_timestamp != AV_NOPTS_VALUE) return f->best_effort_timestamp;
  return f->pts;
}

bool swapsAxes(Orientation o) {
  return o == Orientation::leftMirrored || o == Orientation::right || o == Orientation::rightMirrored ||
         o == Orientation::left;
}

// Re-orients a packed BGRA picture (w x h) into dst; dst gets h x w for the quarter turns.
void orientPixels(const uint8_t* src, int w, int h, Orientation o, std::vector<uint8_t>& dst) {
  dst.resize(static_cast<size_t>(w) * h * 4);
  const auto* s = reinterpret_cast<const uint32_t*>(src);
  auto* d = reinterpret_cast<uint32_t*>(dst.data());
  const bool swap = swapsAxes(o);
  const int ow = swap ? h : w, oh = swap ? w : h;
  for (int y = 0; y < oh; ++y) {
    uint32_t* out = d + static_cast<size_t>(y) * ow;
    for (int x = 0; x < ow; ++x) {
      int sx = x, sy = y;
      switch (o) {
        case Orientation::up: break;
        case Orientation::upMirrored: sx = w - 1 - x; break;
        case Orientation::down: sx = w - 1 - x; sy = h - 1 - y; break;
        case Orientation::downMirrored: sy = h - 1 - y; break;
        case Orientation::leftMirrored: sx = y; sy = x; break;
        case Orientation::right: sx = y; sy = h - 1 - x; break;
        case Orientation::rightMirrored: sx = w - 1 - y; sy = h - 1 - x; break;
        case Orientation::left: sx = w - 1 - y; sy = x; break;
      }
      out[x] = s[static_cast<size_t>(sy) * w + sx];
    }
  }
}

// Full-range variants of the deprecated JPEG pixel formats; swscale wants the plain format and
// an explicit range.
AVPixelFormat plainFormat(AVPixelFormat f, bool& fullRange) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

}  // namespace

Orientation orientationFor(const DisplayTransform& t) {
  auto is = [&](double a, double b, double c, double d) { return t.a == a && t.b == b && t.c == c && t.d == d; };
  if (is(1, 0, 0, 1)) return Orientation::up;
  if (is(0, 1, -1, 0)) return Orientation::right;
  if (is(-1, 0, 0, -1)) return Orientation::down;
  if (is(0, -1, 1, 0)) return Orientation::left;
  if (is(-1, 0, 0, 1)) return Orientation::upMirrored;
  if (is(1, 0, 0, -1)) return Orientation::downMirrored;
  if (is(0, 1, 1, 0)) return Orientation::leftMirrored;
  if (is(0, -1, -1, 0)) return Orientation::rightMirrored;
  return Orientation::up;
}

void cappedSize(int w, int h, int maxSize, int& outW, int& outH) {
  double s = 1;
  if (maxSize > 0 && w > 0 && h > 0) s = std::min({1.0, double(maxSize) / w, double(maxSize) / h});
  outW = std::max(1, static_cast<int>(std::lround(w * s)));
  outH = std::max(1, static_cast<int>(std::lround(h * s)));
}

struct VideoReader::Impl {
  VideoReaderOptions options;
  FormatContextPtr fmt;
  AVStream* st = nullptr;
  int index = -1;
  std::unique_ptr<AVCodecContext, CodecDeleter> cc;
  std::unique_ptr<AVPacket, PacketDeleter> pkt;
  std::unique_ptr<SwsContext, SwsDeleter> sws;
  VideoTrackInfo info;
  int scaledW = 0, scaledH = 0;  // after the cap, before orientation
  int64_t startPts = 0;          // stream time of track time 0

  // Decoder position: `cur` is the last frame handed to a caller or selected, `ahead` a frame
  // already decoded past it. `positioned` says the decoder continues after them.
  FramePtr cur, ahead;
  bool positioned = false;
  bool flushed = false;  // NULL packet sent

  // Sequential range state.
  bool inRange = false;
  FramePtr rangeFirst;
  std::optional<int64_t> rangeEnd;

  // Last conversion key, so the scaler is rebuilt only when the input changes.
  int swsW = 0, swsH = 0, swsFmt = -1, swsSpace = -1, swsRange = -1;
  std::vector<uint8_t> scratch;

  void open(const std::string& path) {
    try {
      fmt = openFormat(path);
    } catch (const MediaError&) {
      // Picture formats are not among the demuxers a movie may use; say so rather than "Invalid
      // argument".
      if (probesAsStillImage(path)) throw StillImageError();
      throw;
    }
    if (detectProtectedContent(fmt.get())) throw ProtectedMediaError("protected content");
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      AVStream* s = fmt->streams[i];
      if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        st = s;
        index = static_cast<int>(i);
        break;
      }
    }
    if (!st) throw NoVideoTrackError("no video track");
    if (holdsOneStillFrame(path, fmt.get(), index)) throw StillImageError();
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (static_cast<int>(i) != index) fmt->streams[i]->discard = AVDISCARD_ALL;

    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) throw MediaError("no decoder for this video format");
    cc.reset(avcodec_alloc_context3(codec));
    if (!cc) throw MediaError("Out of memory");
    int rc = avcodec_parameters_to_context(cc.get(), st->codecpar);
    if (rc < 0) throw MediaError(errorString(rc));
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = options.decoderThreads > 0 ? static_cast<unsigned>(options.decoderThreads) : hw;
    cc->thread_count = static_cast<int>(std::min(wanted, hw));
    cc->pkt_timebase = st->time_base;
    rc = avcodec_open2(cc.get(), codec, nullptr);
    if (rc < 0) throw MediaError(errorString(rc));
    pkt.reset(av_packet_alloc());
    if (!pkt) throw MediaError("Out of memory");

    fillInfo();
  }

  void fillInfo() {
    AVCodecParameters* par = st->codecpar;
    info.streamIndex = index;
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id)) info.codecName = d->name;
    info.codedWidth = par->width;
    info.codedHeight = par->height;
    if (info.codedWidth <= 0 || info.codedHeight <= 0) throw MediaError("video track has no picture size");
    AVRational sar = av_guess_sample_aspect_ratio(fmt.get(), st, nullptr);
    info.naturalWidth = info.codedWidth;
    info.naturalHeight = info.codedHeight;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
      info.naturalWidth = std::max(1, static_cast<int>(std::lround(double(info.codedWidth) * sar.num / sar.den)));

    size_t sdSize = 0;
    const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &sdSize);
    if (sd && sdSize >= 9 * sizeof(int32_t)) {
      int32_t m[9];
      std::memcpy(m, sd, sizeof m);
      info.transform.a = m[0] / 65536.0;
      info.transform.b = m[1] / 65536.0;
      info.transform.c = m[3] / 65536.0;
      info.transform.d = m[4] / 65536.0;
      info.transform.tx = m[6] / 65536.0;
      info.transform.ty = m[7] / 65536.0;
    }
    info.orientation = orientationFor(info.transform);
    const DisplayTransform& t = info.transform;
    double w = info.naturalWidth, h = info.naturalHeight;
    info.displayWidth = static_cast<int>(std::fabs(t.a * w + t.c * h));
    info.displayHeight = static_cast<int>(std::fabs(t.b * w + t.d * h));

    info.frameRateNum = st->avg_frame_rate.num;
    info.frameRateDen = st->avg_frame_rate.den;
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
      info.nominalFrameRate = static_cast<double>(static_cast<float>(av_q2d(st->avg_frame_rate)));
    if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
      info.minFrameDuration = 1.0 / av_q2d(st->r_frame_rate);
    info.timeBaseNum = st->time_base.num;
    info.timeBaseDen = st->time_base.den;
    info.timeScale = (st->time_base.num == 1 && st->time_base.den >= 1) ? st->time_base.den : 600;
    startPts = timelineOriginPts(fmt.get(), index);
    info.startSeconds = st->start_time != AV_NOPTS_VALUE ? secondsOf(st->start_time) : 0;
    const double duration = timelineDurationSeconds(fmt.get());
    info.durationSeconds = std::isfinite(duration) && duration > 0 ? duration : 0;

    cappedSize(info.naturalWidth, info.naturalHeight, options.maxSize, scaledW, scaledH);
  }

  Orientation appliedOrientation() const {
    return options.applyDisplayMatrix ? info.orientation : Orientation::up;
  }

  double secondsOf(int64_t pts) const { return exactSeconds(pts - startPts, st->time_base.num, st->time_base.den); }

  // Timeline ticks (stream units relative to timeline 0) -> stream timestamp, saturating.
  int64_t fromTimeline(int64_t ts) const {
    if (ts == INT64_MIN || ts == INT64_MAX) return ts;
    if (startPts > 0 && ts > INT64_MAX - startPts) return INT64_MAX;
    if (startPts < 0 && ts < INT64_MIN - startPts) return INT64_MIN;
    return ts + startPts;
  }

  // Track time value/timescale -> the stream timestamp on screen then (never rounded up).
  int64_t toStream(int64_t value, int32_t timescale) const {
    return fromTimeline(av_rescale_q_rnd(value, AVRational{1, timescale}, st->time_base,
                                         static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX)));
  }

  // Seconds on the timeline -> the stream timestamp on screen then. A microsecond of slack
  // absorbs times computed in floating point (a seam offset of 2 frames at 30000/1001 frames per
  // second lands a fraction of a nanosecond before its frame); every tool picks frames this way,
  // and one tick of every real time base (1/90000 s included) is well above it.
  int64_t toStream(double seconds) const {
    if (!std::isfinite(seconds)) throw MediaError("time out of range");
    return fromTimeline(ticksAtOrBefore(seconds + kOnScreenSlackSeconds, st->time_base.num, st->time_base.den));
  }

  // The first stream timestamp at or after `seconds` (an exclusive range end): frames before
  // it are shown before that time.
  int64_t toStreamEnd(double seconds) const {
    if (!std::isfinite(seconds)) throw MediaError("time out of range");
    int64_t ticks = ticksAtOrBefore(seconds, st->time_base.num, st->time_base.den);
    if (ticks < INT64_MAX && exactSeconds(ticks, st->time_base.num, st->time_base.den) < seconds) ++ticks;
    return fromTimeline(ticks);
  }

  void resetPosition() {
    cur.reset();
    ahead.reset();
    positioned = false;
    flushed = false;
  }

  void seekTo(int64_t ts) {
    resetPosition();
    // Nothing lies before the stream's first frame (a track that starts late on the timeline):
    // seek to that frame rather than ask the demuxer for a time it has no keyframe for.
    if (st->start_time != AV_NOPTS_VALUE && ts < st->start_time) ts = st->start_time;
    int rc = av_seek_frame(fmt.get(), index, ts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
      // Some demuxers (raw streams) only seek by bytes or not at all: go back to the start.
      rc = avformat_seek_file(fmt.get(), index, INT64_MIN, INT64_MIN, ts, 0);
      if (rc < 0) avio_seek(fmt->pb, 0, SEEK_SET);
    }
    avcodec_flush_buffers(cc.get());
    positioned = true;
  }

  // The next frame in display order, or null at the end of the stream.
  FramePtr decodeNext() {
    FramePtr f = newFrame();
    for (;;) {
      int rc = avcodec_receive_frame(cc.get(), f.get());
      if (rc == 0) {
        if (framePts(f.get()) == AV_NOPTS_VALUE) {
          // No timestamps at all (rare raw streams): count on from the previous frame.
          int64_t prev = cur ? framePts(cur.get()) : startPts;
          int64_t step = f->pkt_duration > 0 ? f->pkt_duration : 1;
          f->best_effort_timestamp = cur ? prev + step : prev;
        }
        return f;
      }
      if (rc == AVERROR_EOF) return nullptr;
      if (rc != AVERROR(EAGAIN)) throw MediaError(errorString(rc));
      if (flushed) return nullptr;
      rc = av_read_frame(fmt.get(), pkt.get());
      if (rc < 0) {
        // End of file, or a truncated file: drain what the decoder holds.
        avcodec_send_packet(cc.get(), nullptr);
        flushed = true;
        continue;
      }
      if (pkt->stream_index != index) {
        av_packet_unref(pkt.get());
        continue;
      }
      rc = avcodec_send_packet(cc.get(), pkt.get());
      av_packet_unref(pkt.get());
      // A damaged packet is skipped; the decoder resynchronises on the next one.
      if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) throw MediaError(errorString(rc));
    }
  }

  FramePtr takeNext() {
    if (ahead) return std::move(ahead);
    return decodeNext();
  }

  // True when decoding on from `cur` reaches `target` without passing a keyframe we could seek to.
  bool canContinueTo(int64_t target) const {
    if (!positioned || !cur) return false;
    int64_t curPts = framePts(cur.get());
    if (curPts > target) return false;
    if (ahead && framePts(ahead.get()) > target) return true;
    int k = av_index_search_timestamp(st, target, AVSEEK_FLAG_BACKWARD);
    if (k < 0) return true;
    const AVIndexEntry* e = avformat_index_get_entry(st, k);
    return !e || e->timestamp <= curPts;
  }

  // Decodes forward from the current position and leaves in `cur` the last frame with
  // pts <= target (or the first frame when every frame is later).
  void decodeUpTo(int64_t target) {
    for (;;) {
      FramePtr f = takeNext();
      if (!f) return;
      if (framePts(f.get()) > target) {
        if (!cur) cur = std::move(f);  // the target lies before the first frame
        else ahead = std::move(f);
        return;
      }
      cur = std::move(f);
    }
  }

  void positionExact(int64_t target) {
    if (canContinueTo(target)) {
      decodeUpTo(target);
    } else {
      // Seek at or before the target; when the first frame after the seek is already later
      // (B-frame reordering, open GOPs), back off and try again from earlier.
      const int64_t oneSecond = av_rescale_q(1, AVRational{1, 1}, st->time_base);
      const int64_t tries[] = {target, target > INT64_MIN + oneSecond ? target - oneSecond : INT64_MIN, INT64_MIN};
      for (int i = 0; i < 3; ++i) {
        seekTo(tries[i]);
        FramePtr first = decodeNext();
        if (!first) continue;
        if (framePts(first.get()) <= target || i == 2) {
          cur = std::move(first);
          if (framePts(cur.get()) <= target) decodeUpTo(target);
          break;
        }
      }
    }
    if (!cur) throw MediaError("no frame could be decoded");
  }

  // The first keyframe decoded from the current position (null when none comes soon).
  FramePtr firstKeyframe() {
    FramePtr first;
    for (int i = 0; i < 1000; ++i) {
      FramePtr f = decodeNext();
      if (!f) break;
      if (f->key_frame) return f;
      if (!first) first = std::move(f);
    }
    return first;
  }

  void positionNearest(int64_t target) {
    // The keyframe at or before the target: seeking works in presentation time.
    seekTo(target);
    FramePtr before = firstKeyframe();
    if (!before) {
      positionExact(target);
      return;
    }
    const int64_t p1 = framePts(before.get());
    // The following keyframe, from the demuxer's index. Index entries are in decoding time,
    // so the distance between two entries is taken, not their values.
    std::optional<int64_t> p2;
    if (p1 < target && before->pkt_dts != AV_NOPTS_VALUE) {
      int k = av_index_search_timestamp(st, before->pkt_dts, AVSEEK_FLAG_BACKWARD);
      const AVIndexEntry* e1 = k >= 0 ? avformat_index_get_entry(st, k) : nullptr;
      int n = avformat_index_get_entries_count(st);
      for (int j = k + 1; e1 && j < n; ++j) {
        const AVIndexEntry* e = avformat_index_get_entry(st, j);
        if (e && (e->flags & AVINDEX_KEYFRAME)) {
          p2 = p1 + (e->timestamp - e1->timestamp);
          break;
        }
      }
    }
    if (p2 && *p2 - target < target - p1) {
      seekTo(*p2);
      FramePtr after = firstKeyframe();
      if (after && framePts(after.get()) > p1) {
        cur = std::move(after);
        return;
      }
      seekTo(target);
      before = firstKeyframe();
      if (!before) {
        positionExact(target);
        return;
      }
    }
    cur = std::move(before);
  }

  void convert(const AVFrame* f, VideoFrame& out) {
    bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat pf = plainFormat(static_cast<AVPixelFormat>(f->format), fullRange);
    int space = f->colorspace;
    // Untagged HD video is BT.709 in practice; untagged SD is BT.601.
    if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED)
      space = (f->width >= 1280 || f->height > 576) ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    if (!sws || swsW != f->width || swsH != f->height || swsFmt != pf || swsSpace != space ||
        swsRange != int(fullRange)) {
      sws.reset(sws_getContext(f->width, f->height, pf, scaledW, scaledH, AV_PIX_FMT_BGRA,
                               SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
      if (!sws) throw MediaError("cannot convert this picture format");
      const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pf);
      if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        sws_setColorspaceDetails(sws.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
      }
      swsW = f->width;
      swsH = f->height;
      swsFmt = pf;
      swsSpace = space;
      swsRange = fullRange;
    }
    const Orientation o = appliedOrientation();
    std::vector<uint8_t>& target = (o == Orientation::up) ? out.bgra : scratch;
    target.resize(static_cast<size_t>(scaledW) * scaledH * 4);
    uint8_t* dstData[4] = {target.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {scaledW * 4, 0, 0, 0};
    int rc = sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dstData, dstStride);
    if (rc <= 0) throw MediaError("picture conversion failed");
    for (size_t i = 3; i < target.size(); i += 4) target[i] = 255;
    if (o != Orientation::up) orientPixels(scratch.data(), scaledW, scaledH, o, out.bgra);
    out.width = swapsAxes(o) ? scaledH : scaledW;
    out.height = swapsAxes(o) ? scaledW : scaledH;
    out.pts = framePts(f);
    out.seconds = secondsOf(out.pts);
  }
};

VideoReader::VideoReader(const std::string& path, VideoReaderOptions options) : impl_(new Impl) {
  impl_->options = options;
  impl_->open(path);
}

VideoReader::~VideoReader() = default;

const VideoTrackInfo& VideoReader::info() const { return impl_->info; }

int VideoReader::outputWidth() const {
  return swapsAxes(impl_->appliedOrientation()) ? impl_->scaledH : impl_->scaledW;
}
int VideoReader::outputHeight() const {
  return swapsAxes(impl_->appliedOrientation()) ? impl_->scaledW : impl_->scaledH;
}

VideoFrame VideoReader::frameAtTime(int64_t value, int32_t timescale, SeekMode mode) {
  if (timescale < 1) throw MediaError("invalid time scale");
  Impl& m = *impl_;
  m.inRange = false;
  m.rangeFirst.reset();
  int64_t target = m.toStream(value, timescale);
  if (mode == SeekMode::exact) m.positionExact(target);
  else m.positionNearest(target);
  VideoFrame out;
  m.convert(m.cur.get(), out);
  return out;
}

VideoFrame VideoReader::frameAtTime(double seconds, SeekMode mode) {
  Impl& m = *impl_;
  m.inRange = false;
  m.rangeFirst.reset();
  int64_t target = m.toStream(seconds);
  if (mode == SeekMode::exact) m.positionExact(target);
  else m.positionNearest(target);
  VideoFrame out;
  m.convert(m.cur.get(), out);
  return out;
}

int64_t VideoReader::ptsAt(double seconds) const { return impl_->toStream(seconds); }

double VideoReader::secondsOf(int64_t pts) const { return impl_->secondsOf(pts); }

void VideoReader::beginRange(double startSeconds, std::optional<double> endSeconds) {
  Impl& m = *impl_;
  int64_t start = m.toStream(startSeconds);
  m.rangeEnd.reset();
  if (endSeconds) m.rangeEnd = m.toStreamEnd(*endSeconds);
  m.positionExact(start);
  m.rangeFirst = std::move(m.cur);
  m.inRange = true;
}

bool VideoReader::next(VideoFrame& out) {
  Impl& m = *impl_;
  if (!m.inRange) return false;
  FramePtr f = m.rangeFirst ? std::move(m.rangeFirst) : m.takeNext();
  if (!f || (m.rangeEnd && framePts(f.get()) >= *m.rangeEnd)) {
    if (f) m.ahead = std::move(f);
    m.inRange = false;
    return false;
  }
  m.convert(f.get(), out);
  m.cur = std::move(f);
  return true;
}

}  // namespace tovrin::media
