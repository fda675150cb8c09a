#pragma once
// Whether the helper may post keys, published for other programs: the status file
// `input-accessibility.json` in the support folder ({"trusted":..., "pid":...}), rewritten
// whole every 0.3 s. A permission request shows the prompt and, while the helper is not yet
// trusted, polls every 0.3 s until it is, then writes the status at once.
//
// Main thread only. Time comes from the injected clock.
#include <functional>
#include <string>

#include "ui/Clock.h"

namespace tovrin::input {

class InputPermission {
 public:
  struct Trust {
    std::function<bool()> trusted;   // never prompts
    std::function<void()> prompt;    // shows the prompt; does not wait for the user
  };

  static constexpr double kPollInterval_s = 0.3;

  InputPermission(std::string supportDir, Trust trust, ui::Clock& clock);

  // The process-wide instance (set by main; the socket server reaches it through main).
  static InputPermission* shared();
  static void setShared(InputPermission* permission);

  // Creates the support folder, writes the status once and rewrites it every 0.3 s.
  void start();
  // Replaces the status file with the current record; failures are ignored.
  void writeStatus();
  // Writes the status, prompts and, unless trusted now, (re)starts the permission poll.
  void requestAccessibilityAccess();

  bool polling() const { return accessibilityPollTimer_.active(); }
  const std::string& statusPath() const { return statusPath_; }

 private:
  std::string supportDir_;
  std::string statusPath_;
  Trust trust_;
  ui::Clock& clock_;
  ui::ScopedTimer rewriteTimer_;
  ui::ScopedTimer accessibilityPollTimer_;
};

// Creates `folder` and its missing parents (new folders 0700). Errors are ignored.
void makeSupportFolder(const std::string& folder);

}  // namespace tovrin::input
