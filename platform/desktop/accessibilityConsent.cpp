/*
 * Decides whether a program may act on other windows, from a JSON list of allowed paths and a live
 * X display. addConsent creates the folders, merges the new path into what readConsentStore finds
 * and replaces the file whole. AccessibilityTrust answers the repeated question: its public calls
 * take the mutex, and the Locked helpers behind them share a cached verdict and one kept
 * connection.
 */
#include "desktop/accessibilityConsent.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "files/files.h"
#include "json/json.h"

namespace tovrin::desktop {
namespace {

// The folder part of a path: "/a/b.json" gives "/a", and "/b.json" gives "/", the value at which
// makeFolders stops recursing.
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p with mode 0700 for the folders it creates.
bool makeFolders(const std::string& folder) {
  if (folder.empty() || folder == "/") return true;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!makeFolders(folderOf(folder))) return false;
  // EEXIST counts as success because another process may create the folder between the stat above
  // and this call.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Widened to 64 bits before multiplying, so 1.5 s becomes 1500000000 without overflowing where
// time_t is narrower.
std::int64_t nanos(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

std::string consentStorePath() {
  return files::homeDir() + "/.config/tovrin/accessibility-consent.json";
}

std::string ownExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the returned length has to bound the string.
  return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> readConsentStore(const std::string& storePath) {
  std::vector<std::string> out;
  // The store is a short list of paths; anything large or odd is not ours.
  const std::optional<std::string> text = files::readSmallRegularFile(storePath, 1 << 20);
  if (!text) return out;
  try {
    json::Value v = json::parse(*text);
    if (!v.is_object()) return out;
    auto it = v.find("allowed");
    if (it == v.end() || !it->is_array()) return out;
    for (const auto& e : *it)
      if (e.is_string()) out.push_back(e.get<std::string>());
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

bool addConsent(const std::string& executablePath, const std::string& storePath) {
  if (executablePath.empty()) return false;
  if (!makeFolders(folderOf(storePath))) return false;
  std::vector<std::string> allowed = readConsentStore(storePath);
  // A path already listed is a success without a write, so the file and its times stay as they
  // were.
  if (std::find(allowed.begin(), allowed.end(), executablePath) != allowed.end()) return true;
  allowed.push_back(executablePath);
  json::Value list = json::Value::array();
  for (const auto& p : allowed) list.push_back(p);
  try {
    files::AtomicFile f(storePath, 0600);
    f.write(json::compact(json::Value{{"allowed", list}}));
    f.commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

AccessibilityTrust::AccessibilityTrust(std::string executablePath, std::string storePath)
    : executablePath_(std::move(executablePath)), storePath_(std::move(storePath)) {}

AccessibilityTrust::~AccessibilityTrust() {
  if (display_) xcb_disconnect(display_);
}

// The store is asked first; an unlisted program never causes a display connection to be opened.
bool AccessibilityTrust::trusted() {
  std::lock_guard lock(mutex_);
  return listedLocked() && displayLocked();
}

bool AccessibilityTrust::listed() {
  std::lock_guard lock(mutex_);
  return listedLocked();
}

// The caller must hold mutex_, since the stamp and the verdict are read and written here together.
bool AccessibilityTrust::listedLocked() {
  if (executablePath_.empty()) return false;
  struct stat st;
  if (::stat(storePath_.c_str(), &st) != 0) {
    // Dropping the stamp makes the next store that appears be read, even if its identity and times
    // match the old one.
    haveStamp_ = false;
    listed_ = false;
    return false;
  }
  // Read again when the file changed. File times come from a coarse clock, so a file changed
  // within the last two seconds is always read again: two writes in one tick share a time.
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // With a change at 10.0 s, a call at 11.5 s reads the file again, while one at 12.5 s may use
  // the cached verdict.
  bool recent = nanos(now) - nanos(st.st_mtim) < 2'000'000'000LL;
  bool same = haveStamp_ && dev_ == st.st_dev && ino_ == st.st_ino && mtimeNs_ == nanos(st.st_mtim) &&
              ctimeNs_ == nanos(st.st_ctim) && size_ == st.st_size;
  if (same && !recent) return listed_;
  std::vector<std::string> allowed = readConsentStore(storePath_);
  listed_ = std::find(allowed.begin(), allowed.end(), executablePath_) != allowed.end();
  // The stamp comes from the stat made before the read. If the file is replaced in between, the
  // stamp is the older one and the next call sees a difference and reads again.
  haveStamp_ = true;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  mtimeNs_ = nanos(st.st_mtim);
  ctimeNs_ = nanos(st.st_ctim);
  size_ = st.st_size;
  return listed_;
}

// Also needs mutex_ held. Two attempts let a kept connection that has died be dropped in the first
// and replaced in the second.
bool AccessibilityTrust::displayLocked() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // A round trip answered within the last quarter second is proof enough.
  if (display_ && !xcb_connection_has_error(display_) && nanos(now) - displayCheckedNs_ < 250'000'000LL) return true;
  // One round trip on a kept connection tells whether the server is still there.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!display_) {
      display_ = xcb_connect(nullptr, nullptr);
      if (!display_) return false;
    }
    // xcb_connect reports failure through a connection in an error state, so this test is needed
    // even right after connecting.
    if (!xcb_connection_has_error(display_)) {
      // The focus itself is not used; this is a small request that forces the server to answer.
      xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(display_, xcb_get_input_focus(display_), nullptr);
      if (r) {
        free(r);
        displayCheckedNs_ = nanos(now);
        return true;
      }
    }
    xcb_disconnect(display_);
    display_ = nullptr;
  }
  return false;
}

}  // namespace tovrin::desktop
