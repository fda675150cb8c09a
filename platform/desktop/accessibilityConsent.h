#pragma once
// The accessibility consent store. X11 lets any client of the display send keys to any window,
// so there is no per-program permission to ask the system for; this store stands in for it.
// A program is trusted when the display is reachable and the real path of its executable is
// listed in $HOME/.config/tovrin/accessibility-consent.json:
//
//   {"allowed":["/real/path/of/executable", ...]}
//
// The file is written atomically with mode 0600 (its folders 0700). Checking trust never
// prompts, needs no Qt and is cheap: the file is read again only when it changed, and the
// display connection is kept open, proved alive by a round trip at most every 0.25 s and
// reopened only once it broke.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/display.h"

struct xcb_connection_t;

namespace tovrin::desktop {

// "$HOME/.config/tovrin/accessibility-consent.json".
std::string consentStorePath();
// The real path of the running executable (/proc/self/exe), or "" when it cannot be read.
std::string ownExecutablePath();

// The allowed paths in a store file; empty when the file is missing or malformed.
std::vector<std::string> readConsentStore(const std::string& storePath);
// Adds `executablePath` to the store (creating it and its folders); keeps the entries already
// there. Returns false when the store could not be written. Safe to call from any thread, but
// two processes adding at the same moment may lose one entry (the last rename wins).
bool addConsent(const std::string& executablePath, const std::string& storePath = consentStorePath());

// Trust of one program, checked as often as callers like. Thread-safe.
class AccessibilityTrust {
 public:
  explicit AccessibilityTrust(std::string executablePath = ownExecutablePath(),
                              std::string storePath = consentStorePath());
  ~AccessibilityTrust();
  AccessibilityTrust(const AccessibilityTrust&) = delete;
  AccessibilityTrust& operator=(const AccessibilityTrust&) = delete;

  bool trusted();
  // Only the store half: whether the executable is listed (no display needed).
  bool listed();
  const std::string& executablePath() const { return executablePath_; }
  const std::string& storePath() const { return storePath_; }

 private:
  bool listedLocked();
  bool displayLocked();

  std::mutex mutex_;
  std::string executablePath_;
  std::string storePath_;
  // What the store said when it was last read, keyed by its identity and change time.
  bool haveStamp_ = false;
  std::uint64_t dev_ = 0, ino_ = 0;
  std::int64_t mtimeNs_ = 0, ctimeNs_ = 0, size_ = 0;
  bool listed_ = false;
  xcb_connection_t* display_ = nullptr;
  std::int64_t displayCheckedNs_ = 0;   // monotonic time of the last answered round trip
};

}  // namespace tovrin::desktop
