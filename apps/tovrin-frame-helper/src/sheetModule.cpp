// libtovrin_frame_sheet.so: the sheet command with the codecs and cairo.
#include "commandModules.h"
#include "sheet.h"
#include "text/text.h"

using namespace tovrin;

extern "C" __attribute__((visibility("default"))) void tovrin_frame_run_sheet(const std::vector<std::string>* args) {
  frame::runGuarded("sheet", [args] { frame::runSheet(*args); });
  image::releaseDrawingCaches();
  text::releaseFontCaches();
}
