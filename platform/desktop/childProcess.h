#pragma once
// Runs a program to its end and collects what it printed: an argument array (never a shell),
// a given environment and working folder, standard output and standard error on one pipe (so
// the text arrives interleaved as the program writes it), standard input inherited.
//
// The child gets no descriptor of ours but the three standard streams (everything from 3 up is
// closed in it), an empty signal mask and default dispositions for the signals we ignore
// (SIGPIPE), as a program started from a shell would.
//
// Reading ends when the pipe reaches end of file, or, once the program itself has exited, when
// the pipe has stayed quiet for `quietGrace_s` (at most `drainLimit_s` after the exit): a
// background process the program left behind that still holds the pipe never keeps the caller
// waiting, and everything printed up to then is kept.
//
// Blocking; call it off the main thread. Thread-safe (no shared state).
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tovrin::desktop {

// How spawnProgram starts a program: an argument array (never a shell), no descriptor of ours
// but the three standard streams (everything from 3 up is closed in it), an empty signal mask
// and every signal at its default disposition.
struct SpawnOptions {
  std::string executable;                               // not looked up in PATH
  std::vector<std::string> arguments;                   // after argv[0]; argv[0] is `executable`
  std::optional<std::vector<std::string>> environment;  // "NAME=value" entries; none: ours
  std::string workingDirectory;                         // "" keeps ours
  bool inheritInput = false;                            // standard input ours, else /dev/null
  int outputFd = -1;     // standard output and error go to this descriptor; -1: /dev/null
  bool newSession = false;
};

// Starts the program and returns its pid without waiting for it (the caller reaps it), or -1
// with *error "cannot start <executable>: <reason>".
pid_t spawnProgram(const SpawnOptions& options, std::string* error);

struct ChildOptions {
  std::string executable;               // path of the program; not looked up in PATH
  std::vector<std::string> arguments;   // after argv[0]; argv[0] is `executable`
  std::vector<std::string> environment; // "NAME=value" entries, the child's whole environment
  std::string workingDirectory;         // "" keeps ours
  double quietGrace_s = 0.25;
  double drainLimit_s = 5;
  // Called once the child runs, with its pid (on the calling thread).
  std::function<void(pid_t)> onStarted;
};

struct ChildResult {
  bool launched = false;
  std::string launchError;  // why it could not be started (when !launched)
  std::string output;       // every byte read from the pipe, undecoded
  bool exited = false;      // ended by exit(): `exitStatus` holds its status
  int exitStatus = 0;
  int signal = 0;           // ended by this signal (when !exited)
  bool pipeLeftOpen = false;  // something else still held the pipe when reading stopped
};

ChildResult runChild(const ChildOptions& options);

// This process's environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();
// `environment` with NAME set to `value` (replaced where present, else appended).
std::vector<std::string> withVariable(std::vector<std::string> environment,
                                      const std::string& name, const std::string& value);

}  // namespace tovrin::desktop
