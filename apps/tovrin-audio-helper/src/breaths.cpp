// Placeholder until the breath analysis lands.
#include "breaths.h"
#include "contract.h"

namespace tovrin::audio {

json::Value runBreathAnalysis(const media::Asset&, std::optional<double>, std::optional<double>) {
  emitError("MEDIA_ANALYSIS_UNAVAILABLE", "Bundled Velmin model is missing", ExitCode::unavailable);
}

}  // namespace tovrin::audio
