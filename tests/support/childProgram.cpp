/*
 * Launches one child process at a time with posix_spawn and gathers what it prints. start() wires
 * the descriptors and environment, and readAvailable() moves output from the pipe into buffer_,
 * which waitFor() eats line by line, and all_, which output() returns whole. out_ turning -1 marks
 * the end of output. The status passes through reap(), and both stop() and finish() leave the
 * child reaped and the pipes closed.
 */
#include "childProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "harness.h"

extern char** environ;

namespace tovrin::test {

// The child is stopped first so that whatever it writes while ending is in the report, and the
// file is unlinked last because the report is read from it.
Program::~Program() {
  stop();
  if (const std::string report = sanitizerReport(); !report.empty())
    ADD_FAILURE() << "a child program's sanitizer report:\n" << report;
  if (!errPath_.empty()) ::unlink(errPath_.c_str());
}

std::string Program::sanitizerReport() const {
  const std::string err = errorOutput();
  size_t from = std::string::npos;
  // npos is the largest size_t, so min keeps the earliest mark found and stays npos when none is.
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "ERROR: UndefinedBehaviorSanitizer"})
    from = std::min(from, err.find(mark));
  if (from == std::string::npos) return {};
  // Backs up to the start of the line, since a mark can stand mid-line after a source position.
  // Without a line feed before it, the report starts at 0.
  from = err.rfind('\n', from);
  return err.substr(from == std::string::npos ? 0 : from + 1);
}

bool Program::start(const std::string& exe, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& cwd,
                    const std::vector<std::string>& unset) {
  stop();
  int out[2];
  // Close-on-exec keeps these descriptors out of other programs the test spawns. The dup2 actions
  // below give the child copies on 0, 1 and 2 that do survive exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  int in[2] = {-1, -1};
  if (input_ == Input::pipe && ::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  char errTemplate[] = "/tmp/tovrin-child-stderr-XXXXXX";
  const int err = ::mkostemp(errTemplate, O_CLOEXEC);
  if (err < 0) {
    for (int fd : {out[0], out[1], in[0], in[1]})
      if (fd >= 0) ::close(fd);
    return false;
  }
  // The previous run's file goes only once the new one exists, so after an earlier failure
  // errorOutput() still reads the old one.
  if (!errPath_.empty()) ::unlink(errPath_.c_str());
  errPath_ = errTemplate;
  buffer_.clear();
  all_.clear();
  seen.clear();

  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    // An inherited entry that env replaces is dropped so the name appears once: with A=1 inherited
    // and A=2 in env, the child gets just A=2.
    bool drop = env.count(name) > 0;
    for (const auto& u : unset) drop = drop || u == name;
    if (!drop) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // These arrays point into the strings of envs and all, so both vectors must be complete before
  // their pointers are taken and must outlive the spawn.
  std::vector<char*> envp, argv;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in[0] >= 0)
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // A bare name is looked up on PATH, as a shell would.
  const int rc = exe.find('/') == std::string::npos
                     ? ::posix_spawnp(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data())
                     : ::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  // The parent gives up its copies of the child's ends; while it held the write end of the output
  // pipe, reading would never reach end of file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err);
  if (in[0] >= 0) ::close(in[0]);
  in_ = in[1];
  out_ = out[0];
  status_ = -1;
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

// Does at most one read, waiting up to timeout_ms for it. A time-out or an interrupted call adds
// nothing and leaves out_ open; end of file or a read error closes it.
void Program::readAvailable(int timeout_ms) {
  if (out_ < 0) return;
  pollfd p{out_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  char buf[65536];
  const ssize_t n = ::read(out_, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    ::close(out_);
    out_ = -1;
    return;
  }
  buffer_.append(buf, size_t(n));
  all_.append(buf, size_t(n));
}

std::optional<std::string> Program::waitFor(const std::function<bool(const std::string&)>& wanted, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    size_t nl;
    // Buffered lines are tried before the deadline and out_ are looked at, so lines already read
    // are still found after the child has closed its output. A last line without a line feed is
    // never offered.
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      const std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (wanted(line)) return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || out_ < 0) return std::nullopt;
    readAvailable(int(std::min<long long>(left, 100)));
  }
}

json Program::waitEvent(const std::string& event, double timeout_s) {
  json found;
  waitFor(
      [&](const std::string& line) {
        // With exceptions off, malformed text parses to a discarded value; it still goes into
        // seen, as does the matching event.
        const json j = json::parse(line, nullptr, false);
        seen.push_back(j);
        if (j.is_discarded() || !j.is_object() || j.value("event", "") != event) return false;
        found = j;
        return true;
      },
      timeout_s);
  return found;
}

std::optional<std::string> Program::waitLine(const std::string& prefix, double timeout_s) {
  // Searching backwards from position 0 can match only at the start. With prefix "port ", the line
  // "port 4100" yields "4100".
  auto line = waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout_s);
  if (!line) return std::nullopt;
  return line->substr(prefix.size());
}

void Program::send(const std::string& line) {
  const std::string bytes = line + "\n";
  size_t done = 0;
  // A pipe may take only part of the bytes, so done tracks the progress. Without an input pipe in_
  // is -1 and nothing is sent.
  while (in_ >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

const std::string& Program::output() {
  while (out_ >= 0) {
    const size_t before = all_.size();
    readAvailable(0);
    if (all_.size() == before) break;
  }
  return all_;
}

std::string Program::errorOutput() const {
  if (errPath_.empty()) return {};
  return readFile(errPath_);
}

// Exit code 3 gives 3, and death by SIGKILL (9) gives 137. Clearing pid_ keeps a reaped pid, which
// the system may reuse, from being signalled or waited for again.
void Program::reap(int status) {
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
}

bool Program::running() {
  if (pid_ <= 0) return false;
  int status;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reap(status);
    return false;
  }
  return true;
}

int Program::wait(double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    // Checked before the deadline, so a time-out of 0 still collects a child that has already
    // ended.
    if (!running()) return status_;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Program::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (wait(3) < 0) {
      ::kill(pid_, SIGKILL);
      int status;
      // SIGKILL cannot be caught or ignored, so this wait may block; it is repeated only when a
      // signal interrupts it.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
      reap(status);
    }
  }
  for (int* fd : {&in_, &out_})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  return status_;
}

int Program::finish(double timeout_s) {
  // One deadline covers both phases: with 5 s allowed and output closed after 3 s, about 2 s
  // remain for the exit. Reading comes first because a child blocked on a full pipe could not end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  auto left_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  while (out_ >= 0 && left_ms() > 0) readAvailable(int(std::min<long long>(left_ms(), 100)));
  if (pid_ > 0 && wait(std::max(0.0, double(left_ms()) / 1000)) < 0) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reap(status);
  }
  output();  // what was written before the end
  for (int* fd : {&in_, &out_})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  return status_;
}

}  // namespace tovrin::test
