#include "speechEnvelope.h"

#include "breathAudio.h"
#include "breathGate.h"
#include "cli.h"
#include "contract.h"
#include "files/files.h"
#include "media/asset.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <unistd.h>

namespace tovrin::audio {
namespace {
constexpr int kEnvelopeSampleRate = 16000;
}  // namespace

std::string durationText(double seconds) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds);
  std::string text = ec == std::errc() ? std::string(buf, end) : std::to_string(seconds);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

json::Value speechEnvelope(const std::string& path, double startSeconds, double endSeconds) {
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

  const DecodedBreathAudio decoded =
      decodeBreathAudioSources(*asset, kEnvelopeSampleRate, startSeconds, endSeconds);
  std::vector<double> levels;
  bool started = false;
  for (const auto& source : decoded.sources) {
    // Only the frames' rmsDb is kept, so only that is measured.
    auto frames = breathFrameLevels(source.samples, kEnvelopeSampleRate);
    if (!started) {
      if (frames.empty()) continue;
      started = true;
      levels = std::move(frames);
      continue;
    }
    for (size_t i = 0; i < levels.size() && i < frames.size(); ++i)
      if (frames[i] >= levels[i]) levels[i] = frames[i];
  }

  json::Value rms = json::Value::array();
  for (double v : levels) {
    if (std::isfinite(v)) rms.push_back(v);
    else rms.push_back(nullptr);
  }
  json::Value result = json::Value::object();
  result["startSeconds"] = std::max(startSeconds, 0.0);
  result["frameSeconds"] = 0.01;
  result["windowSeconds"] = 0.025;
  result["rmsDb"] = std::move(rms);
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
