#pragma once
// A lock held by one test at a time across every test run on this machine, other build trees
// included, for what the tests cannot each have to themselves: the daemon's fixed port, and
// "Claude Desktop" (the stand-in chat app), which the hand-off finds among all of this user's
// programs by its bundle identifier, so a second one running for another test would be taken
// for it. CTest's RESOURCE_LOCK keeps the tests of one run apart; this keeps runs apart. The
// lock is an flock on a file in /tmp, so a test that dies lets go of it. Header only.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tovrin::test {

class MachineLock {
 public:
  // Waits until no other test holds the lock `name`.
  explicit MachineLock(const std::string& name) {
    const std::string path = "/tmp/tovrin-test-" + name + "-" + std::to_string(::getuid()) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
  }
  ~MachineLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_ = -1;
};

// The lock names.
inline constexpr const char* kDaemonPortLock = "daemon-port-48271";
inline constexpr const char* kClaudeDesktopLock = "claude-desktop";

}  // namespace tovrin::test
