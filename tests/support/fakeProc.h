#pragma once
// A fake /proc for tests of the running-program list: a folder with one folder per pid holding
// `stat` (the kernel's one-line form: pid, command in parentheses, state, ..., start time as
// field 22) and `exe` (a symbolic link to the executable; absent for a process that cannot be
// read, as for a kernel thread or another user's process). Header only.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tovrin::test {

class FakeProc {
 public:
  explicit FakeProc(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
  }
  const std::filesystem::path& root() const { return root_; }

  // A process started at `startTime` (clock ticks since boot) running `exe` (none: unreadable).
  void add(pid_t pid, unsigned long long startTime, const std::optional<std::string>& exe,
           char state = 'S') {
    write(dir(pid), pid, startTime, exe, state);
  }
  // The process execs `exe` (none: it can no longer be read): same pid, same start time, same
  // /proc entry.
  void exec(pid_t pid, const std::optional<std::string>& exe) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove(dir(pid) / "exe", ec);
    if (exe) fs::create_symlink(*exe, dir(pid) / "exe");
  }
  void setState(pid_t pid, unsigned long long startTime, char state) {
    std::ofstream(dir(pid) / "stat") << statLine(pid, startTime, state);
  }
  // Another process under the same pid: a new /proc entry (the kernel makes a new one for a
  // new process; it is built beside the old one so it cannot reuse its inode), new start time.
  void replace(pid_t pid, unsigned long long startTime, const std::optional<std::string>& exe) {
    namespace fs = std::filesystem;
    const fs::path fresh = root_ / ("new-" + std::to_string(pid));
    write(fresh, pid, startTime, exe, 'S');
    fs::remove_all(dir(pid));
    fs::rename(fresh, dir(pid));
  }
  // The process ended and was reaped.
  void remove(pid_t pid) { std::filesystem::remove_all(dir(pid)); }

 private:
  std::filesystem::path dir(pid_t pid) const { return root_ / std::to_string(pid); }

  static std::string statLine(pid_t pid, unsigned long long startTime, char state) {
    // A command name holding ") (" and spaces: readers must take the last ')'.
    std::string line = std::to_string(pid) + " (odd) name (x) " + state;
    for (int field = 4; field <= 21; ++field) line += " " + std::to_string(field == 4 ? 1 : 0);
    line += " " + std::to_string(startTime);
    for (int field = 23; field <= 52; ++field) line += " 0";
    return line + "\n";
  }
  void write(const std::filesystem::path& d, pid_t pid, unsigned long long startTime,
             const std::optional<std::string>& exe, char state) {
    namespace fs = std::filesystem;
    fs::create_directories(d);
    std::ofstream(d / "stat") << statLine(pid, startTime, state);
    std::error_code ec;
    fs::remove(d / "exe", ec);
    if (exe) fs::create_symlink(*exe, d / "exe");
  }

  std::filesystem::path root_;
};

}  // namespace tovrin::test
