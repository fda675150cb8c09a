// The input helper against xdotool, on a private X server with openbox and the stand-in editor:
//  1. request to key: 1000 shortcut requests one after another, each timed from the client's
//     connect until the editor has logged the key's release; beside it the same keys sent with
//     one `xdotool key --window W <key>` run each;
//  2. idle: the helper's CPU time over 60 s with nothing to do;
//  3. memory: its resident size after 1000 requests and after 10,000 more.
//
//   input_bench <path of tovrin-input-helper> [requests=1000] [idle seconds=60] [more=10000]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "standinEditor.h"
#include "xsession.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string request(const std::string& socketPath, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) { ::close(fd); return {}; }
  std::string reply;
  char buf[512];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    reply.append(buf, size_t(n));
    if (reply.find('\n') != std::string::npos) break;
  }
  ::close(fd);
  return reply;
}

// Follows the editor's key log: waits for the next `count` lines.
class LogWatch {
 public:
  explicit LogWatch(const std::string& path) : path_(path) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(inotify_, path.c_str(), IN_MODIFY);
    offset_ = fs::file_size(path);
  }
  ~LogWatch() { ::close(inotify_); }
  // True when `lines` more lines arrived before the time-out.
  bool waitLines(int lines, int timeoutMs = 5000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      readNew();
      if (pendingLines_ >= lines) {
        pendingLines_ -= lines;
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{inotify_, POLLIN, 0};
      ::poll(&p, 1, int(left));
      char buf[4096];
      while (::read(inotify_, buf, sizeof buf) > 0) {}
    }
  }

 private:
  void readNew() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(std::streamoff(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    pendingLines_ += int(std::count(chunk.begin(), chunk.end(), '\n'));
  }
  std::string path_;
  int inotify_;
  size_t offset_ = 0;
  int pendingLines_ = 0;
};

struct Stats {
  double mean, p50, p99, max;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(std::ceil(q * double(ms.size()))) - 1)]; };
  return {std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size()), at(0.5), at(0.99), ms.back()};
}

long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = s.rfind(')');
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) { stime = std::stol(field); break; }
  }
  return utime + stime;
}

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: input_bench <tovrin-input-helper> [requests] [idle seconds] [more requests]\n");
    return 2;
  }
  const std::string helper = fs::canonical(argv[1]).string();
  const int requests = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 60;
  const int more = argc > 4 ? std::atoi(argv[4]) : 10000;

  tovrin::test::XSession x;
  if (!x.ok()) {
    std::fprintf(stderr, "no X session: %s\n", x.error().c_str());
    return 1;
  }
  char tmpl[] = "/tmp/tvbXXXXXX";
  std::string home = ::mkdtemp(tmpl);
  fs::create_directories(home + "/.config/tovrin");
  std::ofstream(home + "/.config/tovrin/accessibility-consent.json") << "{\"allowed\":[\"" << helper << "\"]}";
  std::string bundle = tovrin::test::copyEditorBundle(home, "Adobe Premiere Pro 2025", "com.adobe.PremierePro.bench");
  std::string log = home + "/keys.log";
  std::ofstream(log).close();
  tovrin::test::EditorProcess editor;
  editor.start(x.display(), bundle + "/Contents/MacOS/" + tovrin::test::kEditorExecutableName, {"--log", log});
  unsigned long window = editor.waitReady();
  if (!window) {
    std::fprintf(stderr, "the editor did not come up\n");
    return 1;
  }
  pid_t helperPid = ::fork();
  if (helperPid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("DISPLAY", x.display().c_str(), 1);
    std::freopen("/dev/null", "w", stderr);
    ::execl(helper.c_str(), helper.c_str(), nullptr);
    ::_exit(127);
  }
  const std::string socketPath = home + "/Library/Application Support/Tovrin/input.sock";
  for (int i = 0; i < 1000 && !fs::exists(socketPath); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  LogWatch watch(log);
  auto shortcut = [&](char c) {
    return "{\"appPath\":\"" + bundle + "\",\"virtualKey\":" + std::to_string(2147483648u + unsigned(c)) + ",\"modifiers\":[]}\n";
  };
  // 1. Request to key.
  std::vector<double> helperMs, replyMs;
  int failures = 0;
  const long ticksAtStart = cpuTicks(helperPid);
  for (int i = 0; i < requests; ++i) {
    char c = char('a' + i % 26);
    auto t0 = Clock::now();
    std::string reply = request(socketPath, shortcut(c));
    replyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (reply.find("\"posted\":true") == std::string::npos || !watch.waitLines(2)) { ++failures; continue; }
    helperMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const long requestTicks = cpuTicks(helperPid) - ticksAtStart;
  const int xdotoolRuns = std::min(requests, 200);
  std::vector<double> xdotoolMs;
  for (int i = 0; i < xdotoolRuns; ++i) {
    std::string key(1, char('a' + i % 26));
    auto t0 = Clock::now();
    int status = -1;
    tovrin::test::runOnDisplay(x.display(), "xdotool", {"key", "--window", std::to_string(window), key}, &status);
    if (status != 0 || !watch.waitLines(2)) { ++failures; continue; }
    xdotoolMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  Stats h = stats(helperMs), d = stats(xdotoolMs), r = stats(replyMs);
  std::printf("request to reply, helper (%zu requests): mean %.3f ms, p50 %.3f ms, p99 %.3f ms\n", replyMs.size(), r.mean,
              r.p50, r.p99);
  std::printf("request to key, helper   (%zu keys): mean %.3f ms, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              helperMs.size(), h.mean, h.p50, h.p99, h.max);
  std::printf("request to key, xdotool  (%zu keys): mean %.3f ms, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              xdotoolMs.size(), d.mean, d.p50, d.p99, d.max);
  std::printf("helper / xdotool per key (mean): %.3f\n", h.mean / d.mean);
  std::printf("helper CPU per request: %.3f ms (load average %.1f)\n",
              1000.0 * double(requestTicks) / double(::sysconf(_SC_CLK_TCK)) / double(std::max(1, requests)), loadAverage());
  std::printf("failed requests: %d\n", failures);

  // 2. Idle.
  long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  long before = cpuTicks(helperPid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  long after = cpuTicks(helperPid);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("idle %.1f s: CPU %.2f s = %.3f%% of one core\n", wall, double(after - before) / double(ticksPerSecond),
              100.0 * double(after - before) / double(ticksPerSecond) / wall);

  // 3. Memory over many requests (replies only; the editor still logs every key).
  long rssStart = rssKiB(helperPid);
  for (int i = 0; i < more; ++i) request(socketPath, shortcut(char('a' + i % 26)));
  long rssEnd = rssKiB(helperPid);
  std::printf("RSS after %d requests: %ld KiB; after %d more: %ld KiB (%+.1f%%)\n", requests, rssStart, more, rssEnd,
              100.0 * double(rssEnd - rssStart) / double(rssStart));

  ::kill(helperPid, SIGTERM);
  ::waitpid(helperPid, nullptr, 0);
  editor.stop();
  fs::remove_all(home);
  return failures == 0 ? 0 : 1;
}
