#pragma once
// The input helper's accessibility permission, worked from outside the helper: after every
// install the helper in the support folder is made the one that runs, Allow asks it over its
// socket to show the permission prompt, and its status file says whether it holds the
// permission.
#include <QString>

#include <memory>
#include <string>

#include "ui/Clock.h"
#include "ui/Task.h"

namespace tovrin::desktop {
class Workspace;
}

namespace tovrin::installer {

class AccessibilityGranting {
 public:
  virtual ~AccessibilityGranting() = default;
  // Makes the helper at its place the one that runs; its trust as read right afterwards.
  // Throws when the helper cannot be opened.
  virtual ui::Task<bool> restartHelper() = 0;
  // Asks the running helper to show the permission prompt; silent, returns at once.
  virtual void requestAccessibility() = 0;
  // Whether the helper reports itself trusted now. May throw; a failure counts as false.
  virtual ui::Task<bool> isTrusted() = 0;
};

class AccessibilityPermission final : public AccessibilityGranting {
 public:
  static constexpr const char* kHelperBundleIdentifier = "com.tovrin.input";
  // {"op":"requestAccessibility"} and a line feed: 30 bytes.
  static const std::string& requestLine();
  static constexpr std::size_t kMaxSocketPathBytes = 104;  // the path and its final zero
  static constexpr int kTerminationChecks = 20;
  static constexpr double kTerminationCheckInterval_s = 0.1;

  struct Services {
    ui::Clock* clock = nullptr;              // system clock when null
    // Used off the main thread, one call at a time; a workspace of its own when null.
    desktop::Workspace* workspace = nullptr;
    // The helper's bundle identifier (tests give their copy one of its own).
    std::string helperIdentifier = kHelperBundleIdentifier;
  };

  // For the current user's home folder.
  AccessibilityPermission();
  explicit AccessibilityPermission(std::string homeDirectory);
  AccessibilityPermission(std::string homeDirectory, Services services);
  ~AccessibilityPermission() override;

  const std::string& homeDirectory() const { return home_; }
  const std::string& appURL() const { return appURL_; }
  const std::string& statusURL() const { return statusURL_; }
  const std::string& socketURL() const { return socketURL_; }

  // 1. reads the pid in the status file (the helper serving this home's support folder), then
  // deletes the file; 2. asks the running com.tovrin.input programs that must make way to
  // terminate and waits for them (at most 20 checks 0.1 s apart on the clock): the one at
  // appURL whose executable an install replaced on disk, and a copy from anywhere else that
  // serves this home (the status file held its pid, or it was started with this HOME); helpers
  // of other homes are left alone; 3. opens the helper at appURL without activating it (a copy
  // already running there is kept); 4. returns isTrusted() as read at once. The scan and the
  // launch run off the main thread.
  ui::Task<bool> restartHelper() override;
  void requestAccessibility() override;
  // True only when the status file says trusted, its writer is alive, and the workspace reports
  // that writer as a program of the bundle at appURL (a copy elsewhere that would not quit
  // cannot answer for it; one whose executable was replaced on disk still can).
  ui::Task<bool> isTrusted() override;
  bool isTrustedNow() const;

 private:
  std::string home_, appURL_, statusURL_, socketURL_;
  ui::Clock& clock_;
  desktop::Workspace* workspace_;
  std::string helperIdentifier_;
  std::shared_ptr<desktop::Workspace> ownWorkspace_;
};

}  // namespace tovrin::installer
