/*
 * Shared helpers for tests: running a program to its end, waiting for a condition, finding tools
 * and fixtures, and handling temporary files. runProcess() drives a Program through start() and
 * finish(). eventually() and pumpEvents() pass time through step(), which calls the function set
 * by setEventLoopStep() or, with none set, sleeps briefly.
 */
#include "harness.h"

#include "childProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovrin::test {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, double timeoutSeconds) {
  ProcessResult result;
  Program child;
  if (!child.start(program, args, env)) {
    result.status = 127;  // as a shell reports a program it cannot run
    return result;
  }
  result.status = child.finish(timeoutSeconds);
  result.out = child.output();
  result.err = child.errorOutput();
  return result;
}

namespace {
void (*eventLoopStep)() = nullptr;

void step() {
  if (eventLoopStep)
    eventLoopStep();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

void setEventLoopStep(void (*stepFunction)()) { eventLoopStep = stepFunction; }

bool eventually(const std::function<bool()>& condition, double timeout_s, double interval_s) {
  const auto start = std::chrono::steady_clock::now();
  while (secondsSince(start) < timeout_s) {
    if (condition()) return true;
    // The next check is capped at the time-out: with 1 s and an interval of 0.3 s, checks fall
    // near 0, 0.3, 0.6 and 0.9 s, then at 1 s.
    const double next_s = std::min(secondsSince(start) + interval_s, timeout_s);
    do step();
    while (secondsSince(start) < next_s);
  }
  // A last check after the time-out, so the condition is tested at least once even when timeout_s
  // is 0.
  return condition();
}

void pumpEvents(double seconds) {
  const auto start = std::chrono::steady_clock::now();
  // The step comes before the time check, so 0 seconds still runs one.
  do step();
  while (secondsSince(start) < seconds);
}

std::string runningProgramsEndingIn(const std::string& suffix) {
  std::string out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Only all-digit names in /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The link cannot be read for kernel threads or processes that have just ended; ec is then set
    // and the entry is skipped.
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ec).string();
    if (!ec && exe.size() >= suffix.size() && exe.compare(exe.size() - suffix.size(), suffix.size(), suffix) == 0)
      out += pid + " " + exe + "\n";
  }
  return out;
}

std::string toolPath(const std::string& name) {
  std::string var = "TOVRIN_TOOL_";
  // For "my-tool" the variable is TOVRIN_TOOL_MY_TOOL. The cast to unsigned char is needed because
  // toupper is undefined for negative values.
  for (char c : name) var += (c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* v = std::getenv(var.c_str());
  if (!v) {
    // Fall back to the conventional build location.
    return std::string(TOVRIN_BINARY_DIR) + "/apps/" + name + "/" + name;
  }
  return v;
}

std::string fixture(const std::string& name) {
  std::string p = std::string(TOVRIN_FIXTURE_DIR) + "/" + name;
  // ADD_FAILURE does not end the test, so the path is returned even when the file is missing.
  if (!std::filesystem::exists(p)) ADD_FAILURE() << "fixture missing (run tests/fixtures/make-all): " << p;
  return p;
}

std::string modelPath(const std::string& name) {
  std::string p = std::string(TOVRIN_MODEL_DIR) + "/" + name;
  if (!std::filesystem::exists(p)) ADD_FAILURE() << "stand-in model missing (run tests/fixtures/make-all): " << p;
  return p;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovrin-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real folder name only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace tovrin::test
