#include "desktop/childProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovrin::desktop {

namespace {

double monotonic_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A descriptor that becomes readable when the process ends (Linux 5.3 and later); -1 when the
// kernel has none, and the reader then asks waitpid at short intervals.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    return int(fd);
  }
#endif
  (void)pid;
  return -1;
}

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> withVariable(std::vector<std::string> environment,
                                      const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  bool replaced = false;
  for (auto it = environment.begin(); it != environment.end();) {
    if (it->compare(0, prefix.size(), prefix) == 0) {
      if (replaced) {  // a second entry of the same name would be ambiguous: drop it
        it = environment.erase(it);
        continue;
      }
      *it = prefix + value;
      replaced = true;
    }
    ++it;
  }
  if (!replaced) environment.push_back(prefix + value);
  return environment;
}

pid_t spawnProgram(const SpawnOptions& options, std::string* error) {
  std::vector<std::string> argvStrings{options.executable};
  argvStrings.insert(argvStrings.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = options.environment ? *options.environment : currentEnvironment();
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!options.inheritInput) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.outputFd >= 0) {
    // dup2 onto 1 and 2 clears close-on-exec there; the caller's own descriptor closes at exec
    // when it is close-on-exec.
    posix_spawn_file_actions_adddup2(&fa, options.outputFd, 1);
    posix_spawn_file_actions_adddup2(&fa, options.outputFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&fa, options.workingDirectory.c_str());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Signals this process ignores (SIGPIPE) would stay ignored in the child: give it defaults.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, options.executable.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = "cannot start " + options.executable + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

ChildResult runChild(const ChildOptions& options) {
  ChildResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.launchError = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  Fd readEnd{fds[0]}, writeEnd{fds[1]};
  // A larger pipe lets a chatty program write on without waiting for every read of ours (the
  // kernel may refuse; the default size works too). Our end reads without blocking, so one
  // wake-up drains everything that is there.
  ::fcntl(readEnd.fd, F_SETPIPE_SZ, 1 << 20);
  ::fcntl(readEnd.fd, F_SETFL, ::fcntl(readEnd.fd, F_GETFL) | O_NONBLOCK);

  SpawnOptions spawn{options.executable, options.arguments, options.environment,
                     options.workingDirectory, /*inheritInput=*/true, writeEnd.fd};
  const pid_t pid = spawnProgram(spawn, &result.launchError);
  writeEnd.reset();
  if (pid < 0) return result;
  result.launched = true;
  if (options.onStarted) options.onStarted(pid);

  Fd pidfd{openPidfd(pid)};
  bool exited = false, eof = false;
  int status = 0;
  double exitedAt = 0, lastData = 0;
  auto reap = [&](int flags) {
    if (exited) return;
    pid_t r;
    while ((r = ::waitpid(pid, &status, flags)) < 0 && errno == EINTR) {}
    if (r == pid) {
      exited = true;
      exitedAt = lastData = monotonic_s();
    }
  };

  char buf[65536];
  for (;;) {
    int timeout_ms = -1;
    if (exited) {
      const double now = monotonic_s();
      const double quietEnd = lastData + options.quietGrace_s;
      const double hardEnd = exitedAt + options.drainLimit_s;
      const double end = std::min(quietEnd, hardEnd);
      if (now >= end) {
        result.pipeLeftOpen = true;
        break;
      }
      timeout_ms = int((end - now) * 1000.0) + 1;
    } else if (pidfd.fd < 0) {
      timeout_ms = 20;  // no pidfd: look at the child this often
    }
    pollfd p[2] = {{readEnd.fd, POLLIN, 0}, {pidfd.fd, POLLIN, 0}};
    const nfds_t n = (!exited && pidfd.fd >= 0) ? 2 : 1;
    int ready = ::poll(p, n, timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      for (;;) {
        ssize_t got = ::read(readEnd.fd, buf, sizeof buf);
        if (got > 0) {
          result.output.append(buf, size_t(got));
          lastData = monotonic_s();
          continue;
        }
        if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) eof = true;
        if (got < 0 && errno == EINTR) continue;
        break;
      }
    }
    if (n == 2 && ready > 0 && (p[1].revents & POLLIN)) reap(WNOHANG);
    if (pidfd.fd < 0) reap(WNOHANG);
    if (eof) break;
  }
  readEnd.reset();
  reap(0);  // after end of file the child is done or about to be

  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace tovrin::desktop
