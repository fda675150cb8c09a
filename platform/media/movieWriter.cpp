/*
 * Turns rows of grey levels into H.264 packets and muxes them into a QuickTime file. The
 * constructor opens the temporary file, FFmpeg's custom output, the encoder and the muxer, in that
 * order, and writes the header. Each appendGray() fills the one shared frame, sends it to the
 * encoder and calls drain(), which moves finished packets to the muxer. finish() flushes the same
 * path, writes the trailer and commits the file. All state lives in Impl, whose destructor
 * releases it after success and failure alike.
 */
#include "media/movieWriter.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "files/files.h"
#include "media/asset.h"

namespace tovrin::media {

namespace {

constexpr int kDefaultTimescale = 90000;
constexpr int kIoBufferSize = 1 << 16;

// The AVIO callbacks write straight to the temporary file's descriptor, so FFmpeg never opens
// a path of its own (no protocol lookup, no second open of a name that could be swapped).
int writeCallback(void* opaque, uint8_t* buf, int size) {
  int fd = *static_cast<int*>(opaque);
  int done = 0;
  // write() may accept part of the buffer, so the loop goes on from `done`; FFmpeg is told of
  // success once all `size` bytes are out.
  while (done < size) {
    ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

int64_t seekCallback(void* opaque, int64_t offset, int whence) {
  int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE is a question, not a move: it wants the file size and must leave the write
  // position alone.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  // AVSEEK_FORCE is FFmpeg's own flag; lseek() would reject a `whence` that still carried it.
  whence &= ~AVSEEK_FORCE;
  off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  return r < 0 ? AVERROR(errno) : static_cast<int64_t>(r);
}

// Grey level (0..255, full range) to limited-range luma (16..235), the range the movie is
// tagged with; a decoder maps it back to 0..255.
struct LumaTable {
  uint8_t v[256];
  LumaTable() {
    // Adding 127 before dividing by 255 rounds to nearest: 0 gives 16, 128 gives 16 + 28159 / 255
    // = 126, and 255 gives 16 + 219 = 235.
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(16 + (i * 219 + 127) / 255);
  }
};
const LumaTable kLuma;

}  // namespace

struct MovieWriter::Impl {
  files::AtomicFile file;
  // Borrowed from `file`. Its address is the callbacks' `opaque`, so Impl must stay at one place
  // in memory while `io` exists.
  int fd = -1;
  MovieWriterOptions opt;
  ChromaForm form = ChromaForm::yuv420;
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool headerWritten = false;
  bool finished = false;
  int64_t frames = 0;
  // The minimum value means that no frame has been appended yet.
  int64_t lastPts = std::numeric_limits<int64_t>::min();
  // Durations of frames sent but not yet out of the encoder, in order (no reordering happens).
  std::deque<int64_t> pendingDurations;

  explicit Impl(const std::string& destination) : file(destination) { fd = file.fd(); }

  // Also runs when the MovieWriter constructor throws halfway, since impl_ is already set by then;
  // pointers not yet filled are still null, which the FFmpeg free functions accept.
  ~Impl() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    if (fmt) {
      // The format context does not own `io`, so it is detached here and released separately
      // below.
      fmt->pb = nullptr;
      avformat_free_context(fmt);
    }
    if (io) {
      // avio_context_free() leaves the buffer to its owner. It is freed through io->buffer because
      // FFmpeg may have replaced the one first allocated.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    // `file` abandons the temporary file unless it was committed.
  }

  void check(int err, const char* what) {
    if (err < 0) throw MediaError(std::string(what) + ": " + errorString(err));
  }

  // Moves every packet the encoder has ready to the muxer. EAGAIN means it needs another frame
  // first, AVERROR_EOF that a flush is complete; both end the loop normally.
  void drain(bool flushing) {
    for (;;) {
      int err = avcodec_receive_packet(enc, packet);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      check(err, "cannot encode a frame");
      // The oldest duration belongs to the packet just received, because packets leave in the
      // order frames went in. It is in encoder ticks, so it must be set before the rescale below.
      if (!pendingDurations.empty()) {
        packet->duration = pendingDurations.front();
        pendingDurations.pop_front();
      }
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      err = av_interleaved_write_frame(fmt, packet);
      // Comes before the check so that a throw does not leave data in the reused packet.
      av_packet_unref(packet);
      check(err, "cannot write the movie");
    }
    (void)flushing;
  }
};

ChromaForm MovieWriter::formFor(int width, int height) {
  // One odd side is enough for gray: 96x64 is yuv420, while 97x63 and 31x18 are gray.
  return (width % 2 == 0 && height % 2 == 0) ? ChromaForm::yuv420 : ChromaForm::gray;
}

MovieWriter::MovieWriter(const std::string& destination, const MovieWriterOptions& options) {
  // Checked before Impl exists, so a refused size creates no temporary file.
  if (options.width <= 0 || options.height <= 0 || options.width > 16384 || options.height > 16384)
    throw MediaError("cannot write a movie of " + std::to_string(options.width) + "x" +
                     std::to_string(options.height) + " pixels");
  try {
    impl_ = std::make_unique<Impl>(destination);
  } catch (const std::system_error& e) {
    // Callers are promised MediaError, so file errors are translated here and in finish().
    throw MediaError(e.what());
  }
  Impl& m = *impl_;
  m.opt = options;
  if (m.opt.timescale <= 0) m.opt.timescale = kDefaultTimescale;
  m.form = formFor(options.width, options.height);

  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) throw MediaError("the H.264 encoder is not available");
  m.check(avformat_alloc_output_context2(&m.fmt, nullptr, "mov", nullptr), "cannot create the movie");

  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buffer) throw MediaError("out of memory");
  m.io = avio_alloc_context(buffer, kIoBufferSize, 1, &m.fd, nullptr, writeCallback, seekCallback);
  if (!m.io) {
    // `io` does not own the buffer until the allocation succeeds, so ~Impl could not free it.
    av_free(buffer);
    throw MediaError("out of memory");
  }
  m.fmt->pb = m.io;
  m.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;

