/*
 * Opens media files through FFmpeg under tight limits and turns their streams into plain
 * properties, still-image verdicts and exact timeline arithmetic. Asset::open drives the main
 * path: openFormat checks and opens the file, each stream is copied into a StreamInfo, and the
 * duration and protection tests then run on the same context before it is closed. Start times and
 * durations are measured from the origin that timelineOriginPts gives and converted by
 * exactSeconds, while ticksAtOrBefore is the matching way back from seconds to ticks. Failures to
 * open are thrown as MediaError.
 */
#include "media/asset.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/encryption_info.h>
}

#include <cctype>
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

// MKTAG puts the first character in the lowest byte, the order in which FFmpeg stores codec tags.
// `four` must hold at least four characters.
bool hasTag(uint32_t tag, const char* four) {
  return tag == MKTAG(four[0], four[1], four[2], four[3]);
}

// Containers whose timestamps are a presentation timeline starting at 0 (edit lists applied).
bool zeroBasedTimeline(const AVFormatContext* ctx) {
  // A demuxer name can be a comma-separated list, such as "matroska,webm", so the test looks for a
  // substring and not for equality.
  const char* name = ctx->iformat ? ctx->iformat->name : "";
  return std::strstr(name, "mov") || std::strstr(name, "mp4") || std::strstr(name, "matroska") ||
         std::strstr(name, "wav") || std::strstr(name, "w64") || std::strstr(name, "aiff") ||
         std::strstr(name, "caf");
}

// Cover art is stored as a video stream but does not play over time, so it must not affect the
// duration.
bool timelineStream(const AVStream* s) {
  const AVMediaType type = s->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO) return true;
  return type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

__extension__ typedef __int128 Int128;

// C++ division truncates toward zero, so a negative quotient with a remainder needs one more step
// down: -7 / 2 gives -3, corrected to -4.
Int128 floorDiv(Int128 a, Int128 b) {  // b > 0
  Int128 q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

// Number of bits in the magnitude, used to test a shift before it is made: 0 gives 0 and 5 gives
// 3.
int bitLength(Int128 v) {
  if (v < 0) v = -v;
  int n = 0;
  while (v != 0) {
    v >>= 1;
    ++n;
  }
  return n;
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
  // These checks come before FFmpeg touches the path, because merely opening a FIFO can block.
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) throw MediaError(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw MediaError("Is a directory");
  if (!S_ISREG(st.st_mode)) throw MediaError("Not a regular file");
  if (st.st_size == 0) throw MediaError("File is empty");

  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist", kAllowedDemuxers, 0);
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw MediaError("Out of memory");
  // The explicit prefix stops a path that contains a colon from being read as a URL with another
  // protocol.
  std::string url = "file:" + path;
  int rc = avformat_open_input(&raw, url.c_str(), nullptr, &opts);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not the
  // open succeeded.
  av_dict_free(&opts);
  if (rc < 0) throw MediaError(errorString(rc));  // raw is freed by FFmpeg on failure
  FormatContextPtr ctx(raw);
  // Some formats have no complete header, so this reads packets to fill in the codec parameters.
  // From here on the smart pointer closes the context if anything throws.
  rc = avformat_find_stream_info(ctx.get(), nullptr);
  if (rc < 0) throw MediaError(errorString(rc));
  if (ctx->nb_streams == 0) throw MediaError("No streams found");
  return ctx;
}

namespace {

bool containsImage(const char* text) {
  if (!text) return false;
  std::string lower(text);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("image") != std::string::npos;
}

// FFmpeg's picture demuxers: the image sequence readers ("image2", "image2pipe" and the piped
// per-format ones such as "png_pipe") and single-picture formats described as images.
bool isImageDemuxer(const AVInputFormat* f) {
  const std::string name = f->name ? f->name : "";
  const std::string pipe = "_pipe";
  return name.rfind("image2", 0) == 0 ||
         (name.size() > pipe.size() && name.compare(name.size() - pipe.size(), pipe.size(), pipe) == 0) ||
         containsImage(f->long_name);
}

bool isPictureCodec(int codecId) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(static_cast<AVCodecID>(codecId));
  if (!d || !d->mime_types) return false;
  for (const char* const* m = d->mime_types; *m; ++m)
    if (std::strncmp(*m, "image/", 6) == 0) return true;
  return false;
}

}  // namespace

