#include "InputPermission.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "AccessibilityProbe.h"
#include "files/files.h"

namespace tovrin::input {
namespace {

InputPermission* sharedPermission = nullptr;

}  // namespace

void makeSupportFolder(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    std::string part = folder.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

InputPermission::InputPermission(std::string supportDir, Trust trust, ui::Clock& clock)
    : supportDir_(std::move(supportDir)),
      statusPath_(supportDir_ + "/input-accessibility.json"),
      trust_(std::move(trust)),
      clock_(clock) {}

InputPermission* InputPermission::shared() { return sharedPermission; }
void InputPermission::setShared(InputPermission* permission) { sharedPermission = permission; }

void InputPermission::start() {
  makeSupportFolder(supportDir_);
  writeStatus();
  rewriteTimer_ = clock_.scheduleRepeating(kPollInterval_s, [this] { writeStatus(); });
}

void InputPermission::writeStatus() {
  try {
    files::atomicWrite(statusPath_, statusRecord(trust_.trusted(), static_cast<long>(::getpid())));
  } catch (const std::exception&) {
    // The folder is missing or the disk is full: the next tick tries again.
  }
}

void InputPermission::requestAccessibilityAccess() {
  writeStatus();
  trust_.prompt();
  accessibilityPollTimer_.cancel();
  if (trust_.trusted()) {
    writeStatus();
    return;
  }
  accessibilityPollTimer_ = clock_.scheduleRepeating(kPollInterval_s, [this] {
    if (!trust_.trusted()) return;
    clock_.schedule(0, [this] { writeStatus(); });
    accessibilityPollTimer_.cancel();
  });
}

}  // namespace tovrin::input
