#pragma once
// A child program for end-to-end tests, started as its callers start it: an argument array (no
// shell), the test's own environment with entries added, replaced or removed, an optional working
// folder. Its standard output comes back through a pipe (read raw, as lines, or as JSON lines
// with an "event" member); its standard input is /dev/null or, on request, a pipe the test
// writes lines to; its standard error goes to a file the test can read afterwards, so reports of
// a child (a sanitizer's, a crash message) are never lost. Stopped with SIGTERM (then SIGKILL)
// when the test ends; a sanitizer's report in its standard error then fails the test. The one
// launcher of the tests: runProcess (harness.h) stands on it too.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tovrin::test {

using nlohmann::json;

class Program {
 public:
  enum class Input { none, pipe };  // standard input: /dev/null, or a pipe for send()
  explicit Program(Input input = Input::none) : input_(input) {}
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts `exe` (a bare name is looked up on PATH) with `args`. `env` entries are added to (or
  // replace) the inherited environment; names in `unset` are left out of it. Descriptors
  // without close-on-exec are inherited.
  bool start(const std::string& exe, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, const std::string& cwd = {},
             const std::vector<std::string>& unset = {});

  // The next standard-output line whose "event" is `event` (others are kept in `seen`); null
  // on time-out or at the end of the output.
  json waitEvent(const std::string& event, double timeout_s = 20);
  // The rest of the next standard-output line that starts with `prefix` (earlier lines are
  // dropped); none on time-out or at the end of the output.
  std::optional<std::string> waitLine(const std::string& prefix, double timeout_s = 20);
  // Writes `line` and a line feed to its standard input (Input::pipe only).
  void send(const std::string& line);
  // Everything read from standard output so far, after reading what is there now.
  const std::string& output();
  // Its standard error so far (from the file it goes to).
  std::string errorOutput() const;
  // The sanitizer's report in its standard error (AddressSanitizer, LeakSanitizer,
  // UndefinedBehaviorSanitizer), from its first line on; empty when there is none. A report
  // left when the object goes away fails the test that ran the program.
  std::string sanitizerReport() const;

  // Exit status after waiting up to `timeout_s` (128 + signal when killed); -1 while running.
  int wait(double timeout_s);
  bool running();
  // SIGTERM, up to 3 s, then SIGKILL. Returns the exit status (or -1 when not started).
  int stop();
  // Reads standard output until the child closes it, then waits for it to end, all within
  // `timeout_s`; past that it is killed (SIGKILL). Returns the exit status.
  int finish(double timeout_s);
  pid_t pid() const { return pid_; }

  std::vector<json> seen;  // JSON lines read by waitEvent, in order

 private:
  void readAvailable(int timeout_ms);
  // The next standard-output line for which `wanted` is true (the lines before it are
  // dropped); nothing when the program ends or `timeout_s` passes first.
  std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& wanted, double timeout_s);
  void reap(int status);
  Input input_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffer_;    // unread lines for waitEvent
  std::string all_;       // everything read
  std::string errPath_;
};

}  // namespace tovrin::test
