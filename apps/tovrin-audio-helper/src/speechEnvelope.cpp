// Placeholder until the envelope command lands.
#include "speechEnvelope.h"
#include "contract.h"

namespace tovrin::audio {

void runSpeechEnvelopeCommand(const std::vector<std::string>&) {
  emitError("INTERNAL", "envelope failed: not built", ExitCode::failed);
}

}  // namespace tovrin::audio
