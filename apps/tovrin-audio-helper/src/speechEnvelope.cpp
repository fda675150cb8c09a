#include "speechEnvelope.h"

#include "breathAudio.h"
#include "breathGate.h"
#include "cli.h"
#include "contract.h"
#include "files/files.h"
#include "media/asset.h"
#include "streamedJson.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace tovrin::audio {
namespace {
constexpr int kEnvelopeSampleRate = 16000;
constexpr size_t kLevelChunk = 8192;

// A growing sequence of doubles kept in an unlinked temporary file, so that an hour's levels
// cost no memory; written and read in chunks. Where no temporary file can be made, they stay in
// memory.
class SpilledLevels {
 public:
  SpilledLevels() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/tovrin-envelope-XXXXXX";
    fd_ = ::mkstemp(name.data());
    if (fd_ >= 0) ::unlink(name.c_str());  // gone with the process, whatever happens
    pending_.reserve(kLevelChunk);
  }
  ~SpilledLevels() {
    if (fd_ >= 0) ::close(fd_);
  }
  SpilledLevels(const SpilledLevels&) = delete;
  SpilledLevels& operator=(const SpilledLevels&) = delete;

  int64_t size() const { return written_ + static_cast<int64_t>(pending_.size()); }

  void append(double v) {
    pending_.push_back(v);
    if (pending_.size() == kLevelChunk) flush();
  }

  void flush() {
    if (fd_ >= 0) transfer(true, written_, pending_.data(), pending_.size());
    else memory_.insert(memory_.end(), pending_.begin(), pending_.end());
    written_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
  }

  // Values [from, from + count) into `out`; everything appended must have been flushed.
  void read(int64_t from, size_t count, double* out) const {
    if (fd_ >= 0) transfer(false, from, out, count);
    else std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(from), count, out);
  }

 private:
  void transfer(bool write, int64_t index, double* data, size_t count) const {
    auto* bytes = reinterpret_cast<char*>(data);
    size_t left = count * sizeof(double);
    auto offset = static_cast<off_t>(index * static_cast<int64_t>(sizeof(double)));
    while (left > 0) {
      const ssize_t n = write ? ::pwrite(fd_, bytes, left, offset) : ::pread(fd_, bytes, left, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category(), "temporary file");
      if (n == 0) throw std::runtime_error("temporary file: short read");
      bytes += n;
      left -= static_cast<size_t>(n);
      offset += n;
    }
  }

  int fd_ = -1;
  int64_t written_ = 0;
  std::vector<double> pending_;
  std::vector<double> memory_;  // without a temporary file
};

// Frame levels of one source fed block by block: the frames of breathFrameLevels over the
// concatenated blocks, each measured as soon as its last sample arrives. Frames inside a block
// are measured in place; only the few samples before the next frame's end are carried over.
class LevelMeter {
 public:
  LevelMeter() {
    valid_ = breathFrameSize(kEnvelopeSampleRate, W_, H_);
    if (valid_) frame_.resize(static_cast<size_t>(W_));
  }
  void push(std::span<const float> block, SpilledLevels& out) {
    if (!valid_) return;
    const auto W = static_cast<size_t>(W_), H = static_cast<size_t>(H_);
    const size_t carried = carry_.size();
    size_t at = 0;  // the next frame's start, counted from the carry's first sample
    for (; at < carried && at + W <= carried + block.size(); at += H) {
      // A frame across the carry and the block.
      const size_t fromCarry = std::min(carried - at, W);
      std::copy(carry_.begin() + static_cast<std::ptrdiff_t>(at),
                carry_.begin() + static_cast<std::ptrdiff_t>(at + fromCarry), frame_.begin());
      std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(W - fromCarry),
                frame_.begin() + static_cast<std::ptrdiff_t>(fromCarry));
      out.append(breathFrameLevel(frame_.data(), W_));
    }
    if (at < carried) {  // the next frame does not end in this block
      carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(at));
      carry_.insert(carry_.end(), block.begin(), block.end());
      return;
    }
    size_t offset = at - carried;
    for (; offset + W <= block.size(); offset += H) out.append(breathFrameLevel(block.data() + offset, W_));
    carry_.assign(block.begin() + static_cast<std::ptrdiff_t>(std::min(offset, block.size())), block.end());
  }

 private:
  bool valid_ = false;
  int W_ = 0, H_ = 0;
  std::vector<float> carry_;  // from the next frame's first sample on, shorter than a frame
  std::vector<float> frame_;
};

// Sequential reads of the envelope for the writer, a chunk at a time.
class LevelCursor {
 public:
  explicit LevelCursor(std::shared_ptr<const SpilledLevels> levels) : levels_(std::move(levels)) {}
  double at(size_t index) {
    const auto i = static_cast<int64_t>(index);
    if (i < first_ || i >= first_ + static_cast<int64_t>(chunk_.size())) {
      first_ = i;
      chunk_.resize(static_cast<size_t>(std::min<int64_t>(kLevelChunk, levels_->size() - i)));
      levels_->read(first_, chunk_.size(), chunk_.data());
    }
    return chunk_[static_cast<size_t>(i - first_)];
  }

 private:
  std::shared_ptr<const SpilledLevels> levels_;
  int64_t first_ = 0;
  std::vector<double> chunk_;
};

}  // namespace

