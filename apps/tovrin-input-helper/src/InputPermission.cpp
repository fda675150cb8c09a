#include "InputPermission.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "AccessibilityProbe.h"
#include "files/files.h"

namespace tovrin::input {
namespace {

InputPermission* sharedPermission = nullptr;

// Replaces `path` with `bytes` through a temporary file and a rename, so readers see the old
// record or the new one. Unlike files::atomicWrite it does not fsync: the record is rewritten
// while the helper runs, and disk flushes several times a second would cost more than the
// record is worth after a power loss. Returns the new file's identity, or none.
std::optional<FileStamp> replaceFile(const std::string& path, const std::string& bytes) {
  std::string temp = path + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    ::unlink(temp.c_str());   // left by this process id earlier (a crash): ours to remove
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) return std::nullopt;
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  struct stat st;
  if (written && ::fstat(fd, &st) != 0) written = false;
  if (::close(fd) != 0) written = false;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  // The rename changed the inode's change time: read the stamp from the file's new name.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp::of(st);
}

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
  std::string record = statusRecord(trust_.trusted(), static_cast<long>(::getpid()));
  // The file we wrote last, untouched since, with the same record: nothing to do. Anything
  // else (deleted, replaced, edited, another record) is written again.
  struct stat st;
  if (written_ && record == writtenRecord_ && ::lstat(statusPath_.c_str(), &st) == 0 && FileStamp::of(st) == *written_)
    return;
  // A missing folder or a full disk: nothing is written, and the next tick tries again.
  written_ = replaceFile(statusPath_, record);
  writtenRecord_ = record;
}

void InputPermission::requestAccessibilityAccess() {
  accessibilityPollTimer_.cancel();
  writeStatus();
  if (trust_.trusted()) return;   // nothing to ask
  trust_.prompt();
  accessibilityPollTimer_ = clock_.scheduleRepeating(kPollInterval_s, [this] {
    if (!trust_.trusted()) return;
    clock_.schedule(0, [this] { writeStatus(); });
    accessibilityPollTimer_.cancel();
  });
}

}  // namespace tovrin::input