  m.enc = avcodec_alloc_context3(codec);
  if (!m.enc) throw MediaError("out of memory");
  m.enc->width = options.width;
  m.enc->height = options.height;
  m.enc->pix_fmt = m.form == ChromaForm::yuv420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_GRAY8;
  // One encoder tick is one caller tick, so `pts` and `duration` go in unconverted.
  m.enc->time_base = AVRational{1, m.opt.timescale};
  m.enc->bit_rate = options.bitRate;
  if (options.frameRateNum > 0 && options.frameRateDen > 0)
    m.enc->framerate = AVRational{options.frameRateNum, options.frameRateDen};
  else
    m.enc->framerate = AVRational{30, 1};
  // drain() pairs durations with packets by order, which holds only without B-frames.
  m.enc->max_b_frames = 0;
  m.enc->color_range = AVCOL_RANGE_MPEG;
  m.enc->colorspace = AVCOL_SPC_BT709;
  m.enc->color_primaries = AVCOL_PRI_BT709;
  m.enc->color_trc = AVCOL_TRC_BT709;
  // The muxer wants the codec headers in the stream description rather than in the packets; the
  // flag has to be set before the encoder opens.
  if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) m.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  m.check(avcodec_open2(m.enc, codec, nullptr), "cannot start the H.264 encoder");

  m.stream = avformat_new_stream(m.fmt, nullptr);
  if (!m.stream) throw MediaError("out of memory");
  // A request only: writing the header may change it, which is why drain() rescales each packet.
  m.stream->time_base = m.enc->time_base;
  // Must follow avcodec_open2(), which produces the codec headers copied here.
  m.check(avcodec_parameters_from_context(m.stream->codecpar, m.enc), "cannot create the movie");

