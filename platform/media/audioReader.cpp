#include "media/audioReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/encryption_info.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tovrin::media {
namespace {

constexpr int64_t kMaxFillBlock = 65536;   // frames of silence handed out per next() call
constexpr double kSeekPrerollSeconds = 1.0;

bool tagIs(uint32_t tag, const char* four) { return tag == MKTAG(four[0], four[1], four[2], four[3]); }

bool streamLooksEncrypted(const AVStream* s) {
  uint32_t tag = s->codecpar->codec_tag;
  if (tagIs(tag, "enca") || tagIs(tag, "encv") || tagIs(tag, "drms") || tagIs(tag, "drmi")) return true;
  for (int k = 0; k < s->nb_side_data; ++k) {
    auto type = s->side_data[k].type;
    if (type == AV_PKT_DATA_ENCRYPTION_INIT_INFO || type == AV_PKT_DATA_ENCRYPTION_INFO) return true;
  }
  return false;
}

struct PacketDeleter { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct FrameDeleter { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct CodecDeleter { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct SwrDeleter { void operator()(SwrContext* s) const { swr_free(&s); } };

}  // namespace

struct AudioReader::Impl {
  FormatContextPtr fmt;
  AVStream* stream = nullptr;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
  std::unique_ptr<SwrContext, SwrDeleter> swr;
  // The input format swr is configured for.
  AVChannelLayout swrInLayout{};
  int swrInFormat = -1;
  int swrInRate = 0;

  int channels = 0;
  int rate = 0;
  AVChannelLayout outLayout{};
  int64_t originPts = 0;          // stream timestamp of timeline 0
  int64_t maxTimelineIdx = std::numeric_limits<int64_t>::max();  // the media's end, plus 1 s

  // Positions in frames on the timeline (frame index k is at k / rate seconds).
  bool ranged = false;
  int64_t startIdx = 0;           // first frame to deliver
  int64_t endIdx = std::numeric_limits<int64_t>::max();  // one past the last
  bool positioned = false;        // nextIdx is known (from the first decoded frame or the range)
  bool haveReal = false;          // a decoded frame was placed
  int64_t lastRealEnd = 0;        // timeline index one past the last decoded frame
  int64_t lastRealFrames = 0;     // samples in the last decoded frame
  int64_t nextIdx = 0;            // timeline index of the next frame to deliver / expected

  int64_t pendingSilence = 0;     // frames of silence to deliver before `pending`
  std::vector<float> pending;     // converted frames waiting to be delivered (interleaved)
  int64_t pendingFrames = 0;
  int64_t pendingOffset = 0;      // frames of `pending` already delivered
  int64_t pendingIdx = 0;         // timeline index of pending[pendingOffset]

  std::vector<std::unique_ptr<AVPacket, PacketDeleter>> prefetched;  // read by the constructor
  bool inputDone = false;         // demuxer hit EOF and decoder flushed
  bool drainSent = false;
  bool finished = false;
  std::vector<float> convertBuf;

  ~Impl() {
    av_channel_layout_uninit(&swrInLayout);
    av_channel_layout_uninit(&outLayout);
  }

