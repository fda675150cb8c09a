#pragma once
// The helper's only way to receive work: a Unix-domain stream socket (`input.sock` in the
// support folder) on which a client sends one JSON request line per connection and, except for
// the permission request, reads one JSON reply line.
//
// Connections are served one at a time on one background thread, in the order accepted.
// Safety beyond the line protocol itself:
//  - the socket file never exists with a mode other than 0600: it is bound inside a private
//    0700 folder, given its mode there and only then renamed to its place;
//  - every peer's user is checked (SO_PEERCRED); another user's connection is closed unread;
//  - a client gets `readTimeoutMs` to deliver its line, so a silent client cannot hold up the
//    ones behind it; accepted sockets are close-on-exec; replies never raise SIGPIPE.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "InputProtocol.h"

namespace tovrin::input {

class InputSocketServer {
 public:
  struct Handlers {
    // Each runs on the server's thread; the permission and glow handlers hop to the main thread.
    std::function<void()> permission;
    std::function<PremiereGlowResult(const PremiereGlowRequest&)> glow;
    std::function<InputResult(const InputRequest&)> shortcut;
  };

  static constexpr size_t kChunkBytes = 1024;
  static constexpr size_t kLineLimitBytes = 16384;
  static constexpr size_t kMaxPathBytes = 103;   // the path plus its zero byte fit in 104 bytes

  InputSocketServer(std::string socketPath, Handlers handlers, int readTimeoutMs = 2000);
  ~InputSocketServer();   // stops the thread (the socket file stays)
  InputSocketServer(const InputSocketServer&) = delete;
  InputSocketServer& operator=(const InputSocketServer&) = delete;

  // Starts serving on a background thread and returns at once.
  void start();
  // Blocks until set-up succeeded or failed: true when the socket is being served.
  bool waitUntilReady();

  // Creates the listening socket at `path` (mode 0600, replacing a file or socket already
  // there). -1 on failure, with the reason in *why.
  static int listenAt(const std::string& path, std::string* why = nullptr);
  // Reads one request line from a connected socket (framing rules above); none on end of
  // stream, error, time-out or 16384 bytes without a line feed.
  static std::optional<std::string> readRequestLine(int fd, int timeoutMs);

 private:
  void serve();
  void handle(int fd);
  static void reply(const std::string& bytes, int fd);

  std::string socketPath_;
  Handlers handlers_;
  int readTimeoutMs_;
  std::thread thread_;
  int stopFd_ = -1;
  std::atomic<int> ready_{0};   // 0 starting, 1 serving, -1 down
};

}  // namespace tovrin::input