std::string durationText(double seconds) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds);
  std::string text = ec == std::errc() ? std::string(buf, end) : std::to_string(seconds);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

json::Value speechEnvelope(const std::string& path, double startSeconds, double endSeconds) {
  return speechEnvelope(path, startSeconds, endSeconds, BreathSourceStream::kDefaultBlockSamples);
}

json::Value speechEnvelope(const std::string& path, double startSeconds, double endSeconds, size_t blockSamples) {
  const std::string resolved = files::resolveSymlinks(path);
  if (!files::exists(resolved)) emitError("MEDIA_UNREADABLE", "No such file: " + path, ExitCode::unreadable);

  std::unique_ptr<media::Asset> asset;
  double duration = 0;
  try {
    asset = media::Asset::open(resolved);
    duration = asset->durationSeconds();
    if (!std::isfinite(duration)) duration = 0;
  } catch (const media::MediaError&) {
    duration = 0;  // an unloadable duration counts as 0, so the range test below refuses it
  }
  if (!(startSeconds < duration))
    emitError("INVALID_TIME_RANGE", "start-seconds is past the end of the media (" + durationText(duration) + "s)",
              ExitCode::usage);
  if (!asset) throw media::MediaError("Cannot open " + resolved);  // unreachable: duration is 0

  BreathSourceStream stream(*asset, kEnvelopeSampleRate, startSeconds, endSeconds, blockSamples);
  // Each source's levels are measured block by block; which sources are distinct is known only
  // once the whole stretch has been read, so the levels wait on disk until then.
  std::vector<LevelMeter> meters(stream.sourceCount());
  std::vector<std::unique_ptr<SpilledLevels>> levels;
  for (size_t i = 0; i < stream.sourceCount(); ++i) levels.push_back(std::make_unique<SpilledLevels>());
  while (stream.next())
    for (size_t i = 0; i < meters.size(); ++i) meters[i].push(stream.block(i), *levels[i]);
  for (auto& l : levels) l->flush();

  // The first distinct source with frames fixes the length; each later one raises the levels
  // it reaches where it is at least as loud.
  std::vector<size_t> order;
  for (size_t i : stream.distinctSources())
    if (!order.empty() || levels[i]->size() > 0) order.push_back(i);
  auto envelope = std::make_shared<SpilledLevels>();
  const int64_t total = order.empty() ? 0 : levels[order[0]]->size();
  std::vector<double> chunk, other;
  for (int64_t from = 0; from < total; from += static_cast<int64_t>(kLevelChunk)) {
    const auto count = static_cast<size_t>(std::min<int64_t>(kLevelChunk, total - from));
    chunk.resize(count);
    levels[order[0]]->read(from, count, chunk.data());
    for (size_t k = 1; k < order.size(); ++k) {
      const SpilledLevels& source = *levels[order[k]];
      const auto reach = static_cast<size_t>(std::clamp<int64_t>(source.size() - from, 0, static_cast<int64_t>(count)));
      other.resize(reach);
      source.read(from, reach, other.data());
      for (size_t j = 0; j < reach; ++j)
        if (other[j] >= chunk[j]) chunk[j] = other[j];
    }
    for (double v : chunk) envelope->append(v);
  }
  envelope->flush();
  levels.clear();

  auto rms = std::make_shared<LazyArray>();
  rms->size = static_cast<size_t>(total);
  auto cursor = std::make_shared<LevelCursor>(envelope);
  rms->element = [cursor](size_t index) {
    const double v = cursor->at(index);
    return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
  };
  json::Value result = json::Value::object();
  result["startSeconds"] = std::max(startSeconds, 0.0);
  result["frameSeconds"] = 0.01;
  result["windowSeconds"] = 0.025;
  result["rmsDb"] = lazyArrayValue(std::move(rms));
  return result;
}

void runSpeechEnvelopeCommand(const std::vector<std::string>& args) {
  std::optional<std::string> path, out;
  std::optional<double> start, end;
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    const bool hasValue = i + 1 < args.size();
    const std::string value = hasValue ? args[i + 1] : std::string();
    if (name == "--path") {
      path = hasValue ? std::optional<std::string>(value) : std::nullopt;
    } else if (name == "--out") {
      out = hasValue ? std::optional<std::string>(value) : std::nullopt;
    } else if (name == "--start-seconds") {
      start = hasValue ? parseSeconds(value) : std::nullopt;
    } else if (name == "--end-seconds") {
      end = hasValue ? parseSeconds(value) : std::nullopt;
    } else {
      emitError("USAGE", "unknown argument: " + name, ExitCode::usage);
    }
  }
  if (!path || !start || !end)
    emitError("USAGE", "envelope requires --path, --start-seconds, and --end-seconds", ExitCode::usage);
  if (!(*start < *end))
    emitError("INVALID_TIME_RANGE", "end-seconds must be greater than start-seconds", ExitCode::usage);
  try {
    json::Value result = speechEnvelope(*path, *start, *end);
    writeJSON(result, out);
  } catch (const std::exception& e) {
    emitError("INTERNAL", std::string("envelope failed: ") + e.what(), ExitCode::failed);
  } catch (...) {
    emitError("INTERNAL", "envelope failed: unknown error", ExitCode::failed);
  }
  ::_exit(0);
}

}  // namespace tovrin::audio