  AVDictionary* muxOptions = nullptr;
  av_dict_set_int(&muxOptions, "video_track_timescale", m.opt.timescale, 0);
  av_dict_set_int(&muxOptions, "movie_timescale", m.opt.timescale, 0);
  int err = avformat_write_header(m.fmt, &muxOptions);
  // Freed before the check so that a throw does not leak the options left over.
  av_dict_free(&muxOptions);
  m.check(err, "cannot start the movie");
  m.headerWritten = true;

  m.frame = av_frame_alloc();
  m.packet = av_packet_alloc();
  if (!m.frame || !m.packet) throw MediaError("out of memory");
  m.frame->format = m.enc->pix_fmt;
  m.frame->width = options.width;
  m.frame->height = options.height;
  m.frame->color_range = AVCOL_RANGE_MPEG;
  m.frame->colorspace = AVCOL_SPC_BT709;
  m.check(av_frame_get_buffer(m.frame, 0), "cannot allocate a frame");
}

// Defined here, where Impl is complete, as unique_ptr needs to delete it.
MovieWriter::~MovieWriter() = default;

int MovieWriter::width() const { return impl_->opt.width; }
int MovieWriter::height() const { return impl_->opt.height; }
// The scale in effect, so 90000 when the options gave 0 or less.
int MovieWriter::timescale() const { return impl_->opt.timescale; }
ChromaForm MovieWriter::form() const { return impl_->form; }
int64_t MovieWriter::framesWritten() const { return impl_->frames; }

void MovieWriter::appendGray(const uint8_t* pixels, std::ptrdiff_t stride, int64_t pts,
                             int64_t duration) {
  Impl& m = *impl_;
  if (m.finished) throw MediaError("the movie is already finished");
  // The encoder may still hold a reference to the previous picture; writing into a shared buffer
  // would alter a frame already queued.
  m.check(av_frame_make_writable(m.frame), "cannot allocate a frame");
  const int w = m.opt.width, h = m.opt.height;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = pixels + y * stride;
    uint8_t* dst = m.frame->data[0] + static_cast<std::ptrdiff_t>(y) * m.frame->linesize[0];
    for (int x = 0; x < w; ++x) dst[x] = kLuma.v[src[x]];
  }
  if (m.form == ChromaForm::yuv420) {
    // 128 is the neutral chroma value, meaning no colour. A 96x64 picture has two such planes of
    // 48x32.
    for (int plane = 1; plane <= 2; ++plane)
      for (int y = 0; y < h / 2; ++y)
        std::memset(m.frame->data[plane] + static_cast<std::ptrdiff_t>(y) * m.frame->linesize[plane],
                    128, static_cast<size_t>(w / 2));
  }
  // Compared with the adjusted value, not the caller's: inputs 10, 5, 6 become 10, 11, 12.
  if (m.lastPts != std::numeric_limits<int64_t>::min() && pts <= m.lastPts) pts = m.lastPts + 1;
  m.lastPts = pts;
  m.frame->pts = pts;
  m.frame->pkt_duration = duration > 0 ? duration : 0;
  // Queued before sending, as drain() may take it out again within this same call.
  m.pendingDurations.push_back(duration > 0 ? duration : 0);
  m.check(avcodec_send_frame(m.enc, m.frame), "cannot encode a frame");
  m.drain(false);
  ++m.frames;
}

void MovieWriter::finish() {
  Impl& m = *impl_;
  if (m.finished) throw MediaError("the movie is already finished");
  // Set before any work, so a finish() that fails cannot be retried or followed by more frames.
  m.finished = true;
  // A null frame marks the end of input and makes the encoder release what it still holds.
  m.check(avcodec_send_frame(m.enc, nullptr), "cannot encode a frame");
  m.drain(true);
  m.check(av_write_trailer(m.fmt), "cannot finish the movie");
  avio_flush(m.io);
  // A failed write can be recorded in the I/O context without being returned by the calls above,
  // so it is checked before the commit replaces the destination.
  if (m.io->error < 0) m.check(m.io->error, "cannot write the movie");
  try {
    m.file.commit();
  } catch (const std::system_error& e) {
    throw MediaError(e.what());
  }
}

}  // namespace tovrin::media
