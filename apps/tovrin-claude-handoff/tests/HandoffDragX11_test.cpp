// The heart drag as the user does it: a private X server with a window manager, the finish
// screen in a host program, the stand-in chat app installed in $HOME/Applications, and
// xdotool moving the real pointer. The stand-ins' logs say what each program received.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "xsession.h"

extern char** environ;

namespace tovrin::handoff {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tovrin::test::runOnDisplay;
using tovrin::test::TempDir;
using tovrin::test::XSession;

// A child program with its standard output read as JSON lines.
class Program {
 public:
  ~Program() { stop(); }
  bool start(const std::string& exe, const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    out_ = out[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  // The next line whose "event" is `event` (skipping others); null on timeout or end.
  json waitEvent(const std::string& event, double timeout_s = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        const std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        const json j = json::parse(line, nullptr, false);
        seen.push_back(j);
        if (!j.is_discarded() && j.value("event", "") == event) return j;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || out_ < 0) return nullptr;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, int(std::min<long long>(left, 100))) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) { close(out_); out_ = -1; continue; }
      buffer_.append(buf, size_t(n));
    }
  }
  // Exit status after waiting up to `timeout_s`; -1 when still running.
  int wait(double timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (wait(3) < 0) { kill(pid_, SIGKILL); waitpid(pid_, nullptr, 0); }
      pid_ = -1;
    }
    if (out_ >= 0) { close(out_); out_ = -1; }
  }
  pid_t pid() const { return pid_; }
  std::vector<json> seen;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

std::vector<json> readLog(const std::string& path) {
  std::vector<json> v;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded()) v.push_back(j);
  }
  return v;
}

std::vector<json> eventsOf(const std::string& path, const std::string& event) {
  std::vector<json> v;
  for (auto& j : readLog(path))
    if (j.value("event", "") == event) v.push_back(j);
  return v;
}

bool waitFor(const std::function<bool()>& condition, double timeout_s = 15) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// Copies a built stand-in bundle (its program copied, not linked) into `folder` with settings.
std::string installStandin(const std::string& builtBundle, const fs::path& folder, const std::string& settings) {
  const fs::path to = folder / fs::path(builtBundle).filename();
  fs::create_directories(folder);
  fs::copy(builtBundle, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::create_directories(to / "Contents" / "Resources");
  std::ofstream(to / "Contents" / "Resources" / "standin.conf") << settings;
  return to.string();
}


struct Point {
  int x, y;
};

class HeartDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.error();
    home = tmp.path() / "home";
    archive = (tmp.path() / "tovrin plugin's \"v2\".zip").string();
    std::ofstream(archive) << "PK";
    claudeLog = tmp.file("claude.log");
    filesLog = tmp.file("files.log");
  }
  void TearDown() override {
    host.stop();
    for (const std::string& log : {claudeLog, filesLog})
      for (auto& s : eventsOf(log, "start")) kill(pid_t(s["pid"].get<int>()), SIGTERM);
  }
  // Installs Claude (refusing drops or not), starts the host with --open and waits until the
  // well is shown beside Claude's window.
  void openClaude(bool refuse) {
    installStandin(CHAT_STANDIN_BUNDLE, home / "Applications",
                   "log " + claudeLog + "\ndelay-ms 300\nframe 400,150,700,520\n" + (refuse ? "refuse\n" : ""));
    ASSERT_TRUE(host.start(DRAG_HOST_PROGRAM, {"--archive", archive, "--open"},
                           {{"DISPLAY", x.display()}, {"HOME", home.string()}, {"QT_QPA_PLATFORM", "xcb"}}));
    const json heart = host.waitEvent("heart");
    ASSERT_FALSE(heart.is_null());
    heartAt = {heart["x"], heart["y"]};
    ASSERT_TRUE(waitFor([&] { return !eventsOf(claudeLog, "window").empty(); }));
    ASSERT_TRUE(waitFor([&] { return !eventsOf(claudeLog, "url").empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  void xdo(const std::vector<std::string>& args) { runOnDisplay(x.display(), "xdotool", args); }
  void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Presses on the heart, carries it to `to` in small steps and rests there; then releases it
  // (or presses Escape first).
  void drag(Point to, bool escape = false) {
    xdo({"mousemove", std::to_string(heartAt.x), std::to_string(heartAt.y)});
    pause(300);
    xdo({"mousedown", "1"});
    pause(100);
    for (int i = 1; i <= 20; ++i) {
      xdo({"mousemove", std::to_string(heartAt.x + (to.x - heartAt.x) * i / 20),
           std::to_string(heartAt.y + (to.y - heartAt.y) * i / 20)});
      pause(25);
    }
    xdo({"mousemove", std::to_string(to.x + 1), std::to_string(to.y + 1)});
    pause(150);
    if (escape) {
      xdo({"key", "Escape"});
      pause(200);
    }
    xdo({"mouseup", "1"});
  }
  void screenshot(const std::string& name) {
    runOnDisplay(x.display(), "import", {"-window", "root", std::string(TOVRIN_PNG_DIR) + "/" + name});
  }

  XSession x{{1280, 800, true, false}};
  TempDir tmp;
  fs::path home;
  std::string archive, claudeLog, filesLog;
  Program host;
  Point heartAt{};
  const Point onClaude{750, 410};
};

TEST_F(HeartDrag, DropOnClaudeHandsTheArchiveOverWithTheCopyAction) {
  openClaude(false);
  screenshot("x11-waiting-glow.png");
  drag(onClaude);
  const json put = host.waitEvent("putDown");
  ASSERT_FALSE(put.is_null());
  EXPECT_TRUE(put["accepted"].get<bool>());
  EXPECT_TRUE(put["overClaude"].get<bool>());
  ASSERT_TRUE(waitFor([&] { return !eventsOf(claudeLog, "drop").empty(); }));
  const auto drops = eventsOf(claudeLog, "drop");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0]["paths"], json::array({archive}));
  EXPECT_EQ(drops[0]["action"], "copy");
  // The deep link went to Claude once, from a second copy that handed it over.
  const auto urls = eventsOf(claudeLog, "url");
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0]["url"], "claude://claude.ai/customize/plugins");
  // The screen moved on to the finishing block; Return finishes after the glow's fade.
  bool dropped = false;
  for (auto& j : host.seen) dropped |= j.value("event", "") == "state" && j["dropped"].get<bool>();
  EXPECT_TRUE(dropped);
  pause(300);
  screenshot("x11-finishing-glow.png");
  xdo({"search", "--sync", "--name", "^Tovrin$", "windowactivate", "--sync"});
  pause(200);
  xdo({"key", "Return"});
  EXPECT_FALSE(host.waitEvent("finished", 10).is_null());
  EXPECT_EQ(host.wait(10), 0);
}

