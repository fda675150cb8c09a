// libtovrin_frame_text.so: the text-bounds command with the shaping stack.
#include "commandModules.h"
#include "image/image.h"
#include "text.h"

using namespace tovrin;

extern "C" __attribute__((visibility("default"))) void tovrin_frame_run_text_bounds(
    const std::vector<std::string>* args) {
  frame::runGuarded("text-bounds", [args] { frame::runTextBounds(*args); });
  // Comes after the guarded run, because the command can go on using the fonts it opened until
  // that call has returned.
  frame::releaseFontCache();
  image::releaseDrawingCaches();
  text::releaseFontCaches();
}
