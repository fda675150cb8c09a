#pragma once
// Runs a built program as the outside side does: argv in; stdout, stderr and status out.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::test {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;   // exit status, or 128 + signal number when killed by a signal
};

// Runs `program` with `args`. `env` entries are added to (or replace) the inherited environment.
// `timeoutSeconds` kills the child when it runs longer (status then 128 + SIGKILL).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         double timeoutSeconds = 120);

// Checks `condition` until it holds or `timeout_s` passes; between checks the test program's
// event loop runs (Qt's, once qtTestSupport.h has made the application) or the test rests a
// little, so a wait never spins a core. True when it held; the condition is checked one last
// time at the deadline. The one wait with a limit of the tests: a test polls a file, a socket,
// a window or a child this way. `interval_s` spaces checks that cost something (a request to a
// program, a command run, a log parsed); the event loop keeps running in between.
bool eventually(const std::function<bool()>& condition, double timeout_s = 10, double interval_s = 0.01);

// Runs the event loop (or rests, without one) for `seconds`.
void pumpEvents(double seconds);

// What eventually and pumpEvents run between checks: one pass of an event loop that returns
// soon. Installed by the Qt test support; none: a short sleep.
void setEventLoopStep(void (*step)());

// Running programs whose executable path ends in `suffix`, one "pid path" line each (those this
// user may read), for failure messages that name a program in the way.
std::string runningProgramsEndingIn(const std::string& suffix);

// The path of a built tool, from TOVRIN_TOOL_<NAME> (e.g. "tovrin-audio-helper").
std::string toolPath(const std::string& name);

// A generated fixture: TOVRIN_FIXTURE_DIR/name. Fails the test (ADD_FAILURE) when missing.
std::string fixture(const std::string& name);
// A stand-in model folder/file under TOVRIN_MODEL_DIR.
std::string modelPath(const std::string& name);

// A fresh temporary folder removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
 private:
  std::filesystem::path path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace tovrin::test