  int64_t toIndex(int64_t pts) const {
    return av_rescale_q_rnd(pts - originPts, stream->time_base, AVRational{1, rate},
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  }

  void setupSwr(const AVFrame* f) {
    bool same = swr && swrInFormat == f->format && swrInRate == f->sample_rate &&
                av_channel_layout_compare(&swrInLayout, &f->ch_layout) == 0;
    if (same) return;
    SwrContext* s = nullptr;
    AVChannelLayout inLayout{};
    if (f->ch_layout.nb_channels > 0) {
      av_channel_layout_copy(&inLayout, &f->ch_layout);
    } else {
      av_channel_layout_default(&inLayout, channels);
    }
    int rc = swr_alloc_set_opts2(&s, &outLayout, AV_SAMPLE_FMT_FLT, rate, &inLayout,
                                 static_cast<AVSampleFormat>(f->format), f->sample_rate > 0 ? f->sample_rate : rate, 0,
                                 nullptr);
    if (rc < 0 || !s) {
      av_channel_layout_uninit(&inLayout);
      throw MediaError("Cannot convert audio: " + errorString(rc));
    }
    // Same channel count in and out but other labels: keep the channels as they are.
    if (inLayout.nb_channels == outLayout.nb_channels && av_channel_layout_compare(&inLayout, &outLayout) != 0) {
      std::vector<double> matrix(static_cast<size_t>(channels) * channels, 0.0);
      for (int c = 0; c < channels; ++c) matrix[static_cast<size_t>(c) * channels + c] = 1.0;
      swr_set_matrix(s, matrix.data(), channels);
    }
    rc = swr_init(s);
    if (rc < 0) {
      swr_free(&s);
      av_channel_layout_uninit(&inLayout);
      throw MediaError("Cannot convert audio: " + errorString(rc));
    }
    swr.reset(s);
    av_channel_layout_uninit(&swrInLayout);
    swrInLayout = inLayout;
    swrInFormat = f->format;
    swrInRate = f->sample_rate;
  }

  // Converts the decoded frame into `pending` and places it on the timeline. Called only when
  // nothing is queued (pump() stops as soon as something is), so silence always comes first.
  void takeFrame(const AVFrame* f) {
    if (f->nb_samples <= 0) return;
    setupSwr(f);
    int outCap = swr_get_out_samples(swr.get(), f->nb_samples);
    if (outCap < 0) throw MediaError("Cannot convert audio: " + errorString(outCap));
    convertBuf.resize(static_cast<size_t>(outCap + 16) * channels);
    uint8_t* outPtr = reinterpret_cast<uint8_t*>(convertBuf.data());
    int got = swr_convert(swr.get(), &outPtr, outCap + 16, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) throw MediaError("Cannot convert audio: " + errorString(got));
    if (got == 0) return;

    int64_t pts = f->best_effort_timestamp;
    int64_t frameIdx;
    if (pts == AV_NOPTS_VALUE) {
      if (haveReal) frameIdx = lastRealEnd;
      else frameIdx = toIndex(stream->start_time != AV_NOPTS_VALUE ? stream->start_time : originPts);
    } else {
      frameIdx = toIndex(pts);
      // Timestamp jitter is not a gap. A frame's time stamp can be off by up to a frame's worth
      // of samples (Ogg Vorbis stamps packets wrongly where block sizes change; containers round
      // to their own clock), so a frame within that distance of where the previous one ended
      // continues it, and so does one whose timestamp lies past the end of the media (a broken
      // timestamp would otherwise ask for hours of silence). Larger jumps are real gaps.
      const int64_t tolerance = std::max<int64_t>({rate / 500 + 1, lastRealFrames, got});
      if (haveReal && (std::llabs(frameIdx - lastRealEnd) <= tolerance || frameIdx > maxTimelineIdx))
        frameIdx = lastRealEnd;
    }
    if (!positioned) {
      positioned = true;
      nextIdx = ranged ? startIdx : std::max<int64_t>(frameIdx, 0);
    }
    haveReal = true;
    lastRealEnd = frameIdx + got;
    lastRealFrames = got;

    // Frames before what was already delivered (or before the start) are dropped.
    int64_t expected = pendingEndIdx();
    int64_t skip = 0;
    if (frameIdx < expected) skip = expected - frameIdx;
    if (skip >= got) return;
    int64_t placeIdx = frameIdx + skip;
    // A frame after the expected position leaves a gap: silence fills it.
    int64_t gap = placeIdx - expected;
    compactPending();
    pendingSilence += gap;
    size_t from = static_cast<size_t>(skip) * channels;
    size_t count = static_cast<size_t>(got - skip) * channels;
    pending.insert(pending.end(), convertBuf.begin() + static_cast<std::ptrdiff_t>(from),
                   convertBuf.begin() + static_cast<std::ptrdiff_t>(from + count));
    pendingFrames += got - skip;
  }

  // Timeline index one past everything queued so far.
  int64_t pendingEndIdx() const { return nextIdx + pendingSilence + (pendingFrames - pendingOffset); }

  void compactPending() {
    if (pendingOffset == 0) return;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingOffset * channels));
    pendingFrames -= pendingOffset;
    pendingOffset = 0;
  }

  // At the end of the input: an index (MP4/MOV) that places samples of our track beyond the end
  // of the file means the file was cut short, which is a failure, not a complete read.
  void checkNotTruncated() {
    int entries = avformat_index_get_entries_count(stream);
    if (entries <= 0 || !fmt->pb) return;
    int64_t fileSize = avio_size(fmt->pb);
    if (fileSize <= 0) return;
    const AVIndexEntry* last = avformat_index_get_entry(stream, entries - 1);
    if (last && last->pos + last->size > fileSize) throw MediaError("The file is truncated");
  }

