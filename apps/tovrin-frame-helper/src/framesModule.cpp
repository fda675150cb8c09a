// libtovrin_frame_frames.so: the frames command with the media layer.
#include "commandModules.h"
#include "frames.h"
#include "image/image.h"
#include "media/asset.h"
#include "text/text.h"

using namespace tovrin;

extern "C" __attribute__((visibility("default"))) void tovrin_frame_run_frames(const std::vector<std::string>* args) {
  media::silenceLibraries();
  // The lambda copies only the pointer, so the argument list stays the caller's and must live
  // until this call returns.
  frame::runGuarded("frames", [args] { frame::runFrames(*args); });
  image::releaseDrawingCaches();
  text::releaseFontCaches();
}
