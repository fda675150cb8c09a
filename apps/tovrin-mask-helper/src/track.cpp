// The track command: carries a seed mask through a stretch of video and writes the matte movie.
#include "track.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "conversions.h"
#include "edgetamModels.h"
#include "errors.h"
#include "files/files.h"
#include "matte.h"
#include "media/movieWriter.h"
#include "media/video.h"
#include "ml/model.h"
#include "previewSheet.h"
#include "prompts.h"
#include "trackReport.h"
#include "trackStep.h"

namespace tovrin::mask {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPreRollPad = 0.25;
constexpr double kStartSlack = 1e-6;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

MaskHelperError failure(const std::string& message) { return MaskHelperError::failure(message); }

// A presentation time in the matte's time scale, relative to the first frame.
int64_t matteTicks(int64_t pts, int64_t basePts, int tbNum, int tbDen, int timescale) {
  const long double seconds = static_cast<long double>(pts - basePts) * tbNum / tbDen;
  return static_cast<int64_t>(std::llround(seconds * timescale));
}

cv::Mat sameSize(const cv::Mat& image, cv::Size size) {
  if (image.size() == size) return image;
  cv::Mat out;
  cv::resize(image, out, size, 0, 0, cv::INTER_AREA);
  return out;
}

// The grey matte of a decoded matte-movie frame (B = G = R).
cv::Mat matteImage(const media::VideoFrame& frame) {
  cv::Mat bgra(frame.height, frame.width, CV_8UC4, const_cast<uint8_t*>(frame.bgra.data()));
  cv::Mat grey;
  cv::extractChannel(bgra, grey, 1);
  return grey;
}

// One generator on a movie: the frame on screen at a time.
media::VideoFrame frameAt(media::VideoReader& reader, double seconds) {
  return reader.frameAtTime(std::max(0.0, seconds), media::SeekMode::exact);
}

void refuseOutput(const TrackOptions& o) {
  if (files::isDirectory(o.output)) throw failure("cannot write the matte movie: " + o.output + " is a folder");
  if (o.output == o.input || files::sameFile(o.output, o.input))
    throw failure("cannot write the matte movie over the input movie");
  if (o.output == o.seed || files::sameFile(o.output, o.seed))
    throw failure("cannot write the matte movie over the seed mask");
}

void createParentFolder(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) throw failure("cannot create the folder " + parent.string() + ": " + ec.message());
}

// The matte of each frame is scaled, feathered, cut out for the preview and encoded on a
// second thread, so that work overlaps the next frame's decoding and model runs. Frames go
// through in order, one at a time; the first failure is kept and handed back to the caller.
class MatteStage {
 public:
  struct Job {
    std::vector<float> logits;
    int64_t index = 0;
    int64_t ticks = 0, duration = 0;
    double frameTime = 0;
    cv::Mat sampleFrame;  // set for a preview sample
  };

  MatteStage(media::MovieWriter& writer, int width, int height, double feather)
      : writer_(writer), width_(width), height_(height), feather_(feather), thread_([this] { loop(); }) {}
  ~MatteStage() { stop(); }

  // Waits for the previous frame to be taken, then hands this one over. Throws the stage's
  // failure, if any.
  void push(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !pending_ || error_; });
    if (error_) std::rethrow_exception(error_);
    pending_ = std::move(job);
    changed_.notify_all();
  }

  // Waits until every frame handed over is written; throws the stage's failure, if any.
  void drain() {
    stop();
    if (error_) std::rethrow_exception(error_);
  }

  int64_t written() const { return written_; }
  std::vector<std::pair<double, cv::Mat>>& sampleTiles() { return tiles_; }

 private:
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  void loop() {
    MatteRenderer renderer;
    cv::Mat matte;
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return pending_.has_value() || closing_; });
        if (!pending_) return;
        job = std::move(*pending_);
      }
      try {
        renderer.render(job.logits.data(), width_, height_, feather_, matte);
        if (!job.sampleFrame.empty()) {
          cv::Mat tile = cutoutThumbnail(sameSize(job.sampleFrame, matte.size()), matte);
          if (!tile.empty()) tiles_.emplace_back(job.frameTime, std::move(tile));
        }
        try {
          writer_.appendGray(matte.data, static_cast<std::ptrdiff_t>(matte.step), job.ticks, job.duration);
        } catch (const media::MediaError&) {
          throw failure("cannot append matte frame " + std::to_string(job.index));
        }
        ++written_;
        TrackStep::progress(written_);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = std::current_exception();
        pending_.reset();
        changed_.notify_all();
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.reset();
      changed_.notify_all();
    }
  }

  media::MovieWriter& writer_;
  const int width_, height_;
  const double feather_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Job> pending_;
  bool closing_ = false;
  std::exception_ptr error_;
  int64_t written_ = 0;
  std::vector<std::pair<double, cv::Mat>> tiles_;
  std::thread thread_;  // last: starts once everything above exists
};

