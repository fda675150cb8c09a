#pragma once
// A lock held by one test at a time across every test run on this machine, other build trees
// included, for what the tests cannot each have to themselves: the daemon's fixed port, and
// "Claude Desktop" (the stand-in chat app), which the hand-off finds among all of this user's
// programs by its bundle identifier, so a second one running for another test would be taken
// for it. CTest's RESOURCE_LOCK keeps the tests of one run apart; this keeps runs apart. The
// lock is an flock on a file in /tmp, so a test that dies lets go of it. Header only; one
// thread per test program takes it.
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tovrin::test {

class MachineLock {
 public:
  // Waits until no test of another process holds the lock `name`. Within one process the lock
  // is shared: a second holder does not wait for the first.
  explicit MachineLock(std::string name) : name_(std::move(name)) {
    Held& held = table()[name_];
    if (held.count++ > 0) return;
    const std::string path = "/tmp/tovrin-test-" + name_ + "-" + std::to_string(::getuid()) + ".lock";
    held.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (held.fd >= 0)
      while (::flock(held.fd, LOCK_EX) != 0 && errno == EINTR) {}
  }
  ~MachineLock() {
    Held& held = table()[name_];
    if (--held.count == 0 && held.fd >= 0) {
      ::close(held.fd);
      held.fd = -1;
    }
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  struct Held {
    int fd = -1;
    int count = 0;
  };
  static std::map<std::string, Held>& table() {
    static std::map<std::string, Held> held;
    return held;
  }
  std::string name_;
};

// The lock names.
inline constexpr const char* kDaemonPortLock = "daemon-port-48271";
inline constexpr const char* kClaudeDesktopLock = "claude-desktop";
// The input helper's real bundle identifier: the installer stops every copy running from
// elsewhere, so a test that runs the built helper as it is and one that runs the installer
// take turns.
inline constexpr const char* kInputHelperLock = "tovrin-input-identifier";

}  // namespace tovrin::test
