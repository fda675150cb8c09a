// libtovrin_frame_compare.so: the compare command with the image codecs.
#include "commandModules.h"
#include "compare.h"

using namespace tovrin;

extern "C" __attribute__((visibility("default"))) void tovrin_frame_run_compare(const std::vector<std::string>* args) {
  frame::runGuarded("compare", [args] { frame::runCompare(*args); });
}
