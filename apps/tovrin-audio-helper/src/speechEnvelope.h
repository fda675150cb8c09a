#pragma once
// The `envelope` command: one RMS level in dB per 10 ms (25 ms windows) over a stretch of a media
// file, from whichever distinct channel is loudest at each moment.
#include "json/json.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tovrin::audio {

// Takes the arguments after the command word; writes the result or an error and never returns.
[[noreturn]] void runSpeechEnvelopeCommand(const std::vector<std::string>& args);

// The result object {startSeconds, frameSeconds, windowSeconds, rmsDb}. Ends the process through
// emitError for a missing file, a start past the end, or the decoding failures; throws others.
// The stretch is decoded and measured in blocks of `blockSamples` samples (at 16 kHz), so memory
// does not grow with its length; the rmsDb array is streamed when the result is written.
json::Value speechEnvelope(const std::string& path, double startSeconds, double endSeconds);
json::Value speechEnvelope(const std::string& path, double startSeconds, double endSeconds, size_t blockSamples);

// Shortest text that reads back as the same double, with at least one digit after the point.
std::string durationText(double seconds);

}  // namespace tovrin::audio
