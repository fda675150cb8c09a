// The socket server in this process with recording handlers: framing, bad input, many and
// misbehaving clients, the socket file and its peers.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "InputSocketServer.h"
#include "harness.h"
#include "inputTestSupport.h"
#include "json/json.h"

namespace tovrin::input {
namespace {

using test::SocketClient;

// A valid request of 50 bytes without its line feed, so each test decides when the line ends, or
// whether it ends at all.
const std::string kShortcut = R"({"appPath":"/A.app","virtualKey":4,"modifiers":[]})";
// Replies are compared as whole byte strings, so the order of the keys and the closing line feed
// are part of what the tests hold fixed.
const std::string kInvalidReply = "{\"error\":\"Invalid input request\",\"posted\":false,\"premiereFrontmost\":false}\n";

// The handlers run while the test's own thread waits for a reply, so the counters are atomic and
// the list has a mutex. They capture this object by pointer, so it must outlive the server they
// are given to.
struct Recorder {
  std::atomic<int> permissions{0};
  std::atomic<int> glows{0};
  std::atomic<int> shortcuts{0};
  std::atomic<int> shortcutDelayMs{0};
  std::vector<InputRequest> seen;
  std::mutex mutex;

  InputSocketServer::Handlers handlers() {
    InputSocketServer::Handlers h;
    h.permission = [this] { ++permissions; };
    h.glow = [this](const PremiereGlowRequest&) {
      ++glows;
      return PremiereGlowResult{true, std::nullopt};
    };
    h.shortcut = [this](const InputRequest& r) {
      // The delay is read anew on each call, so a test can change it while the server runs.
      if (int d = shortcutDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
      {
        std::lock_guard lock(mutex);
        seen.push_back(r);
      }
      // Counted last: a test that sees the new count knows the delay is over and the request is in
      // the list.
      ++shortcuts;
      // The 42 here is the "pid":42 in the expected replies.
      return InputResult{true, false, 42, std::nullopt};
    };
    return h;
  }
};

// The order of the members matters: the server is destroyed first, while the recorder its handlers
// point to and the folder with its socket still exist.
struct Served {
  test::ShortHome home;
  Recorder recorder;
  std::unique_ptr<InputSocketServer> server;
  explicit Served(int timeoutMs = 2000) {
    std::filesystem::create_directories(home.support());
    server = std::make_unique<InputSocketServer>(home.socket(), recorder.handlers(), timeoutMs);
    server->start();
  }
};

TEST(InputSocketServer, FramingAndRequestKinds) {
  Served s;
  ASSERT_TRUE(s.server->waitUntilReady());
  const std::string sock = s.home.socket();
  // Shortcut and glow replies.
  EXPECT_EQ(test::request(sock, kShortcut + "\n").bytes, "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n");
  // The line feed is a separate literal joined on by the compiler, because a raw string would keep
  // the backslash and the n as two characters.
  EXPECT_EQ(test::request(sock, R"({"op":"showPremiereGlow","appPath":"/A.app","seconds":5})" "\n").bytes, "{\"shown\":true}\n");
  // An empty line, invalid UTF-8, two objects on one line: Invalid input request.
  EXPECT_EQ(test::request(sock, "\n").bytes, kInvalidReply);
  // The byte C3 opens a two-byte UTF-8 sequence, and 28, a plain "(", cannot continue it.
  EXPECT_EQ(test::request(sock, "{\"appPath\":\"\xc3\x28\",\"virtualKey\":4,\"modifiers\":[]}\n").bytes, kInvalidReply);
  EXPECT_EQ(test::request(sock, kShortcut + kShortcut + "\n").bytes, kInvalidReply);
  // Two lines: only the first is handled, and the client gets its reply.
  int before = s.recorder.shortcuts;
  // The second line is of another kind on purpose: had it been handled, the permission count below
  // would be 1.
  auto twoLines = test::request(sock, kShortcut + "\n" + R"({"op":"requestAccessibility"})" "\n");
  EXPECT_EQ(twoLines.bytes, "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n");
  EXPECT_EQ(s.recorder.shortcuts, before + 1);
  EXPECT_EQ(s.recorder.permissions, 0);
  // The permission request: no reply, the connection just closes.
  auto permission = test::request(sock, R"({"op":"requestAccessibility"})" "\n");
  EXPECT_EQ(permission.bytes, "");
  // Empty bytes alone would not tell a closed connection from one that was left open.
  EXPECT_TRUE(permission.closed);
  EXPECT_EQ(s.recorder.permissions, 1);
}

TEST(InputSocketServer, RequestSplitOverSeveralWrites) {
  Served s;
  ASSERT_TRUE(s.server->waitUntilReady());
  SocketClient c(s.home.socket());
  ASSERT_TRUE(c.connected());
  // The 50 bytes go out as seven pieces of 7 and a last one of 1.
  for (size_t i = 0; i < kShortcut.size(); i += 7) {
    c.write(kShortcut.substr(i, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // All of the JSON is written by now. The pause gives a server that acts on a complete object,
  // and not on the line feed, time to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(s.recorder.shortcuts, 0);
  c.write("\n");
  EXPECT_EQ(c.read().bytes, "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n");
  EXPECT_EQ(s.recorder.shortcuts, 1);
}

TEST(InputSocketServer, LineLengthLimit) {
  Served s;
  ASSERT_TRUE(s.server->waitUntilReady());
  const std::string sock = s.home.socket();
  // 16384 bytes without a line feed: no reply, closed.
  auto longLine = test::request(sock, std::string(16384, ' '));
  EXPECT_EQ(longLine.bytes, "");
  EXPECT_TRUE(longLine.closed);
  // A request padded with spaces to 16383 bytes, then its line feed: handled.
  std::string padded = kShortcut + std::string(16383 - kShortcut.size(), ' ') + "\n";
  // 50 bytes of request, 16333 spaces and the line feed make 16384 bytes, as many as were refused
  // above; the difference is that the last one ends the line.
  EXPECT_EQ(test::request(sock, padded).bytes, "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n");
  // The line feed in the chunk that takes the buffer past 16384 still gives a request.
  SocketClient c(sock);
  // Below the limit and without a line feed, so the server has to keep the connection and wait for
  // more.
  c.write(std::string(16000, ' '));
  // Keeps the two writes apart, so that they are likely to be read as separate chunks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // 949 spaces, 50 bytes of request and the line feed are 1000 bytes, which brings the total to
  // 17000.
  c.write(std::string(999 - kShortcut.size(), ' ') + kShortcut + "\n");
  EXPECT_EQ(c.read().bytes, "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n");
  EXPECT_EQ(s.recorder.shortcuts, 2);
}

TEST(InputSocketServer, SilentClientDoesNotStarveLaterOnes) {
  // The short timeout makes the bound below meaningful: with the default 2000 ms, a server that
  // waits out one client before the next could not answer within 2 s.
  Served s(300);
  ASSERT_TRUE(s.server->waitUntilReady());
  SocketClient silent(s.home.socket());
  ASSERT_TRUE(silent.connected());
  auto start = std::chrono::steady_clock::now();
  auto reply = test::request(s.home.socket(), kShortcut + "\n", 5000);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(reply.bytes, "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n");
  EXPECT_LT(waited, 2.0);
  // The silent client was dropped without a reply.
  auto dropped = silent.read(1000);
  EXPECT_TRUE(dropped.closed);
  EXPECT_EQ(dropped.bytes, "");
}

// The count is checked on both sides: each client must get the full reply, and the handler must
// have run once per client, with none lost or repeated.
TEST(InputSocketServer, TwoHundredClientsAtOnce) {
  Served s;
  ASSERT_TRUE(s.server->waitUntilReady());
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i)
    clients.emplace_back([&] {
      // The long wait leaves room for a server that takes the clients one after another.
      auto r = test::request(s.home.socket(), kShortcut + "\n", 20000);
      if (r.bytes == "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n") ++good;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(good, 200);
  EXPECT_EQ(s.recorder.shortcuts, 200);
}

TEST(InputSocketServer, ClientClosingBeforeTheReplyHarmsNothing) {
  Served s;
  ASSERT_TRUE(s.server->waitUntilReady());
  // Holds each reply back for 100 ms, so that the client has most likely closed by the time it is
  // written.
  s.recorder.shortcutDelayMs = 100;
  for (int i = 0; i < 3; ++i) {
    SocketClient c(s.home.socket());
    c.write(kShortcut + "\n");
    c.close();   // gone before the reply is written: no SIGPIPE may end this process
  }
  // The delay may be reset only after this, since a request still on its way would otherwise skip
  // it.
  ASSERT_TRUE(tovrin::test::eventually([&] { return s.recorder.shortcuts == 3; }, 5));
  s.recorder.shortcutDelayMs = 0;
  EXPECT_EQ(test::request(s.home.socket(), kShortcut + "\n").bytes, "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n");
}

TEST(InputSocketServer, SocketFileIsPrivateFromTheStartAndReplacesAFile) {
  test::ShortHome home;
  std::filesystem::create_directories(home.support());
  // A plain file already at the path would make bind() fail, so the server has to clear the way
  // for its socket.
  tovrin::test::writeFile(home.socket(), "stale");
  Recorder recorder;
  InputSocketServer server(home.socket(), recorder.handlers());
  std::atomic<bool> stop{false};
  std::atomic<int> wrongModes{0}, seen{0};
  // Polls without a pause to catch even a short moment in which the socket has other permissions,
  // such as between creating it and a later chmod.
  std::thread watcher([&] {
    while (!stop) {
      struct stat st;
      // The old plain file is at the same path at first; the type check keeps its mode out of the
      // count.
      if (::lstat(home.socket().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        ++seen;
        if ((st.st_mode & 0777) != 0600) ++wrongModes;
      }
    }
  });
  server.start();
  ASSERT_TRUE(server.waitUntilReady());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  watcher.join();
  // Without this, a watcher that never saw the socket would let the next check pass for nothing.
  EXPECT_GT(seen, 0);
  EXPECT_EQ(wrongModes, 0);
  // No scratch folder is left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(home.support())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(test::request(home.socket(), kShortcut + "\n").bytes, "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n");
}

TEST(InputSocketServer, NoServerForAFolderAtThePathOrATooLongPath) {
  test::ShortHome home;
  // The folder is not empty, so neither unlink() nor rmdir() on the path could remove it.
  std::filesystem::create_directories(home.socket() + "/inside");
  Recorder recorder;
  {
    InputSocketServer server(home.socket(), recorder.handlers());
    server.start();
    EXPECT_FALSE(server.waitUntilReady());
  }
  EXPECT_TRUE(std::filesystem::is_directory(home.socket() + "/inside"));
  // 103 bytes is the longest path served; 104 is refused.
  std::string folder104 = home.path() + "/" + std::string(104 - home.path().size() - 1 - 11, 'd');
  // The longer folder has 93 bytes and "/input.sock" adds 11, which gives 104; one "d" less gives
  // 103.
  std::string folder103 = folder104.substr(0, folder104.size() - 1);
  std::filesystem::create_directories(folder104);
  std::filesystem::create_directories(folder103);
  ASSERT_EQ((folder104 + "/input.sock").size(), 104u);
  {
    InputSocketServer server(folder104 + "/input.sock", recorder.handlers());
    server.start();
    EXPECT_FALSE(server.waitUntilReady());
  }
  EXPECT_FALSE(std::filesystem::exists(folder104 + "/input.sock"));
  {
    InputSocketServer server(folder103 + "/input.sock", recorder.handlers());
    server.start();
    EXPECT_TRUE(server.waitUntilReady());
    EXPECT_EQ(test::request(folder103 + "/input.sock", kShortcut + "\n").bytes,
              "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n");
  }
}

TEST(InputSocketServer, AnotherUsersConnectionIsClosedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  Served s;
  ASSERT_TRUE(s.server->waitUntilReady());
  // Let the other user reach the socket at all (as a failed chmod would): the peer check must
  // still turn it away.
  for (std::string p = s.home.support(); p.size() > 4; p = p.substr(0, p.find_last_of('/'))) ::chmod(p.c_str(), 0755);
  ::chmod(s.home.socket().c_str(), 0666);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Only the calling thread lives on in the child, so the server it talks to is the parent's. The
  // child reports through the pipe and its exit status, and leaves with _exit() so that no
  // destructor touches the shared socket folder.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    // The group goes first: once the user is changed, the process may no longer change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    SocketClient c(s.home.socket());
    if (!c.connected()) ::_exit(4);
    c.write(kShortcut + "\n");
    auto r = c.read(5000);
    // The prefix tells a closed connection from a read that ended with it still open.
    std::string out = (r.closed ? "closed:" : "open:") + r.bytes;
    if (::write(pipeFds[1], out.data(), out.size()) < 0) ::_exit(5);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buf[256];
  // Reading ends when the last write end closes; the parent has closed its own copy, so the
  // child's exit does it.
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "closed:");
  EXPECT_EQ(s.recorder.shortcuts, 0);
  // The owner is still served.
  EXPECT_EQ(test::request(s.home.socket(), kShortcut + "\n").bytes, "{\"pid\":42,\"posted\":true,\"premiereFrontmost\":false}\n");
}

}  // namespace
}  // namespace tovrin::input
