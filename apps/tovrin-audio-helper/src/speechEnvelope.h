#pragma once
// The `envelope` command.
#include <string>
#include <vector>

namespace tovrin::audio {

// Takes the arguments after the command word; writes the result or an error and never returns.
[[noreturn]] void runSpeechEnvelopeCommand(const std::vector<std::string>& args);

}  // namespace tovrin::audio
