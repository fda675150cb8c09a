// Channel extraction command.
#include "channelExtract.h"

#include "cli.h"
#include "contract.h"
#include "files/files.h"
#include "media/asset.h"
#include "media/audioReader.h"
#include "media/wavWriter.h"

#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace tovrin::audio {
namespace {

const char* kUsage = "channel-extract requires --path, --channel (1-based), and --wav";

std::string orUnknown(const std::string& d) { return d.empty() ? std::string("unknown") : d; }

json::Value numberOrNull(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

}  // namespace

json::Value channelExtract(const std::string& path, long long channel, const std::string& wavPath) {
  // 1. Resolve; nothing there.
  std::string resolved = files::resolveSymlinks(files::absolutePath(path));
  if (!files::exists(resolved)) emitError("MEDIA_UNREADABLE", "No such file: " + path, ExitCode::unreadable);

  // 2. Open and list the audio tracks (failures are thrown).
  auto asset = media::Asset::open(resolved);
  auto tracks = asset->audioTracks();
  if (tracks.empty()) emitError("MEDIA_UNANALYZABLE", "Asset has no audio", ExitCode::unanalyzable);

  // 3. Walk every track: unusable ones count no channels but keep their position.
  long long remaining = channel, total = 0;
  std::optional<size_t> position;
  int channelIndex = 0, trackChannels = 0, trackRate = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    int c = tracks[i].channels;
    if (c <= 0 || tracks[i].sampleRate <= 0) continue;
    if (!position && remaining >= 1 && remaining <= c) {
      position = i;
      channelIndex = static_cast<int>(remaining - 1);
      trackChannels = c;
      trackRate = tracks[i].sampleRate;
    }
    remaining -= c;
    total += c;
  }
  // 4. Nothing selected.
  if (!position)
    emitError("INVALID_INPUT",
              "Channel " + std::to_string(channel) + " does not exist; media has " + std::to_string(total) +
                  " audio channels",
              ExitCode::usage);

  // 5-6. Decode the selected track only, whole, at its own rate and channel count.
  std::unique_ptr<media::AudioReader> reader;
  try {
    reader = std::make_unique<media::AudioReader>(resolved, tracks[*position].index);
  } catch (const media::MediaError& e) {
    emitError("MEDIA_UNREADABLE", "Could not start audio decode: " + orUnknown(e.what()), ExitCode::unreadable);
  }
  trackChannels = reader->channels();
  trackRate = reader->sampleRate();

  // The WAV target: never a folder, never the media file itself.
  std::string target = files::absolutePath(wavPath);
  if (files::isDirectory(target))
    throw std::system_error(EISDIR, std::generic_category(), "\"" + wavPath + "\" is a folder");
  if (files::sameFile(target, resolved))
    throw std::system_error(EINVAL, std::generic_category(), "the WAV file would replace the media file");

  // 7-9. The writer, through <wav without extension>.partial.wav (a leftover is replaced).
  media::Wav24Writer writer(target, media::Wav24Writer::partialPathFor(target), trackRate);

  // 10. Decode and write buffer by buffer.
  std::optional<double> startSeconds;
  media::AudioBuffer buffer;
  try {
    while (reader->next(buffer)) {
      if (!startSeconds) startSeconds = buffer.startSeconds;
      if (buffer.frames < 1 || buffer.channels != trackChannels) continue;
      writer.append(buffer.samples.data() + channelIndex, buffer.frames, trackChannels);
    }
  } catch (const media::MediaError& e) {
    // 11. The target stays untouched; the partial file is removed (no part is left behind).
    writer.abandon();
    emitError("MEDIA_UNREADABLE", "Audio decode failed: " + orUnknown(e.what()), ExitCode::unreadable);
  }

  // 12. Complete the file and move it over the target.
  writer.commit();
  int64_t frames = writer.frames();
  double rate = static_cast<double>(trackRate);
  // 13. The result.
  return {{"path", target},
          {"channel", channel},
          {"track", static_cast<long long>(*position) + 1},
          {"channelInTrack", channelIndex + 1},
          {"channelCount", total},
          {"sampleRate", rate},
          {"frames", frames},
          {"durationSeconds", numberOrNull(static_cast<double>(frames) / rate)},
          {"startSeconds", numberOrNull(startSeconds.value_or(0.0))}};
}

void runChannelExtractCommand(const std::vector<std::string>& args) {
  std::optional<std::string> path, wav, out;
  std::optional<long long> channel;
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    bool hasValue = i + 1 < args.size();
    std::optional<std::string> value = hasValue ? std::optional<std::string>(args[i + 1]) : std::nullopt;
    if (name == "--path") path = value;
    else if (name == "--wav") wav = value;
    else if (name == "--out") out = value;
    else if (name == "--channel") channel = value ? parseInteger(*value) : std::nullopt;
    else emitError("USAGE", "unknown argument: " + name, ExitCode::usage);
  }
  if (!path || !wav || !channel || *channel < 1) emitError("USAGE", kUsage, ExitCode::usage);
  try {
    json::Value result = channelExtract(*path, *channel, *wav);
    // The result never replaces the WAV file just written, nor the media.
    if (out && (files::sameFile(*out, result["path"].get<std::string>()) ||
                files::sameFile(*out, files::resolveSymlinks(files::absolutePath(*path)))))
      throw std::system_error(EINVAL, std::generic_category(), "the result would replace the WAV or the media file");
    writeJSON(result, out);
  } catch (const std::exception& e) {
    emitError("INTERNAL", std::string("channel-extract failed: ") + e.what(), ExitCode::failed);
  } catch (...) {
    emitError("INTERNAL", "channel-extract failed: unknown error", ExitCode::failed);
  }
  ::_exit(0);
}

}  // namespace tovrin::audio