  // Decodes until something is queued or the input ends.
  void pump() {
    while (pendingSilence == 0 && pendingOffset == pendingFrames && !inputDone) {
      int rc = avcodec_receive_frame(codec.get(), frame.get());
      if (rc == 0) {
        takeFrame(frame.get());
        av_frame_unref(frame.get());
        continue;
      }
      if (rc == AVERROR_EOF) {
        inputDone = true;
        break;
      }
      if (rc != AVERROR(EAGAIN)) {
        if (rc == AVERROR_INVALIDDATA) continue;  // a corrupt packet is skipped, as ffmpeg does
        throw MediaError(errorString(rc));
      }
      if (drainSent) {
        inputDone = true;
        break;
      }
      // Feed the next packet of our stream.
      for (;;) {
        if (!prefetched.empty()) {
          av_packet_move_ref(packet.get(), prefetched.front().get());
          prefetched.erase(prefetched.begin());
          rc = 0;
        } else {
          rc = av_read_frame(fmt.get(), packet.get());
        }
        if (rc == AVERROR_EOF) {
          checkNotTruncated();
          avcodec_send_packet(codec.get(), nullptr);
          drainSent = true;
          break;
        }
        if (rc < 0) throw MediaError(errorString(rc));
        if (packet->stream_index != stream->index) {
          av_packet_unref(packet.get());
          continue;
        }
        size_t sdSize = 0;
        if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, &sdSize)) {
          av_packet_unref(packet.get());
          throw MediaError("The audio track is encrypted");
        }
        // A whole packet beyond the end of a bounded read ends the input early.
        if (endIdx != std::numeric_limits<int64_t>::max() && packet->pts != AV_NOPTS_VALUE &&
            positioned && toIndex(packet->pts) > endIdx + rate) {
          av_packet_unref(packet.get());
          avcodec_send_packet(codec.get(), nullptr);
          drainSent = true;
          break;
        }
        rc = avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        if (rc == AVERROR_INVALIDDATA) continue;  // skip a corrupt packet
        if (rc < 0 && rc != AVERROR(EAGAIN)) throw MediaError(errorString(rc));
        break;
      }
    }
  }

  bool next(AudioBuffer& out) {
    out.channels = channels;
    out.sampleRate = rate;
    out.frames = 0;
    out.samples.clear();
    if (finished) return false;
    for (;;) {
      pump();
      if (nextIdx >= endIdx) {
        finished = true;
        return false;
      }
      if (pendingSilence > 0) {
        int64_t n = std::min({pendingSilence, kMaxFillBlock, endIdx - nextIdx});
        out.samples.assign(static_cast<size_t>(n) * channels, 0.0f);
        out.frames = n;
        out.startSeconds = static_cast<double>(nextIdx) / rate;
        pendingSilence -= n;
        nextIdx += n;
        return true;
      }
      if (pendingOffset < pendingFrames) {
        int64_t n = std::min(pendingFrames - pendingOffset, endIdx - nextIdx);
        auto first = pending.begin() + static_cast<std::ptrdiff_t>(pendingOffset * channels);
        out.samples.assign(first, first + static_cast<std::ptrdiff_t>(n * channels));
        out.frames = n;
        out.startSeconds = static_cast<double>(nextIdx) / rate;
        pendingOffset += n;
        nextIdx += n;
        if (pendingOffset == pendingFrames) {
          pending.clear();
          pendingFrames = pendingOffset = 0;
        }
        return true;
      }
      if (inputDone) {
        finished = true;
        return false;
      }
    }
  }
};

