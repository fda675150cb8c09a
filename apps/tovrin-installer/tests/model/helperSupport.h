#pragma once
// Copies of the real input helper (Tovrin.app from the build) for tests, each with a bundle
// identifier of its own so parallel tests never stop each other's helpers; and a short
// temporary home (the helper's socket path must fit its 104 bytes).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "desktop/windowSystem.h"
#include "desktop/workspace.h"
#include "harness.h"

namespace tovrin::installer::test {

inline std::string helperBundleBuilt() {
  namespace fs = std::filesystem;
  // .../Tovrin.app/Contents/MacOS/tovrin-input-helper
  return fs::path(tovrin::test::toolPath("tovrin-input-helper")).parent_path().parent_path().parent_path().string();
}

inline std::string testHelperIdentifier() { return "com.tovrin.input.test" + std::to_string(::getpid()); }

// Copies Tovrin.app to `bundle` (the executable copied, not linked) with `identifier`.
inline void copyHelper(const std::filesystem::path& bundle, const std::string& identifier) {
  namespace fs = std::filesystem;
  const fs::path from = helperBundleBuilt();
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::copy_file(from / "Contents/MacOS/tovrin-input-helper", bundle / "Contents/MacOS/tovrin-input-helper",
                fs::copy_options::overwrite_existing);
  std::string plist = tovrin::test::readFile((from / "Contents/Info.plist").string());
  const std::string original = "<string>com.tovrin.input</string>";
  if (auto at = plist.find(original); at != std::string::npos)
    plist.replace(at, original.size(), "<string>" + identifier + "</string>");
  std::ofstream(bundle / "Contents/Info.plist") << plist;
}

class NoWindows final : public desktop::WindowSystem {
 public:
  std::vector<desktop::WindowInfo> windows() override { return {}; }
  std::vector<desktop::Screen> screens() override { return {}; }
  bool activateWindow(std::int64_t) override { return false; }
  std::optional<std::int64_t> activeWindow() override { return std::nullopt; }
};

// A short home folder, set as $HOME for this process (and so for the programs it starts), and
// every program running with `identifier` ended when it goes away.
class HelperHome {
 public:
  explicit HelperHome(std::string identifier = testHelperIdentifier()) : identifier_(std::move(identifier)) {
    char tmpl[] = "/tmp/tvh-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
    home_ = root_ + "/h";
    std::filesystem::create_directories(home_);
    if (const char* old = std::getenv("HOME")) oldHome_ = old;
    ::setenv("HOME", home_.c_str(), 1);
  }
  ~HelperHome() {
    for (pid_t pid : running()) ::kill(pid, SIGKILL);
    if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& home() const { return home_; }
  const std::string& root() const { return root_; }
  const std::string& identifier() const { return identifier_; }
  std::string appURL() const { return home_ + "/Library/Application Support/Tovrin/input/Tovrin.app"; }
  void installHelper() const { copyHelper(appURL(), identifier_); }
  // Programs of this user running with the test identifier.
  std::vector<pid_t> running() const {
    desktop::SystemWorkspace ws(windows_);
    std::vector<pid_t> pids;
    for (const auto& p : ws.runningPrograms())
      if (p.bundleIdentifier == identifier_) pids.push_back(p.pid);
    return pids;
  }
  std::vector<desktop::RunningProgram> programs() const {
    desktop::SystemWorkspace ws(windows_);
    std::vector<desktop::RunningProgram> out;
    for (const auto& p : ws.runningPrograms())
      if (p.bundleIdentifier == identifier_) out.push_back(p);
    return out;
  }

 private:
  std::string identifier_, root_, home_;
  std::optional<std::string> oldHome_;
  mutable NoWindows windows_;
};

}  // namespace tovrin::installer::test
