/*
 * Gives the tests a Unix stream socket client, a temporary home folder and the helper run as a
 * child process with that home. The client connects once, in its constructor, with no retry, so a
 * test that has just started the helper has to wait for the socket file before it sends a request.
 * A reply ends at a line feed, at the end of the stream or at the time limit, and its flags tell
 * these apart.
 */
#include "inputTestSupport.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "harness.h"

namespace tovrin::input::test {

SocketClient::SocketClient(const std::string& path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path and its terminating NUL must both fit: a sun_path of 108 bytes takes at most 107
  // characters. A longer path leaves the client unconnected.
  if (path.size() >= sizeof a.sun_path) {
    close();
    return;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
}

SocketClient::~SocketClient() { close(); }

void SocketClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SocketClient::write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into a false return instead of a SIGPIPE that would
    // end the test program. send may take only part of the bytes, so the loop goes on from done.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

SocketClient::Reply SocketClient::read(int timeoutMs) {
  Reply r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  while (true) {
    // Measured again on each pass, so a reply that trickles in cannot stretch the limit. Less than
    // a whole millisecond left rounds down to 0 and counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      r.timedOut = true;
      return r;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.closed = true;
      return r;
    }
    r.bytes.append(buf, size_t(n));
    // Bytes that came after the line feed in the same recv are returned too; nothing is kept for
    // the next read.
    if (r.bytes.find('\n') != std::string::npos) return r;
  }
}

SocketClient::Reply request(const std::string& socketPath, const std::string& bytes, int timeoutMs) {
  SocketClient c(socketPath);
  if (!c.connected()) return {"<no connection>", true, false};
  c.write(bytes);
  return c.read(timeoutMs);
}

ShortHome::ShortHome() {
  // A writable array, because mkdtemp puts the chosen name in place of the X's.
  char t[] = "/tmp/tvXXXXXX";
  path_ = ::mkdtemp(t) ? t : "/tmp";
}

ShortHome::~ShortHome() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string helperPath() { return tovrin::test::toolPath("tovrin-input-helper"); }

HelperProcess::HelperProcess(const std::string& home, const std::string& display,
                             const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
    : MachineLock(tovrin::test::kInputHelperLock) {
  std::map<std::string, std::string> all{{"HOME", home}};
  std::vector<std::string> unset;
  if (display.empty()) {
    unset.push_back("DISPLAY");
  } else {
    all["DISPLAY"] = display;
    all["QT_QPA_PLATFORM"] = "xcb";
  }
  // Goes last, so the caller's values replace the ones set above.
  for (const auto& [k, v] : env) all[k] = v;
  start(helperPath(), args, all, {}, unset);
}

bool HelperProcess::waitForSocket(const std::string& path, double seconds) {
  // Looks for the socket file rather than connecting: a probe connection would hold the
  // server until its read time limit.
  return tovrin::test::eventually([&] {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }, seconds);
}

}  // namespace tovrin::input::test
