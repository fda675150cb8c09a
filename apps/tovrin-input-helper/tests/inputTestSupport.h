#pragma once
// Test helpers for the input helper: a socket client that writes in chunks, a short temporary
// home, and the built helper run as the installer and the outside side run it.
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "childProgram.h"
#include "machineLock.h"

namespace tovrin::input::test {

// A connection to a Unix socket.
class SocketClient {
 public:
  explicit SocketClient(const std::string& path);
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool write(const std::string& bytes);
  // Reads until a line feed or the end of the stream; `closed` says whether the peer closed.
  struct Reply {
    std::string bytes;
    bool closed = false;
    bool timedOut = false;
  };
  Reply read(int timeoutMs = 5000);
  void close();

 private:
  int fd_ = -1;
};

// Sends `line` (a line feed is not added) and reads the reply.
SocketClient::Reply request(const std::string& socketPath, const std::string& bytes, int timeoutMs = 5000);

// A home folder with a short path (so the socket path stays under 104 bytes); removed at the end.
class ShortHome {
 public:
  ShortHome();
  ~ShortHome();
  const std::string& path() const { return path_; }
  std::string support() const { return path_ + "/Library/Application Support/Tovrin"; }
  std::string socket() const { return support() + "/input.sock"; }
  std::string status() const { return support() + "/input-accessibility.json"; }
  std::string consentStore() const { return path_ + "/.config/tovrin/accessibility-consent.json"; }

 private:
  std::string path_;
};

// The built helper (inside its bundle) as a child program, started with HOME and DISPLAY (empty:
// no display; with one it draws real windows, whatever Qt platform the test itself uses). It
// carries the real bundle identifier, so it holds the machine lock the installer's program
// tests take (machineLock.h) while it lives.
class HelperProcess : private tovrin::test::MachineLock, public tovrin::test::Program {
 public:
  HelperProcess(const std::string& home, const std::string& display, const std::vector<std::string>& args = {},
                const std::map<std::string, std::string>& env = {});
  // Waits for the socket to accept a connection.
  bool waitForSocket(const std::string& path, double seconds = 10);
};

std::string helperPath();   // .../Tovrin.app/Contents/MacOS/tovrin-input-helper

}  // namespace tovrin::input::test
