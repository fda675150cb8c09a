#include "inputTestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "harness.h"

extern char** environ;

namespace tovrin::input::test {

SocketClient::SocketClient(const std::string& path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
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
  char t[] = "/tmp/tvXXXXXX";
  path_ = ::mkdtemp(t) ? t : "/tmp";
}

ShortHome::~ShortHome() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string helperPath() { return tovrin::test::toolPath("tovrin-input-helper"); }

HelperProcess::HelperProcess(const std::string& home, const std::string& display, std::vector<std::string> args,
                             const std::map<std::string, std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("HOME=", 0) == 0) continue;
    auto eq = s.find('=');
    if (eq != std::string::npos && env.count(s.substr(0, eq))) continue;
    envs.push_back(s);
  }
  envs.push_back("HOME=" + home);
  if (!display.empty()) envs.push_back("DISPLAY=" + display);
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<std::string> argv{helperPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : envs) e.push_back(s.data());
  e.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
}

HelperProcess::~HelperProcess() { stop(); }

bool HelperProcess::running() {
  if (pid_ <= 0) return false;
  int status;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void HelperProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool HelperProcess::waitForSocket(const std::string& path, double seconds) {
  // Looks for the socket file rather than connecting: a probe connection would hold the
  // server until its read time limit.
  return waitFor([&] {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }, seconds);
}

bool waitFor(const std::function<bool()>& condition, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace tovrin::input::test
