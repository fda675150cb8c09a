#pragma once
// Running programs and launching: the stand-in for the system's workspace.
//
// Running programs come from /proc in ascending pid order (this system's order). A program's
// bundle is the nearest `*.app` folder holding its executable (/proc/<pid>/exe); programs
// outside a bundle have none. A program whose executable was deleted or replaced on disk while
// it runs (an update copied a new bundle over its own) is still reported at the path it was
// started from, in the same bundle, and marked as replaced: it is that bundle's program, but
// an old one. Opening a bundle spawns its program with an argument array (no
// shell), detached in a new session with its standard streams on /dev/null; a copy already
// running from the same bundle is activated instead.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tovrin::desktop {

class WindowSystem;

struct RunningProgram {
  pid_t pid = 0;
  std::string executable;        // real path of the running executable (when it was replaced:
                                 // the path it was started from)
  std::string bundlePath;        // "" outside a bundle
  std::string bundleIdentifier;  // "" outside a bundle or when its Info.plist has none
  bool executableReplaced = false;  // its file was deleted or replaced on disk since it started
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
  // The first running program (ascending pid) whose bundle identifier is exactly `identifier`;
  // none for "". The default looks through runningPrograms().
  virtual std::optional<RunningProgram> firstProgramWithIdentifier(const std::string& identifier);
  // The running program with this pid, when it is one of this user's that can be read. The
  // default looks through runningPrograms().
  virtual std::optional<RunningProgram> program(pid_t pid);
  // The value of `name` in the environment the program was started with; none when it has no
  // such variable or its environment cannot be read. The default knows of none.
  virtual std::optional<std::string> environmentVariable(pid_t pid, const std::string& name);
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

// Starts `executable` with `arguments` (an argument array, never a shell) in a new session, its
// standard streams on /dev/null and no other descriptor inherited; a waiter thread collects its
// status so it leaves no zombie. Returns its pid, or -1 with *error saying why.
pid_t spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                    std::string* error);

// Monotonic seconds from an arbitrary origin. The desktop programs' clock can feed one
// (`[&clock] { return clock.now(); }`); monotonicSeconds() is the system's.
using TimeSource = std::function<double()>;
double monotonicSeconds();

// The real workspace, on /proc.
//
// What it costs: the programs are kept in a table keyed by pid and process start time (field
// 22 of /proc/<pid>/stat), read in full at most once a second (`kFullReadInterval_s`) and
// otherwise only confirmed where someone looks:
// - A full read lists /proc. A pid already known whose /proc entry is the same one (the
//   listing's inode number: the kernel makes a new entry for a new process) is not read again,
//   except that a program of this user has its executable link read again, so a wrapper that
//   execs into a bundle under the same pid is seen. A new pid, or a new entry under a known
//   pid, has its stat read (start time, state, owner) and, when it belongs to this user, its
//   executable link.
// - A process that cannot be read (a kernel thread, a zombie, another user's process, a
//   process that is not dumpable) is looked at again only after a growing delay (1 s, 2 s,
//   4 s, then every 8-10 s), so such processes cost next to nothing however many there are,
//   and one that turns readable is still found.
// - firstProgramWithIdentifier() confirms its answer on every call: the pid still alive with
//   the same start time and the same executable (one stat read and one link read); an answer
//   that fails the check is read again and the next candidate tried. runningPrograms()
//   confirms every program in a bundle the same way; programs outside bundles are as the last
//   full read saw them (at most a second old).
// So a program that starts, or that is exec'd into a bundle, is found within a second (one that
// open() starts, at once), one that ends is gone at the next call, and a call between full
// reads costs a few system calls whatever the number of processes on the machine.
//
// Bundle identifiers are cached per bundle (its Info.plist read again when the file changed).
//
// Safe to use from several threads (one lock); activate() and open() (which may activate) use
// the window system, and so belong to the thread that owns it.
class SystemWorkspace final : public Workspace {
 public:
  static constexpr double kFullReadInterval_s = 1;
  static constexpr double kFirstRecheck_s = 1;     // an unreadable process, looked at again
  static constexpr double kLongestRecheck_s = 8;   // ... doubling up to this (plus up to 25 %)