// Decodes the range's frames on a thread of its own, one frame ahead of the caller, so
// decoding and picture conversion overlap the model work on the frame before. Frames come out
// in the reader's order; a reader failure is handed to the caller in its place. Frames handed
// back with recycle() are decoded into again, which spares allocating and faulting in a fresh
// picture buffer per frame.
class FrameFeed {
 public:
  explicit FrameFeed(media::VideoReader& reader) : reader_(reader), thread_([this] { loop(); }) {}
  ~FrameFeed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

  // The next frame; false at the end of the range. Throws what the reader threw.
  bool next(media::VideoFrame& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_.has_value() || ended_; });
    if (!ready_) {
      if (error_) std::rethrow_exception(error_);
      return false;
    }
    out = std::move(*ready_);
    ready_.reset();
    changed_.notify_all();
    return true;
  }

  void recycle(media::VideoFrame frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_) spare_ = std::move(frame);
  }

 private:
  void loop() {
    for (;;) {
      media::VideoFrame f;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        if (spare_) {
          f = std::move(*spare_);
          spare_.reset();
        }
      }
      bool more = false;
      std::exception_ptr error;
      try {
        more = reader_.next(f);
      } catch (...) {
        error = std::current_exception();
      }
      std::unique_lock<std::mutex> lock(mutex_);
      if (!more) {
        error_ = error;
        ended_ = true;
        changed_.notify_all();
        return;
      }
      changed_.wait(lock, [&] { return !ready_ || closing_; });
      if (closing_) return;
      ready_ = std::move(f);
      changed_.notify_all();
    }
  }

  media::VideoReader& reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<media::VideoFrame> ready_, spare_;
  bool ended_ = false, closing_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

std::optional<int64_t> roundToInt64(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double r = std::round(x);  // halves away from zero
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(r);
}

std::set<int64_t> previewSampleIndices(int64_t expectedFrames, int64_t previewCount) {
  std::set<int64_t> out;
  if (previewCount <= 0) return out;
  if (previewCount == 1) return {0};
  const int64_t last = expectedFrames - 1;
  // With a step of at most one index, consecutive rounded indices differ by at most 1, so
  // every index between 0 and `last` is hit: list them directly.
  const long double span = std::fabs(static_cast<long double>(last));
  if (static_cast<long double>(previewCount - 1) >= span) {
    const int64_t lo = std::min<int64_t>(0, last), hi = std::max<int64_t>(0, last);
    for (int64_t i = lo; i <= hi; ++i) out.insert(i);
    return out;
  }
  for (int64_t i = 0; i < previewCount; ++i) {
    const double v = static_cast<double>(last) * static_cast<double>(i) / static_cast<double>(previewCount - 1);
    out.insert(static_cast<int64_t>(std::round(v)));
  }
  return out;
}

CorrectionQueue::CorrectionQueue(std::vector<MaskCorrection> corrections, double fps)
    : window_(0.5 / fps) {
  std::stable_sort(corrections.begin(), corrections.end(),
                   [](const MaskCorrection& a, const MaskCorrection& b) { return a.time < b.time; });
  pending_.assign(std::make_move_iterator(corrections.begin()), std::make_move_iterator(corrections.end()));
}

std::optional<MaskCorrection> CorrectionQueue::due(double frameTime) {
  if (pending_.empty() || !(frameTime >= pending_.front().time - window_)) return std::nullopt;
  MaskCorrection c = std::move(pending_.front());
  pending_.pop_front();
  return c;
}

size_t CorrectionQueue::dropBefore(double firstFrameTime) {
  size_t dropped = 0;
  while (!pending_.empty() && pending_.front().time < firstFrameTime - window_) {
    pending_.pop_front();
    ++dropped;
  }
  return dropped;
}

TrackDependencies platformTrackDependencies() {
  TrackDependencies d;
  d.loadModels = [](const std::string& folder, ComputeUnits units, const std::vector<std::string>& names) {
    return std::make_unique<EdgeTAM>(folder, units, names);
  };
  d.person = [](const cv::Mat& frame) { return personMask(frame); };
  return d;
}

json::Value trackMask(const TrackOptions& o) { return trackMaskWith(o, platformTrackDependencies()); }