AudioReader::AudioReader(const std::string& path, int streamIndex, std::optional<AudioReadRange> range)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  if (!d.packet || !d.frame) throw MediaError("Out of memory");
  d.fmt = openFormat(path);
  AVFormatContext* ctx = d.fmt.get();
  if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= ctx->nb_streams)
    throw MediaError("No such audio track");
  d.stream = ctx->streams[streamIndex];
  AVCodecParameters* par = d.stream->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO) throw MediaError("Not an audio track");
  if (streamLooksEncrypted(d.stream)) throw MediaError("The audio track is encrypted");
  d.channels = par->ch_layout.nb_channels;
  d.rate = par->sample_rate;
  if (d.channels <= 0 || d.rate <= 0) throw MediaError("The audio track has no decodable format");
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    ctx->streams[i]->discard = static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) {
    if (par->codec_id == AV_CODEC_ID_NONE) throw MediaError("Unknown audio codec");
    throw MediaError("No decoder for " + std::string(avcodec_get_name(par->codec_id)));
  }
  d.codec.reset(avcodec_alloc_context3(decoder));
  if (!d.codec) throw MediaError("Out of memory");
  int rc = avcodec_parameters_to_context(d.codec.get(), par);
  if (rc < 0) throw MediaError(errorString(rc));
  d.codec->pkt_timebase = d.stream->time_base;
  rc = avcodec_open2(d.codec.get(), decoder, nullptr);
  if (rc < 0) throw MediaError(errorString(rc));

  if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE || par->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM) {
    av_channel_layout_copy(&d.outLayout, &par->ch_layout);
  } else {
    av_channel_layout_default(&d.outLayout, d.channels);
  }

  // Encrypted samples carry per-packet encryption info: look at the track's first packets now, so
  // that an encrypted track is refused before any decoding (they are fed to the decoder later).
  for (int n = 0; n < 4; ++n) {
    std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
    if (!pkt) throw MediaError("Out of memory");
    rc = av_read_frame(ctx, pkt.get());
    if (rc < 0) break;  // the end or an error: met again (and reported) when reading
    if (pkt->stream_index != streamIndex) continue;
    size_t sdSize = 0;
    if (av_packet_get_side_data(pkt.get(), AV_PKT_DATA_ENCRYPTION_INFO, &sdSize))
      throw MediaError("The audio track is encrypted");
    d.prefetched.push_back(std::move(pkt));
  }
  if (d.prefetched.empty()) {
    // Nothing read (an error or an empty track): start again from the beginning.
    av_seek_frame(ctx, -1, ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0, AVSEEK_FLAG_BACKWARD);
  }

  d.originPts = timelineOriginPts(ctx, streamIndex);

  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
    d.maxTimelineIdx = std::llround((static_cast<double>(ctx->duration) / AV_TIME_BASE + 1.0) * d.rate);

  // MP4/MOV: the track ends where its edit list says (AAC's end padding is not audio).
  int64_t trackEndIdx = std::numeric_limits<int64_t>::max();
  const char* formatName = ctx->iformat ? ctx->iformat->name : "";
  if (std::strstr(formatName, "mov") && d.stream->duration != AV_NOPTS_VALUE && d.stream->duration > 0) {
    int64_t start = d.stream->start_time != AV_NOPTS_VALUE ? d.stream->start_time : 0;
    trackEndIdx = d.toIndex(start + d.stream->duration);
  }
  d.endIdx = trackEndIdx;

  if (range) {
    double start = range->startSeconds;
    if (!std::isfinite(start)) throw MediaError("Invalid read range");
    d.ranged = true;
    d.startIdx = std::llround(start * d.rate);
    if (range->durationSeconds) {
      double dur = *range->durationSeconds;
      if (std::isnan(dur)) throw MediaError("Invalid read range");
      if (std::isfinite(dur)) {
        double endSeconds = start + std::max(dur, 0.0);
        d.endIdx = std::min(trackEndIdx, std::max(d.startIdx, static_cast<int64_t>(std::llround(endSeconds * d.rate))));
      }
    }
    // Seek backward to a little before the start when it is far enough in.
    double seekTo = start - kSeekPrerollSeconds;
    if (seekTo > 0) {
      int64_t ts = av_rescale_q(static_cast<int64_t>(seekTo * AV_TIME_BASE), AVRational{1, AV_TIME_BASE},
                                d.stream->time_base) + d.originPts;
      d.prefetched.clear();
      if (av_seek_frame(ctx, streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0) {
        av_seek_frame(ctx, -1, ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0, AVSEEK_FLAG_BACKWARD);
      }
      avcodec_flush_buffers(d.codec.get());
    }
  } else {
    d.startIdx = 0;
  }
}

AudioReader::~AudioReader() = default;

int AudioReader::channels() const { return impl_->channels; }
int AudioReader::sampleRate() const { return impl_->rate; }

bool AudioReader::next(AudioBuffer& out) { return impl_->next(out); }

}  // namespace tovrin::media
