#include "StandinProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tovrin::standin {

StandinProcess::StandinProcess(const std::string& program, const nlohmann::json& scenario,
                               const std::string& folder, std::uint16_t port,
                               const std::vector<std::string>& prefix) {
  std::string scenarioPath = folder + "/scenario.json";
  record_ = folder + "/record.jsonl";
  {
    std::ofstream out(scenarioPath);
    out << scenario.dump();
  }
  std::ofstream(record_).close();  // created by us, so a program of another user may append
  ::chmod(record_.c_str(), 0666);
  ::chmod(scenarioPath.c_str(), 0644);

  std::vector<std::string> argv = prefix;
  for (const std::string& a : {program, std::string("--port"), std::to_string(port),
                               std::string("--scenario"), scenarioPath, std::string("--record"), record_})
    argv.push_back(a);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) { error_ = "pipe failed"; return; }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) { close(fds[0]); pid_ = -1; error_ = "cannot start " + argv[0]; return; }

  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
    if (poll(&p, 1, 100) > 0) {
      char buf[64];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, std::size_t(n));
    }
  }
  close(fds[0]);
  if (line.rfind("listening ", 0) != 0) {
    error_ = "the stand-in daemon did not start: " + line;
    stop();
    return;
  }
  port_ = std::uint16_t(std::stoi(line.substr(10)));
}

StandinProcess::~StandinProcess() { stop(); }

void StandinProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) { pid_ = -1; return; }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::vector<nlohmann::json> StandinProcess::events() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

bool StandinProcess::waitForEvent(const std::string& name, double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    for (const auto& e : events())
      if (e.value("event", "") == name) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace tovrin::standin
