// tovrin-frame-helper: still frames, contact sheets, image comparison, fonts and text bounds.
// The executable itself answers --check and fonts; every other command runs from its module
// (commandModules.h), loaded on demand.
#include "cli.h"
#include "commandModules.h"
#include "files/files.h"
#include "text.h"
#include "text/text.h"

#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <map>

using namespace tovrin::frame;

namespace {

// Runs outside runGuarded, so it catches everything itself and turns a failure into an INTERNAL
// error object.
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

using Entry = void (*)(const std::vector<std::string>*);

// Loads a command module, beside the executable first (an installed tool), then where the build
// put it, and returns its entry.
Entry loadModule(const std::string& command, const std::string& file, const char* symbol) {
  std::vector<std::string> candidates{tovrin::files::executableDir() + "/" + file};
#ifdef TOVRIN_FRAME_MODULE_DIR
  candidates.push_back(std::string(TOVRIN_FRAME_MODULE_DIR) + "/" + file);
#endif
  // Holds the latest failure. A candidate that is not a regular file leaves it alone, so a dlopen
  // error from the first path still gets reported when the second path does not exist.
  std::string error = file + " not found";
  for (const auto& path : candidates) {
    if (!tovrin::files::isRegularFile(path)) continue;
    // RTLD_NOW resolves the module's functions at load time, so a missing one fails here, where
    // the next candidate can still be tried. The handle stays open because the returned entry
    // points into the module.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = ::dlerror();
      error = e ? e : path;
      continue;
    }
    if (auto entry = reinterpret_cast<Entry>(::dlsym(handle, symbol))) return entry;
    error = path + " has no entry " + symbol;
  }
  throw fallbackError(command, "cannot load " + error);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that closes the pipe early then causes a write error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "--check") {
      answerCheck();
      std::fflush(stdout);
      return 0;
    }
  }
  // The code below relies on emitError ending the process, since front() needs a non-empty list.
  if (args.empty()) emitError(usageError(usageText()));
  const std::string command = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  static const std::map<std::string, std::pair<const char*, const char*>> modules = {
      {"frames", {"libtovrin_frame_frames.so", "tovrin_frame_run_frames"}},
      {"sheet", {"libtovrin_frame_sheet.so", "tovrin_frame_run_sheet"}},
      {"compare", {"libtovrin_frame_compare.so", "tovrin_frame_run_compare"}},
      {"text-bounds", {"libtovrin_frame_text.so", "tovrin_frame_run_text_bounds"}},
  };
  if (command == "fonts") {
    runGuarded(command, [] { runFonts(); });
    std::fflush(stdout);
    tovrin::text::releaseFontCaches();
    return 0;
  }
  auto it = modules.find(command);
  if (it == modules.end()) emitError(usageError("unknown command: " + command));
  Entry entry = nullptr;
  // Only loading is guarded here; an entry such as tovrin_frame_run_frames wraps its own command
  // in runGuarded.
  runGuarded(command, [&] { entry = loadModule(command, it->second.first, it->second.second); });
  entry(&rest);
  std::fflush(stdout);
  return 0;
}