// Drops that are not a hand-over: the heart flies home and Claude's log shows no drop.
struct MissCase {
  const char* name;
  bool refuse;
  bool onFiles;
  Point to;
  bool escape;
  bool accepted, overClaude;
};

void PrintTo(const MissCase& c, std::ostream* os) { *os << c.name; }

class HeartDragMiss : public HeartDrag, public ::testing::WithParamInterface<MissCase> {};

TEST_P(HeartDragMiss, FliesHomeAndHandsNothingOver) {
  const MissCase& c = GetParam();
  Program files;
  if (c.onFiles) {
    const fs::path bundle = installStandin(FILES_STANDIN_BUNDLE, tmp.path() / "elsewhere", "");
    ASSERT_TRUE(files.start((bundle / "Contents/MacOS/Files").string(),
                            {"--log", filesLog, "--frame", "20,450,330,300"},
                            {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}}));
    ASSERT_TRUE(waitFor([&] { return !eventsOf(filesLog, "window").empty(); }));
  }
  openClaude(c.refuse);
  screenshot(std::string("x11-before-") + c.name + ".png");
  drag(c.to, c.escape);
  const json put = host.waitEvent("putDown");
  ASSERT_FALSE(put.is_null());
  EXPECT_EQ(put["accepted"].get<bool>(), c.accepted);
  EXPECT_EQ(put["overClaude"].get<bool>(), c.overClaude);
  EXPECT_NEAR(put["x"].get<double>(), c.to.x + 1, 2);
  EXPECT_NEAR(put["y"].get<double>(), c.to.y + 1, 2);
  pause(500);
  EXPECT_TRUE(eventsOf(claudeLog, "drop").empty());
  for (auto& j : host.seen) EXPECT_FALSE(j.value("event", "") == "state" && j["dropped"].get<bool>());
  if (c.refuse) {
    EXPECT_FALSE(eventsOf(claudeLog, "refused").empty());
  }
  if (c.overClaude) {
    EXPECT_GE(eventsOf(claudeLog, "activated").size(), 1u);
  }
  if (c.onFiles) {
    const auto drops = eventsOf(filesLog, "drop");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0]["paths"], json::array({archive}));
  }
  files.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Drops, HeartDragMiss,
    ::testing::Values(MissCase{"RefusedByClaude", true, false, {750, 410}, false, false, true},
                      MissCase{"TakenByAnotherProgram", false, true, {180, 600}, false, true, false},
                      MissCase{"OnTheDesktop", false, false, {1200, 760}, false, false, false},
                      MissCase{"EscapeOverClaude", false, false, {750, 410}, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrin::handoff
