#pragma once
// The channel-extract command: one channel of a media file, counted from 1 across all
// audio tracks in track order, into a mono 24-bit WAV file.
//
// Channel numbers follow FFmpeg's decoded channel order: PCM keeps the file's order, while some
// multichannel codecs are decoded in FFmpeg's native order (5.1 AAC: FL FR FC LFE BL BR).
#include "json/json.h"

#include <string>
#include <vector>

namespace tovrin::audio {

// Takes the arguments after the command word; writes the result or an error; never returns.
[[noreturn]] void runChannelExtractCommand(const std::vector<std::string>& args);

// The extraction. Its own failures end the process through emitError; the platform's are thrown.
json::Value channelExtract(const std::string& path, long long channel, const std::string& wavPath);

}  // namespace tovrin::audio