// Every failure here, including a missing file, gives false and not an exception.
bool probesAsStillImage(const std::string& path) {
  silenceLibraries();
  struct stat st;
  // Only regular files with content are read (a FIFO would block).
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  AVIOContext* pb = nullptr;
  const std::string url = "file:" + path;
  int rc = avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0 || !pb) return false;
  const AVInputFormat* format = nullptr;
  // Only the format is detected; no demuxer is opened, so the format whitelist of openFormat plays
  // no part.
  rc = av_probe_input_buffer2(pb, &format, "", nullptr, 0, 0);  // no name: the content decides
  avio_closep(&pb);
  return rc >= 0 && format && isImageDemuxer(format);
}

// `streamIndex` must be a valid index in `ctx`, as it is not checked. The cheap tests on the open
// context come first, and the file is opened again only when they cannot decide.
bool holdsOneStillFrame(const std::string& path, const AVFormatContext* ctx, int streamIndex) {
  const AVStream* st = ctx->streams[streamIndex];
  const bool timeline = (st->duration != AV_NOPTS_VALUE && st->duration > 0) ||
                        (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0);
  if (timeline && !isPictureCodec(st->codecpar->codec_id)) return false;
  // FFmpeg leaves nb_frames at 0 when the count is unknown, so only a value above 1 settles the
  // matter.
  if (st->nb_frames > 1) return false;
  // Count the stream's packets, up to two, on a context of its own.
  FormatContextPtr own = openFormat(path);
  // Discarding the other streams spares the demuxer work. The index is still compared for each
  // packet below, so the count does not depend on the demuxer honouring it.
  for (unsigned i = 0; i < own->nb_streams; ++i)
    own->streams[i]->discard = static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  AVPacket* packet = av_packet_alloc();
  if (!packet) throw MediaError("Out of memory");
  int count = 0;
  while (count < 2 && av_read_frame(own.get(), packet) >= 0) {
    if (packet->stream_index == streamIndex) ++count;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Two packets are enough to rule out a still, so a long file is not read to its end. A stream
  // with no packets also gives false.
  return count == 1;
}

std::unique_ptr<Asset> Asset::open(const std::string& path) {
  std::unique_ptr<Asset> asset(new Asset());
  asset->path_ = path;
  // The container is read for its properties and closed again: readers open their own, and an
  // open MP4 holds its whole sample index (megabytes for an hour).
  FormatContextPtr owned = openFormat(path);
  AVFormatContext* ctx = owned.get();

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
    // The start is relative to the timeline origin. In MPEG-TS at 1/90000, a stream starting at
    // 133200 with the origin at 126000 gets 7200 / 90000 = 0.08 s.
    if (s->start_time != AV_NOPTS_VALUE)
      info.startSeconds = exactSeconds(s->start_time - timelineOriginPts(ctx, static_cast<int>(i)), s->time_base.num,
                                       s->time_base.den);
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
      info.durationSeconds = exactSeconds(s->duration, s->time_base.num, s->time_base.den);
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
    asset->streams_.push_back(info);
  }
  asset->duration_ = timelineDurationSeconds(ctx);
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
    // Sample entry tags and stream side data need no reading, so they are tried before any packet
    // is fetched.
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
  // The limit of 16 counts packets of all streams together. Each packet is released before the
  // loop can break, so nothing is held when the search ends early.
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

// Streams of every kind count toward the earliest start, not just audio and video. A start at or
// below zero leaves the origin at 0.
int64_t timelineOriginPts(const AVFormatContext* ctx, int streamIndex) {
  if (zeroBasedTimeline(ctx)) return 0;
  // The earliest stream start, compared exactly across time bases.
  const AVStream* earliest = nullptr;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* s = ctx->streams[i];
    if (s->start_time == AV_NOPTS_VALUE) continue;
    if (!earliest || av_compare_ts(s->start_time, s->time_base, earliest->start_time, earliest->time_base) < 0)
      earliest = s;
  }
  if (!earliest || earliest->start_time <= 0) return 0;
  const AVStream* st = ctx->streams[streamIndex];
  // Rounding down keeps the origin from landing after the earliest start: 1000 ticks of 1/44100
  // are 2040.8 ticks of 1/90000, giving 2040.
  return av_rescale_q_rnd(earliest->start_time, earliest->time_base, st->time_base,
                          static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
}

double exactSeconds(int64_t ticks, int64_t num, int64_t den) {
  if (den == 0) return NAN;
  constexpr int64_t kExact = int64_t{1} << 53;
  if (num > -kExact && num < kExact && den > -kExact && den < kExact) {
    // The product is formed in 128 bits so it cannot overflow. Below 2^53 both operands are exact
    // doubles and only the division rounds: 24 / 10 gives 2.4, whereas 24 * 0.1 would give
    // 2.4000000000000004. Larger values take the long double path, which may round more than once.
    const Int128 product = static_cast<Int128>(ticks) * num;
    if (product > -kExact && product < kExact) return static_cast<double>(static_cast<int64_t>(product)) / static_cast<double>(den);
  }
  return static_cast<double>(static_cast<long double>(ticks) * num / den);
}

int64_t ticksAtOrBefore(double seconds, int64_t num, int64_t den) {
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  if (num <= 0 || den <= 0) throw MediaError("invalid time base");
  if (std::isnan(seconds)) throw MediaError("time is not a number");
  if (std::isinf(seconds)) return seconds > 0 ? kMax : kMin;
  if (seconds == 0) return 0;
  // seconds = m * 2^e exactly, m a 53-bit integer.
  int exponent = 0;
  const double fraction = std::frexp(seconds, &exponent);
  // frexp returns a magnitude from 0.5 up to 1, so scaling by 2^53 gives a whole number and the
  // cast loses nothing. For 0.5 s, m is 2^52 and e is -53; at 1/90000 the floor below is then
  // 45000.
  const Int128 m = static_cast<Int128>(std::ldexp(fraction, 53));
  const int e = exponent - 53;
  // floor(m * 2^e * den / num), exactly.
  Int128 c;
  const Int128 scaled = m * den;  // at most 53 + 63 bits
  if (e >= 0) {
    // The shift is made only when the result stays within 120 bits, clear of the signed 128-bit
    // limit.
    if (bitLength(scaled) + e > 120) return seconds > 0 ? kMax : kMin;
    c = floorDiv(scaled << e, num);
  } else if (bitLength(num) - e > 120) {
    // Here the shifted divisor would have at least 121 bits against at most 116 in `scaled`, so
    // the quotient is a fraction whose floor is 0 or, for a negative time, -1.
    c = seconds > 0 ? 0 : -1;  // |value| < 1 tick
  } else {
    c = floorDiv(scaled, static_cast<Int128>(num) << -e);
  }
  // Clamping has to come before the narrowing cast, because c may lie outside the int64 range.
  if (c >= kMax) return kMax;
  if (c <= kMin) return kMin;
  // The double 2.4 lies just below 24/10, so at 1/10 the floor is 23. exactSeconds(24, 1, 10) is
  // that same double, so the loop moves on to 24. Its kMax test keeps ticks + 1 from overflowing.
  int64_t ticks = static_cast<int64_t>(c);
  // A double that stands for a tick's own time (the nearest double to a fraction just above it)
  // is on that tick.
  while (ticks < kMax && exactSeconds(ticks + 1, num, den) <= seconds) ++ticks;
  return ticks;
}

double timelineDurationSeconds(const AVFormatContext* ctx) {
  double longest = NAN;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* s = ctx->streams[i];
    if (!timelineStream(s) || s->duration == AV_NOPTS_VALUE || s->duration <= 0) continue;
    // An unknown start counts as timestamp 0. With origin 0, a track starting at 96000 and lasting
    // 192000 ticks of 1/48000 ends at 6 s, not 4.
    const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    const int64_t end = start + s->duration - timelineOriginPts(ctx, static_cast<int>(i));
    const double seconds = exactSeconds(end, s->time_base.num, s->time_base.den);
    // NaN marks "nothing found yet" and needs its own test, since comparing against NaN is false.
    if (std::isfinite(seconds) && (std::isnan(longest) || seconds > longest)) longest = seconds;
  }
  if (!std::isnan(longest)) return longest;
  // The container's duration is in microseconds, so 3500000 becomes 3.5 s.
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) return static_cast<double>(ctx->duration) / AV_TIME_BASE;
  return NAN;
}

}  // namespace tovrin::media
