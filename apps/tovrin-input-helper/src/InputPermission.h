#pragma once
// Whether the helper may post keys, published for other programs: the status file
// `input-accessibility.json` in the support folder ({"trusted":..., "pid":...}), checked every
// 0.3 s and written whole (temporary file, rename) whenever it is not the file last written
// with the current record: a deleted, replaced or edited file, or a change of trust, is put
// right within one tick, while an unchanged file costs one lstat. A permission request from a
// helper not yet trusted shows the prompt and polls every 0.3 s until it is trusted, then writes
// the status at once; a trusted helper only writes the status.
//
// Main thread only. Time comes from the injected clock.
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "ui/Clock.h"

namespace tovrin::input {

// What identifies one version of a file: a new file or any write gives another stamp.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  static FileStamp of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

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
  // Trusted: writes the status, nothing more. Otherwise writes the status, prompts and (re)starts
  // the permission poll.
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
  std::optional<FileStamp> written_;   // the file as last written, when that succeeded
  std::string writtenRecord_;
};

// Creates `folder` and its missing parents (new folders 0700). Errors are ignored.
void makeSupportFolder(const std::string& folder);

}  // namespace tovrin::input
