#pragma once
// Idle processes of another user, to load the machine's process table the way a busy desktop
// does: `count` copies of `sleep` started through `setpriv` as the user nobody (which needs
// root). They end (SIGKILL, by pid) when the object goes away. Header only; shared by the
// benchmarks that show what the number of processes costs.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

class IdleProcesses {
 public:
  IdleProcesses() = default;
  IdleProcesses(const IdleProcesses&) = delete;
  IdleProcesses& operator=(const IdleProcesses&) = delete;
  ~IdleProcesses() { stop(); }

  // Starts them and waits until each runs `sleep` as nobody. False (with a message on
  // standard error) when they cannot be started.
  bool start(int count) {
    if (count <= 0) return true;
    if (::geteuid() != 0) {
      std::fprintf(stderr, "starting processes as nobody needs root (setpriv)\n");
      return false;
    }
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> args{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    "--", "sleep", "100000"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      const int rc = posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) {
        std::fprintf(stderr, "setpriv could not be started\n");
        return false;
      }
      pids_.push_back(pid);
    }
    // Each has exec'd sleep once its command name says so.
    for (int tries = 0; tries < 500; ++tries) {
      int ready = 0;
      for (pid_t pid : pids_) {
        char path[64], name[32] = "";
        std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
        if (FILE* f = std::fopen(path, "r")) {
          if (std::fgets(name, sizeof name, f) && std::string(name).rfind("sleep", 0) == 0) ++ready;
          std::fclose(f);
        }
      }
      if (ready == int(pids_.size())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "the idle processes did not start\n");
    return false;
  }

  void stop() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    pids_.clear();
  }
  size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};
