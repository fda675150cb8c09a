#include "InputSocketServer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tovrin::input {
namespace {

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

long long millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

}  // namespace

InputSocketServer::InputSocketServer(std::string socketPath, Handlers handlers, int readTimeoutMs)
    : socketPath_(std::move(socketPath)), handlers_(std::move(handlers)), readTimeoutMs_(readTimeoutMs) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

InputSocketServer::~InputSocketServer() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) < 0) { /* the thread then ends with the process */ }
    thread_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
}

void InputSocketServer::start() { thread_ = std::thread([this] { serve(); }); }

bool InputSocketServer::waitUntilReady() {
  while (ready_.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ready_.load() == 1;
}

int InputSocketServer::listenAt(const std::string& path, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return -1;
  };
  if (path.size() > kMaxPathBytes) return fail("socket path longer than 103 bytes");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));

  // Bind inside a fresh folder only this user can enter, set the mode there, then move the
  // socket to its place: nobody can connect before the mode is 0600, and the rename replaces a
  // stale socket or file in one step (a folder at the path makes it fail).
  // The scratch path is shorter than `path` itself whenever the socket's name has more than
  // nine bytes (input.sock has ten), so whatever passed the length check fits.
  std::string scratch = folderOf(path) + "/.XXXXXX";
  if (!::mkdtemp(scratch.data())) {
    ::close(fd);
    return fail(std::string("mkdtemp: ") + std::strerror(errno));
  }
  std::string bound = scratch + "/s";
  sockaddr_un address;
  std::string error;
  if (!fillAddress(bound, address)) {
    error = "socket path too long";
  } else if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = std::string("bind: ") + std::strerror(errno);
  } else if (::listen(fd, 8) != 0) {
    error = std::string("listen: ") + std::strerror(errno);
  } else if (::chmod(bound.c_str(), 0600) != 0) {
    error = std::string("chmod: ") + std::strerror(errno);
  } else if (::rename(bound.c_str(), path.c_str()) != 0) {
    error = std::string("rename: ") + std::strerror(errno);
  }
  ::unlink(bound.c_str());   // gone after a successful rename; harmless then
  ::rmdir(scratch.c_str());
  if (!error.empty()) {
    ::close(fd);
    return fail(error);
  }
  return fd;
}

std::optional<std::string> InputSocketServer::readRequestLine(int fd, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string buffer;
  char chunk[kChunkBytes];
  while (true) {
    long long left = millisecondsLeft(deadline);
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (r == 0) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    size_t searchFrom = buffer.size();
    buffer.append(chunk, static_cast<size_t>(n));
    size_t lf = buffer.find('\n', searchFrom);
    if (lf != std::string::npos) return buffer.substr(0, lf);
    if (buffer.size() >= kLineLimitBytes) return std::nullopt;
  }
}

void InputSocketServer::serve() {
  std::string why;
  int listenFd = listenAt(socketPath_, &why);
  if (listenFd < 0) {
    ready_.store(-1);
    return;   // the helper runs on without a socket
  }
  ready_.store(1);
  uid_t me = ::geteuid();
  while (true) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors and the like: try again shortly rather than spin.
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    bool sameUser = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == me;
    if (sameUser) handle(fd);
    ::close(fd);
  }
  ::close(listenFd);
}

void InputSocketServer::handle(int fd) {
  std::optional<std::string> line = readRequestLine(fd, readTimeoutMs_);
  if (!line) return;
  Request request = decodeRequest(*line);
  if (std::holds_alternative<PermissionRequest>(request)) {
    if (handlers_.permission) handlers_.permission();
    return;   // no reply
  }
  if (auto* glow = std::get_if<PremiereGlowRequest>(&request)) {
    PremiereGlowResult result = handlers_.glow ? handlers_.glow(*glow) : PremiereGlowResult{};
    reply(encodeReply(result), fd);
    return;
  }
  if (auto* input = std::get_if<InputRequest>(&request)) {
    reply(encodeReply(handlers_.shortcut ? handlers_.shortcut(*input) : InputResult{}), fd);
    return;
  }
  InputResult invalid;
  invalid.error = kInvalidInputRequest;
  reply(encodeReply(invalid), fd);
}

void InputSocketServer::reply(const std::string& bytes, int fd) {
  // One write; a client that has gone loses its reply and nothing else happens.
  ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;
}

}  // namespace tovrin::input
