#pragma once
// Runs the stand-in editor (tests/standins/editor) on a test's display and talks to it: waits
// for its "ready <window>" line, sends it requests on stdin, ends it by pid. Header only.
//
// Tests that look programs up by bundle identifier run a private copy of the bundle with an
// identifier of their own (copyEditorBundle), so parallel tests never see each other's editor.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tovrin::test {

inline std::string editorBundlePath() {
  return std::string(TOVRIN_BINARY_DIR) + "/standins/Adobe Premiere Pro 2025.app";
}
inline const char* kEditorExecutableName = "Adobe Premiere Pro 2025";

// Copies the editor's bundle to `folder`/`name`.app with `identifier` in its Info.plist (the
// executable is copied, not linked, so /proc names the copy). Returns the new bundle's path.
inline std::string copyEditorBundle(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& identifier) {
  namespace fs = std::filesystem;
  fs::path bundle = folder / (name + ".app");
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources");
  fs::copy_file(fs::path(editorBundlePath()) / "Contents" / "MacOS" / kEditorExecutableName,
                bundle / "Contents" / "MacOS" / kEditorExecutableName,
                fs::copy_options::overwrite_existing);
  std::ifstream in(fs::path(editorBundlePath()) / "Contents" / "Info.plist");
  std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string original = "com.adobe.PremierePro.25";
  if (auto at = plist.find(original); at != std::string::npos)
    plist.replace(at, original.size(), identifier);
  std::ofstream(bundle / "Contents" / "Info.plist") << plist;
  return bundle.string();
}

class EditorProcess {
 public:
  EditorProcess() = default;
  EditorProcess(const EditorProcess&) = delete;
  EditorProcess& operator=(const EditorProcess&) = delete;
  ~EditorProcess() { stop(); }

  // Starts `executable` with `args` on `display`. Returns false when it could not be started.
  bool start(const std::string& display, const std::string& executable,
             const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) { close(in[0]); close(in[1]); return false; }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
        env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{executable};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, executable.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) { pid_ = -1; return false; }
    return true;
  }

  // Waits for a stdout line starting with `prefix` ("ready ", "dialog "); returns the rest.
  std::string waitLine(const std::string& prefix, double timeout_s = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || stdout_ < 0) return {};
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, int(std::min<long long>(left, 200))) <= 0) continue;
      char buf[1024];
      ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) { close(stdout_); stdout_ = -1; return {}; }
      buffer_.append(buf, size_t(n));
    }
  }
  // The main window's id once it is mapped; 0 when it did not come up.
  unsigned long waitReady(double timeout_s = 20) {
    std::string s = waitLine("ready ", timeout_s);
    return s.empty() ? 0 : std::stoul(s);
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    if (stdin_ >= 0) { ssize_t n = write(stdin_, l.data(), l.size()); (void)n; }
  }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Ends the program (SIGTERM, then SIGKILL after 2 s) and reaps it.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) { pid_ = -1; break; }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (pid_ > 0) { kill(pid_, SIGKILL); waitpid(pid_, nullptr, 0); pid_ = -1; }
    }
    if (stdin_ >= 0) { close(stdin_); stdin_ = -1; }
    if (stdout_ >= 0) { close(stdout_); stdout_ = -1; }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string buffer_;
};

}  // namespace tovrin::test
