/*
 * Spawns a program with its standard output on a pipe and turns that output into JSON events.
 * start() leaves the pid and the pipe's read end in the object, waitEvent() consumes lines from a
 * buffer kept between calls, and wait() or stop() reaps the process. The destructor calls stop(),
 * so a test that fails early does not leave the child running.
 */
#pragma once
// A child program for end-to-end tests: started with extra environment (and a working folder),
// its standard output read as JSON lines, stopped with SIGTERM when the test ends.
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tovrin::test {

using nlohmann::json;

// A child program with its standard output read as JSON lines.
class Program {
 public:
  ~Program() { stop(); }
  bool start(const std::string& exe, const std::vector<std::string>& args, std::map<std::string, std::string> env,
             const std::string& cwd = {}) {
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copy that dup2 makes on
    // descriptor 1 does not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      // An inherited variable is dropped when env names it too, so the child sees just the given
      // value.
      if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    // Pointers are taken only once envs is complete, as a growing vector would move its strings.
    // The arguments in all follow the same order.
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // If the parent kept this write end open, read() would not report the end of output when the
    // child exits.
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
      // Buffered lines are searched before the deadline is checked, and lines after a match stay
      // for the next call.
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
      // The next pass finds out_ below zero and returns null; a last line without a newline is not
      // parsed.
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
        // Death by signal becomes 128 plus the signal number, so SIGTERM (15) gives 143.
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

}  // namespace tovrin::test
