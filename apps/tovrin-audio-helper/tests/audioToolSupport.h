#pragma once
// Test support for the audio tool's own tests: running the built tool as its caller does,
// checking the error contract, exact-sample WAV files and a WAV parser independent of the tool.
#include "harness.h"
#include "json/json.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tovrin::audiotest {

std::string audioFixture(const std::string& name);  // TOVRIN_FIXTURE_DIR/audio/name
std::string toolPath();                             // the built tovrin-audio-helper

// Runs the tool; `cwd` empty keeps the test's working directory.
test::ProcessResult runTool(const std::vector<std::string>& args, const std::string& cwd = "",
                            double timeoutSeconds = 120);

// The caller's view of a failure: the status, nothing on stdout, exactly one compact JSON line
// on stderr ({"error":{"code","message"}} and nothing else). Returns the message.
std::string expectError(const test::ProcessResult& r, const std::string& code, int status);
// As above, and the message equals `message` (or starts with it when `prefix`).
void expectError(const test::ProcessResult& r, const std::string& code, int status, const std::string& message,
                 bool prefix = false);
// A success: status 0, nothing on stderr, one pretty JSON value on stdout followed by one "\n".
json::Value expectResult(const test::ProcessResult& r);

// IEEE-float WAV (format tag 3) with exact samples, interleaved.
void writeFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& samples);

struct Wav {
  int format = 0, channels = 0, rate = 0, bits = 0;
  std::vector<int32_t> samples;  // 24-bit samples sign-extended
};
// Parses a PCM WAV of 24-bit samples; fails the test on a malformed file.
Wav readWav24(const std::string& path);

}  // namespace tovrin::audiotest
