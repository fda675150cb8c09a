// tovrin-frame-helper: still frames, contact sheets, image comparison, fonts and text bounds.
#include "cli.h"
#include "compare.h"
#include "files/files.h"
#include "framesModule.h"
#include "sheet.h"
#include "text.h"
#include "image/image.h"
#include "text/text.h"

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <exception>

using namespace tovrin::frame;

namespace {

void answerCheck() {
  try {
    tovrin::json::Value v = {{"available", true},
                             {"osVersion", tovrin::files::osVersionString()},
                             {"providers", tovrin::json::Value::array({"avfoundation"})}};
    printResult(v);
  } catch (...) {
    emitError("INTERNAL", "check failed", ExitCode::failed);
  }
}

// `frames` lives in a module with the media libraries, loaded here: beside the executable first
// (an installed tool), then where the build put it.
void runFramesModule(const std::vector<std::string>& args) {
  constexpr const char* kModule = "libtovrin_frame_frames.so";
  std::vector<std::string> candidates{tovrin::files::executableDir() + "/" + kModule};
#ifdef TOVRIN_FRAME_FRAMES_MODULE
  candidates.push_back(TOVRIN_FRAME_FRAMES_MODULE);
#endif
  std::string error = std::string(kModule) + " not found";
  for (const auto& path : candidates) {
    if (!tovrin::files::isRegularFile(path)) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = ::dlerror();
      error = e ? e : path;
      continue;
    }
    auto entry = reinterpret_cast<void (*)(const std::vector<std::string>*)>(::dlsym(handle, "tovrin_frame_run_frames"));
    if (!entry) {
      error = path + " has no frames entry";
      continue;
    }
    entry(&args);
    return;
  }
  throw HelperError{"MEDIA_FRAMES_FAILED", "extraction failed: cannot load the media layer: " + error, ExitCode::failed};
}

// The fallback error of a command for failures that are not the tool's own.
HelperError fallback(const std::string& command, const std::string& description) {
  if (command == "frames") return {"MEDIA_FRAMES_FAILED", "extraction failed: " + description, ExitCode::failed};
  if (command == "sheet") return {"MEDIA_FRAMES_FAILED", "sheet composition failed: " + description, ExitCode::failed};
  if (command == "compare") return {"MEDIA_FRAMES_FAILED", "compare failed: " + description, ExitCode::failed};
  return {"INTERNAL", description, ExitCode::failed};
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "--check") {
      answerCheck();
      std::fflush(stdout);
      return 0;
    }
  }
  if (args.empty()) emitError(usageError(usageText()));
  const std::string command = args.front();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (command == "frames") runFramesModule(rest);
    else if (command == "sheet") runSheet(rest);
    else if (command == "compare") runCompare(rest);
    else if (command == "fonts") runFonts();
    else if (command == "text-bounds") runTextBounds(rest);
    else emitError(usageError("unknown command: " + command));
  } catch (const HelperError& e) {
    emitError(e);
  } catch (const std::exception& e) {
    emitError(fallback(command, e.what()));
  } catch (...) {
    emitError(fallback(command, "unknown failure"));
  }
  std::fflush(stdout);
  // Library caches live for the process; freeing them keeps leak checks meaningful.
  releaseFontCache();
  tovrin::image::releaseDrawingCaches();
  tovrin::text::releaseFontCaches();
  return 0;
}
