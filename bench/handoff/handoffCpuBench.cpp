// The update prompt's CPU time while the heart beats: tovrin-update-prompt --claude-desktop
// under a private X server (Xvfb + openbox), sampled from /proc over N seconds after it has
// settled, first in the intro (the beating heart), then as the companion beside the stand-in
// chat app (the beating well, the marching border, the tracker at 30 Hz and the glow).
//
//   handoff_cpu_bench [--seconds N]    (default 10)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "windowSearch.h"
#include "xsession.h"
#include "../processCpu.h"

extern char** environ;
namespace fs = std::filesystem;


int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1.0, std::atof(argv[i + 1]));

  tovrin::test::XSession x({1280, 800, true, false});
  if (!x.ok()) {
    std::fprintf(stderr, "handoff_cpu_bench: %s\n", x.error().c_str());
    return 1;
  }
  tovrin::test::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path claude = home / "Applications" / "Claude.app";
  fs::create_directories(claude.parent_path());
  fs::copy(CHAT_STANDIN_BUNDLE, claude, fs::copy_options::recursive);
  const std::string log = tmp.file("claude.log");
  std::ofstream(claude / "Contents" / "Resources" / "standin.conf") << "log " << log << "\nframe 500,150,700,520\n";
  const std::string archive = tmp.file("tovrin-claude.zip");
  std::ofstream(archive) << "PK";

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) && std::strncmp(*e, "HOME=", 5) && std::strncmp(*e, "QT_QPA_PLATFORM=", 16))
      env.emplace_back(*e);
  env.push_back("DISPLAY=" + x.display());
  env.push_back("HOME=" + home.string());
  env.push_back("QT_QPA_PLATFORM=xcb");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{UPDATE_PROMPT_PROGRAM, "--available", "0.4.1", "--claude-desktop", archive};
  std::vector<char*> argvp;
  for (auto& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, UPDATE_PROMPT_PROGRAM, nullptr, nullptr, argvp.data(), envp.data()) != 0) return 1;

  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::printf("intro (beating heart):                %.2f %% of one core over %.0f s\n", processCpuPercent(pid, seconds), seconds);

  // (A window not found is reported with what the searches saw.)
  const std::string win = tovrin::test::findWindow(x.display(), {.name = "^Tovrin$", .onlyVisible = true});
  if (win.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 1;
  }
  tovrin::test::runOnDisplay(x.display(), "xdotool", {"windowactivate", "--sync", win});
  tovrin::test::runOnDisplay(x.display(), "xdotool", {"key", "Return"});
  std::this_thread::sleep_for(std::chrono::seconds(4));
  std::printf("companion (well, tracker, glow):      %.2f %% of one core over %.0f s\n", processCpuPercent(pid, seconds), seconds);

  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("\"start\"") != std::string::npos) {
      const auto at = line.find("\"pid\":");
      if (at != std::string::npos) kill(pid_t(std::atoi(line.c_str() + at + 6)), SIGTERM);
    }
  return 0;
}
