// tovrin-frame-helper: still frames, contact sheets, image comparison, fonts and text bounds.
#include "cli.h"
#include "compare.h"
#include "files/files.h"
#include "frames.h"
#include "media/asset.h"
#include "sheet.h"
#include "text.h"
#include "image/image.h"
#include "text/text.h"

#include <csignal>
#include <cstdlib>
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
  tovrin::media::silenceLibraries();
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
    if (command == "frames") runFrames(rest);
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
