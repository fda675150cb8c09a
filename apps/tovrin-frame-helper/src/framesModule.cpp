#include "framesModule.h"

#include "frames.h"
#include "media/asset.h"

using namespace tovrin::frame;

extern "C" __attribute__((visibility("default"))) void tovrin_frame_run_frames(const std::vector<std::string>* args) {
  tovrin::media::silenceLibraries();
  try {
    runFrames(*args);
  } catch (const HelperError& e) {
    emitError(e);
  } catch (const std::exception& e) {
    emitError("MEDIA_FRAMES_FAILED", std::string("extraction failed: ") + e.what(), ExitCode::failed);
  } catch (...) {
    emitError("MEDIA_FRAMES_FAILED", "extraction failed: unknown failure", ExitCode::failed);
  }
}
