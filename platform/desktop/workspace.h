#pragma once
// Running programs and launching: the stand-in for the system's workspace.
//
// Running programs come from /proc in ascending pid order (this system's order). A program's
// bundle is the nearest `*.app` folder holding its executable (/proc/<pid>/exe); programs
// outside a bundle have none. Opening a bundle spawns its program with an argument array (no
// shell), detached in a new session with its standard streams on /dev/null; a copy already
// running from the same bundle is activated instead.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tovrin::desktop {

class WindowSystem;

struct RunningProgram {
  pid_t pid = 0;
  std::string executable;        // real path of the running executable
  std::string bundlePath;        // "" outside a bundle
  std::string bundleIdentifier;  // "" outside a bundle or when its Info.plist has none
  bool operator==(const RunningProgram&) const = default;
};

struct OpenResult {
  bool ok = false;
  pid_t pid = 0;           // the new or the already running program
  bool alreadyRunning = false;
  std::string error;       // why it failed
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Every running program of this user that can be read, ascending pid.
  virtual std::vector<RunningProgram> runningPrograms() = 0;
  // Politely asks the program to end (SIGTERM). False when it could not be signalled.
  virtual bool terminate(pid_t pid) = 0;
  // Opens the bundle's program with `arguments` (after argv[0]); a copy already running from
  // the same bundle is activated instead (when `activate` is true) and not started again.
  virtual OpenResult open(const std::string& bundlePath, const std::vector<std::string>& arguments,
                          bool activate) = 0;
  // Activates the program's front window. False when it has none or the request failed.
  virtual bool activate(pid_t pid) = 0;
  // Whether the process exists.
  virtual bool isRunning(pid_t pid) = 0;
};

// The first running program whose bundle identifier is exactly `identifier`; none for "".
std::optional<RunningProgram> firstProgramWithIdentifier(Workspace& ws,
                                                         const std::string& identifier);

// Starts `executable` with `arguments` (an argument array, never a shell) in a new session, its
// standard streams on /dev/null and no other descriptor inherited; a waiter thread collects its
// status so it leaves no zombie. Returns its pid, or -1 with *error saying why.
pid_t spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                    std::string* error);

// The real workspace. Activation goes through `windows`. Not thread-safe: one thread uses it.
class SystemWorkspace final : public Workspace {
 public:
  explicit SystemWorkspace(WindowSystem& windows, std::string procRoot = "/proc");
  std::vector<RunningProgram> runningPrograms() override;
  bool terminate(pid_t pid) override;
  OpenResult open(const std::string& bundlePath, const std::vector<std::string>& arguments,
                  bool activate) override;
  bool activate(pid_t pid) override;
  bool isRunning(pid_t pid) override;

 private:
  // A bundle's identifier, its Info.plist read again only when the file changed.
  std::string identifierOf(const std::string& bundlePath);
  struct Manifest {
    bool known = false, exists = false;
    long long mtime_ns = 0, size = 0;
    unsigned long long inode = 0;
    std::string identifier;
  };
  WindowSystem& windows_;
  std::string procRoot_;
  std::map<std::string, Manifest> identifiers_;
};

// This process's shared workspace (on systemWindowSystem()).
Workspace& systemWorkspace();

}  // namespace tovrin::desktop
