#include "media/asset.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/encryption_info.h>
}

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace tovrin::media {
namespace {

// Demuxers for real single-file media. Anything else (playlists, concat scripts, image
// sequences, network formats) is refused.
constexpr const char* kAllowedDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,wav,w64,flac,mp3,aac,ogg,aiff,caf,avi,mpegts,mpeg,"
    "mxf,flv,asf,ac3,eac3,amr,au,dts,truehd,mlp,wv,ape,tta,dv,h264,hevc,m4v,mpegvideo,ivf,"
    "rawvideo,yuv4mpegpipe,gif,apng,mjpeg";

bool hasTag(uint32_t tag, const char* four) {
  return tag == MKTAG(four[0], four[1], four[2], four[3]);
}

}  // namespace

void silenceLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string errorString(int averror) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  if (av_strerror(averror, buf, sizeof buf) != 0) return "error " + std::to_string(averror);
  return buf;
}

void FormatContextDeleter::operator()(AVFormatContext* ctx) const {
  if (ctx) avformat_close_input(&ctx);
}

FormatContextPtr openFormat(const std::string& path) {
  silenceLibraries();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw MediaError(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw MediaError("Is a directory");
  if (!S_ISREG(st.st_mode)) throw MediaError("Not a regular file");
  if (st.st_size == 0) throw MediaError("File is empty");

  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist", kAllowedDemuxers, 0);
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw MediaError("Out of memory");
  std::string url = "file:" + path;
  int rc = avformat_open_input(&raw, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0) throw MediaError(errorString(rc));  // raw is freed by FFmpeg on failure
  FormatContextPtr ctx(raw);
  rc = avformat_find_stream_info(ctx.get(), nullptr);
  if (rc < 0) throw MediaError(errorString(rc));
  if (ctx->nb_streams == 0) throw MediaError("No streams found");
  return ctx;
}

std::unique_ptr<Asset> Asset::open(const std::string& path) {
  std::unique_ptr<Asset> asset(new Asset());
  asset->path_ = path;
  asset->ctx_ = openFormat(path);
  AVFormatContext* ctx = asset->ctx_.get();

  double longestEnd = NAN;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* s = ctx->streams[i];
    AVCodecParameters* par = s->codecpar;
    StreamInfo info;
    info.index = static_cast<int>(i);
    info.kind = par->codec_type == AVMEDIA_TYPE_AUDIO   ? StreamKind::audio
                : par->codec_type == AVMEDIA_TYPE_VIDEO ? StreamKind::video
                                                        : StreamKind::other;
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id)) info.codecName = d->name;
    info.timeBaseNum = s->time_base.num;
    info.timeBaseDen = s->time_base.den;
    if (s->start_time != AV_NOPTS_VALUE) info.startSeconds = static_cast<double>(s->start_time) * av_q2d(s->time_base);
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
      info.durationSeconds = static_cast<double>(s->duration) * av_q2d(s->time_base);
    if (info.kind == StreamKind::audio) {
      info.channels = par->ch_layout.nb_channels;
      info.sampleRate = par->sample_rate;
    } else if (info.kind == StreamKind::video) {
      info.width = par->width;
      info.height = par->height;
      info.frameRateNum = s->avg_frame_rate.num;
      info.frameRateDen = s->avg_frame_rate.den;
      info.attachedPicture = (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    }
    if (!std::isnan(info.durationSeconds)) {
      double end = info.startSeconds + info.durationSeconds;
      if (std::isnan(longestEnd) || end > longestEnd) longestEnd = end;
    }
    asset->streams_.push_back(info);
  }
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    asset->duration_ = static_cast<double>(ctx->duration) / AV_TIME_BASE;
  } else {
    asset->duration_ = longestEnd;
  }
  asset->protected_ = detectProtectedContent(ctx);
  return asset;
}

std::vector<StreamInfo> Asset::audioTracks() const {
  std::vector<StreamInfo> out;
  for (const auto& s : streams_)
    if (s.kind == StreamKind::audio) out.push_back(s);
  return out;
}

std::vector<StreamInfo> Asset::videoTracks() const {
  std::vector<StreamInfo> out;
  for (const auto& s : streams_)
    if (s.kind == StreamKind::video && !s.attachedPicture) out.push_back(s);
  return out;
}

bool detectProtectedContent(AVFormatContext* ctx) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* s = ctx->streams[i];
    uint32_t tag = s->codecpar->codec_tag;
    if (hasTag(tag, "encv") || hasTag(tag, "enca") || hasTag(tag, "drms") || hasTag(tag, "drmi")) return true;
    for (int k = 0; k < s->nb_side_data; ++k) {
      auto type = s->side_data[k].type;
      if (type == AV_PKT_DATA_ENCRYPTION_INIT_INFO || type == AV_PKT_DATA_ENCRYPTION_INFO) return true;
    }
  }
  // Encrypted samples carry per-packet encryption info: look at the first few packets.
  bool found = false;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return false;
  for (int n = 0; n < 16 && av_read_frame(ctx, pkt) >= 0; ++n) {
    size_t size = 0;
    if (av_packet_get_side_data(pkt, AV_PKT_DATA_ENCRYPTION_INFO, &size)) found = true;
    av_packet_unref(pkt);
    if (found) break;
  }
  av_packet_free(&pkt);
  // Rewind so the context can still be read from the start.
  avformat_seek_file(ctx, -1, INT64_MIN, ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0, INT64_MAX, 0);
  return found;
}

}  // namespace tovrin::media