json::Value trackMaskWith(const TrackOptions& o, const TrackDependencies& deps) {
  // Every frame allocates and frees the same few buffers of several megabytes (model tensors,
  // logits).
  ml::keepFreedBuffers();
  // Opening: the first video track and its properties.
  std::unique_ptr<media::VideoReader> reader;
  try {
    reader = std::make_unique<media::VideoReader>(o.input);
  } catch (const media::NoVideoTrackError&) {
    throw failure("input has no video track");
  } catch (const media::StillImageError&) {
    throw failure(stillImageMessage(o.input));
  } catch (const media::MediaError& e) {
    throw failure(mediaErrorMessage(o.input, e));
  }
  const media::VideoTrackInfo info = reader->info();
  // A stream without a usable nominal rate (0/0, as some variable-rate files report) takes
  // its rate from the shortest frame duration; with neither, the frame timing rules below
  // would divide by zero, so the run stops here.
  double rate = 0;
  if (info.nominalFrameRate && *info.nominalFrameRate > 0)
    rate = *info.nominalFrameRate;
  else if (info.minFrameDuration && *info.minFrameDuration > 0)
    rate = 1.0 / *info.minFrameDuration;
  const float fpsF = static_cast<float>(rate);
  if (!(fpsF > 0) || !std::isfinite(fpsF)) throw failure("input has no frame rate");
  const double fps = fpsF;
  const int width = info.displayWidth, height = info.displayHeight;
  if (width <= 0 || height <= 0) throw failure("input has no picture size");

  const auto expected = roundToInt64(o.duration * fps);
  if (!expected) throw failure("track range is too long: duration " + std::to_string(o.duration) + " s");
  int64_t anchorInterval = 0;
  if (o.anchorEvery) {
    const auto a = roundToInt64(*o.anchorEvery * fps);
    if (!a) throw failure("--anchor-every is too large");
    anchorInterval = std::max<int64_t>(1, *a);
  }
  refuseOutput(o);

  // Models.
  const auto loadStart = Clock::now();
  std::vector<std::string> names = {kImageEncoder, kMemoryAttention, kMaskDecoder, kFirstFrame, kMemoryEncoder};
  if (!o.corrections.empty()) names.push_back(kPromptFrame);
  std::unique_ptr<EdgeTAM> loaded = deps.loadModels(o.models, o.units, names);
  EdgeTAM& models = *loaded;
  const double loadSeconds = secondsSince(loadStart);

  // Reader range: up to a quarter second before `start`, so the frame on screen at `start`
  // is among the frames read.
  const double pad = std::min(o.start, kPreRollPad);
  // The reader keeps showing the last frame after the end of the track; a range that begins
  // after the end, or has no length at all, holds no frame.
  const bool pastTheEnd =
      (info.durationSeconds > 0 && o.start - pad >= info.durationSeconds) || !(o.duration + pad > 0);
  if (!pastTheEnd) reader->beginRange(o.start - pad, o.start + o.duration);

  // Writer: a temporary file beside the output, renamed into place only when complete.
  createParentFolder(o.output);
  media::MovieWriterOptions wopt;
  wopt.width = width;
  wopt.height = height;
  wopt.timescale = info.timeScale;
  wopt.frameRateNum = info.frameRateNum;
  wopt.frameRateDen = info.frameRateDen;
  std::unique_ptr<media::MovieWriter> writer;
  try {
    writer = std::make_unique<media::MovieWriter>(o.output, wopt);
  } catch (const media::MediaError& e) {
    throw failure(std::string("cannot start reading or writing: ") + e.what());
  }
  const int timescale = writer->timescale();
  const int64_t nominalTicks = std::max<int64_t>(1, std::llround(timescale / fps));

  CorrectionQueue corrections(o.corrections, fps);
  const std::set<int64_t> samples =
      o.preview ? previewSampleIndices(*expected, o.previewCount) : std::set<int64_t>{};
  const double feather = o.featherPixels.value_or(1.0);
  const auto elapsedStart = Clock::now();

  TrackStep step(models, [&] { return seedMask(o.seed); }, *expected, anchorInterval, deps.person);

  // Pre-roll: the last frame at or before `start` (with a microsecond of slack) opens the
  // range, else the first frame after it.
  std::deque<media::VideoFrame> queue;
  {
    std::optional<media::VideoFrame> candidate;
    media::VideoFrame f;
    bool more = false;
    while (!pastTheEnd && (more = reader->next(f))) {
      if (f.seconds <= o.start + kStartSlack) {
        candidate = std::move(f);
        f = media::VideoFrame{};
        continue;
      }
      break;
    }
    if (candidate) queue.push_back(std::move(*candidate));
    if (more) queue.push_back(std::move(f));
  }

  std::vector<double> frameTimes;
  std::vector<double> correctionTimes;
  int64_t frameCount = 0;
  int64_t basePts = 0;
  int64_t previousTicks = 0;
  double firstTime = o.start;

  auto clicked = [&](const std::vector<PromptPoint>& points) -> std::optional<std::vector<float>> {
    if (points.empty()) return std::nullopt;
    SeedPrompt prompt;
    prompt.include = points;
    return decodePrompt(models, step.encoded(), promptPoints(prompt));
  };

  MatteStage matteStage(*writer, width, height, feather);
  std::optional<FrameFeed> feed;
  if (!pastTheEnd) feed.emplace(*reader);
  media::VideoFrame frame;
  for (;;) {
    if (!frame.bgra.empty() && feed) feed->recycle(std::move(frame));
    if (!queue.empty()) {
      frame = std::move(queue.front());
      queue.pop_front();
    } else if (!feed || !feed->next(frame)) {
      break;
    }
    if (frame.bgra.empty()) continue;  // no picture: nothing is recorded for it
    const int64_t n = frameCount;
    if (n == 0) {
      basePts = frame.pts;
      firstTime = frame.seconds;
      corrections.dropBefore(firstTime);
    }
    const double frameTime = frame.seconds;
    // The frame's own pixels; `frame` is not refilled before step.finish().
    const cv::Mat image = frameView(frame);

    step.start(image, n);
    frameTimes.push_back(frameTime);

    bool corrected = false;
    if (auto c = corrections.due(frameTime)) {
      corrected = true;
      std::vector<float>& logits = step.logits();
      if (auto inc = clicked(c->include)) {
        for (size_t i = 0; i < logits.size() && i < inc->size(); ++i) logits[i] = std::max(logits[i], (*inc)[i]);
      }
      if (auto exc = clicked(c->exclude)) {
        for (size_t i = 0; i < logits.size() && i < exc->size(); ++i)
          if ((*exc)[i] > 0) logits[i] = std::min(logits[i], -(*exc)[i]);
      }
      correctionTimes.push_back(frameTime);
    }
    step.finish(corrected);

    MatteStage::Job job;
    job.logits = step.logits();
    job.index = n;
    job.ticks = matteTicks(frame.pts, basePts, info.timeBaseNum, info.timeBaseDen, timescale);
    job.duration = n == 0 ? nominalTicks : std::max<int64_t>(1, job.ticks - previousTicks);
    job.frameTime = frameTime;
    if (samples.count(n)) job.sampleFrame = frameImage(frame);  // a copy: `frame` is refilled
    previousTicks = job.ticks;
    matteStage.push(std::move(job));
    ++frameCount;
  }
  feed.reset();
  matteStage.drain();
  auto& sampleTiles = matteStage.sampleTiles();

  // Finishing. A range without frames makes no movie (an empty one would only mislead).
  if (frameCount == 0) throw failure("matte encoding failed: the range holds no frames");
  try {
    writer->finish();
  } catch (const media::MediaError& e) {
    throw failure(std::string("matte encoding failed: ") + (*e.what() ? e.what() : "unknown"));
  }
  writer.reset();

  // Report.
  TrackReport report;
  report.flagged = hesitantRanges(step.margins(), frameTimes, fps);
  if (o.preview) {
    std::vector<cv::Mat> tiles;
    for (auto& [t, tile] : sampleTiles) {
      report.previewTimes.push_back(t);
      tiles.push_back(tile);
    }
    const size_t flaggedCount = std::min(report.flagged.size(), kMaxFlaggedThumbnails);
    if (flaggedCount > 0) {
      media::VideoReader source(o.input);
      media::VideoReader written(o.output, media::VideoReaderOptions{0, false});
      for (size_t k = 0; k < flaggedCount; ++k) {
        const double peak = report.flagged[k].peakSeconds;
        cv::Mat sourceImage = frameImage(frameAt(source, peak));
        cv::Mat matteGrey = matteImage(frameAt(written, peak - firstTime));
        cv::Mat tile = cutoutThumbnail(sameSize(sourceImage, matteGrey.size()), matteGrey);
        if (!tile.empty()) tiles.push_back(std::move(tile));
      }
    }
    if (!tiles.empty()) {
      std::set<int> outlined;
      for (size_t k = sampleTiles.size(); k < tiles.size(); ++k) outlined.insert(static_cast<int>(k));
      writeContactSheet(tiles, *o.preview, outlined);
    }
    report.previewPath = *o.preview;
  }
  report.peakRssBytes = peakRssBytes();
  report.stability = stabilityOf(step.frameIoU());
  report.path = o.output;
  report.corrections = correctionTimes;
  report.sourceStartSeconds = frameCount > 0 ? firstTime : o.start;
  // The radius as given (the matte stage caps what it applies at the picture's longer side).
  report.featherPixels = feather;
  report.frameCount = frameCount;
  report.width = width;
  report.height = height;
  report.loadSeconds = loadSeconds;
  report.lostFrames = step.lostFrames();
  report.anchorAgreement = step.anchorAgreements();
  report.elapsedSeconds = secondsSince(elapsedStart);
  return reportJson(report);
}

}  // namespace tovrin::mask