  explicit SystemWorkspace(WindowSystem& windows, std::string procRoot = "/proc",
                           TimeSource now = monotonicSeconds);
  ~SystemWorkspace() override;
  SystemWorkspace(const SystemWorkspace&) = delete;
  SystemWorkspace& operator=(const SystemWorkspace&) = delete;

  std::vector<RunningProgram> runningPrograms() override;
  std::optional<RunningProgram> firstProgramWithIdentifier(const std::string& identifier) override;
  // Read afresh (a stat and a link read) whatever the last full read saw.
  std::optional<RunningProgram> program(pid_t pid) override;
  // From /proc/<pid>/environ (its first MiB).
  std::optional<std::string> environmentVariable(pid_t pid, const std::string& name) override;
  bool terminate(pid_t pid) override;
  OpenResult open(const std::string& bundlePath, const std::vector<std::string>& arguments,
                  bool activate) override;
  bool activate(pid_t pid) override;
  bool isRunning(pid_t pid) override;

  // What the reads have cost so far (for tests and benchmarks).
  struct Reads {
    std::uint64_t fullReads = 0;   // listings of /proc
    std::uint64_t statReads = 0;   // /proc/<pid>/stat
    std::uint64_t exeReads = 0;    // /proc/<pid>/exe
    std::uint64_t ownerReads = 0;  // owner of /proc/<pid> (a process of another user, again)
    std::size_t listed = 0;        // pids in the last listing
  };
  Reads reads() const;

 private:
  struct Entry {
    enum class Kind : std::uint8_t { program, unreadable, foreign };
    Kind kind = Kind::unreadable;
    ino_t inode = 0;                      // of /proc/<pid> in the listing that saw it
    unsigned long long startTime = 0;     // field 22 of its stat
    double recheckAt = 0, recheckDelay = 0;
    RunningProgram program;               // for Kind::program
  };
  struct Stat {
    unsigned long long startTime = 0;
    char state = '?';
    uid_t owner = 0;
  };

  bool fullReadDue(double now) const;
  void fullRead(double now);
  // Reads the process at `pid` afresh into `e` (stat, then the executable link if it is ours).
  void examine(pid_t pid, Entry& e, double now);
  // Looks at an unreadable or foreign entry again once its delay has passed.
  void recheck(pid_t pid, Entry& e, double now);
  void backOff(pid_t pid, Entry& e, double now);
  // What /proc/<pid>/exe names: the path, and whether that file was deleted or replaced.
  struct Executable {
    std::string path;
    bool replaced = false;
  };
  // Sets the program's executable (and with it bundle and identifier).
  void setExecutable(pid_t pid, Entry& e, Executable exe);
  // Checks that the process at `pid` is still what its entry says: same start time, same
  // owner, same executable (reading it afresh when not; forgetting it when it ended). The
  // program it runs now, or none.
  const RunningProgram* confirm(pid_t pid, double now);
  void forget(pid_t pid);
  std::optional<Stat> readStat(pid_t pid);
  std::optional<Executable> readExe(pid_t pid);
  // Whether the program's executable link names it, unchanged.
  static bool sameExecutable(const RunningProgram& p, const Executable& exe) {
    return p.executable == exe.path && p.executableReplaced == exe.replaced;
  }
  std::vector<RunningProgram> runningProgramsLocked();
  int procFd();
  // A bundle's identifier, its Info.plist read again only when the file changed.
  std::string identifierOf(const std::string& bundlePath);
  struct Manifest {
    bool known = false, exists = false;
    long long mtime_ns = 0, size = 0;
    unsigned long long inode = 0;
    std::string identifier;
  };

  WindowSystem& windows_;
  const std::string procRoot_;
  const TimeSource now_;
  const uid_t user_;
  mutable std::mutex mutex_;
  int procFd_ = -1;
  bool everRead_ = false;
  double lastFullRead_ = 0;
  std::map<pid_t, Entry> entries_;
  std::set<pid_t> bundled_;  // entries that are programs in a bundle
  std::map<std::string, Manifest> identifiers_;
  Reads reads_;
};

// This process's shared workspace (on systemWindowSystem()).
Workspace& systemWorkspace();

}  // namespace tovrin::desktop
