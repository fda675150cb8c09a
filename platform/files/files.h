#pragma once
// File-system helpers shared by the tools: atomic output files, path resolution, the home and
// support folders, the executable's folder and the OS version string.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tovrin::files {

// An output file written beside its destination under a temporary name (created with
// O_CREAT|O_EXCL|O_NOFOLLOW) and renamed into place by commit(). Until then a reader sees the
// old file or nothing; if the object goes away uncommitted the temporary file is removed.
// Never creates the destination's folder. Throws std::system_error with a description.
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& destination, unsigned mode = 0644);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  int fd() const { return fd_; }
  const std::string& tempPath() const { return temp_; }
  const std::string& destination() const { return destination_; }
  void write(std::string_view bytes);           // whole write or throw
  void pwrite(std::string_view bytes, long long offset);
  // fsync, close, then rename over the destination. A destination that is a folder is refused
  // (rename would fail or, for an empty folder, replace it).
  void commit();
  void abandon();  // remove the temporary file now

 private:
  std::string destination_;
  std::string temp_;
  int fd_ = -1;
  bool done_ = false;
};

// Temporary files of this process that must not outlive it. A registered file is removed when
// the process is ended by SIGTERM, SIGINT or SIGHUP (the first registration installs handlers
// for those of the three that are not ignored; the handler unlinks and then lets the signal end
// the process as it would have), and by removeTempFiles(). AtomicFile and the media writers
// register their temporary files themselves. Up to 64 files at a time; paths longer than
// PATH_MAX are not registered.
void registerTempFile(const std::string& path);
void unregisterTempFile(const std::string& path);
// Unlinks every registered temporary file. Async-signal-safe: error routines that end the
// process with _exit call it first.
void removeTempFiles() noexcept;

// Writes `bytes` to `path` atomically (see AtomicFile).
void atomicWrite(const std::string& path, std::string_view bytes);

// realpath(3) of `path`; `path` unchanged when it cannot be resolved (for instance missing).
std::string resolveSymlinks(const std::string& path);
// An absolute form of `path` taken from the working directory, without resolving links.
std::string absolutePath(const std::string& path);
// An absolute form of `path` (relative paths from the working directory) with "." and ".."
// removed and repeated or trailing slashes dropped; symbolic links are not resolved.
std::string standardizePath(const std::string& path);

bool exists(const std::string& path);          // a file or folder (stat follows links)
bool isRegularFile(const std::string& path);   // after following links
bool isDirectory(const std::string& path);
// True when both paths name the same existing file (same device and inode).
bool sameFile(const std::string& a, const std::string& b);
// Removes a file or a link at `path`; never a folder. Returns false when nothing was removed.
bool removeFileOrLink(const std::string& path);

// The whole file at `path` (links followed). None when it cannot be opened or read, or is a
// folder; then errno says why and `error`, when given, is "cannot open file: <reason>" or
// "cannot read file: <reason>".
std::optional<std::string> readFile(const std::string& path, std::string* error = nullptr);
// The whole of a regular file (links followed) of at most `limit` bytes; none for anything else:
// missing, unreadable, not a regular file, larger than `limit` (also when it grows past it while
// being read; then errno is EFBIG). Opened without waiting, so a FIFO in its place cannot hang
// the caller.
std::optional<std::string> readSmallRegularFile(const std::string& path, long long limit);

// $HOME, else the password database's home folder.
std::string homeDir();
// "<home>/Library/Application Support/Tovrin" (the outside side uses the same path), for the
// user's home folder or for the one given (trailing slashes of `home` left out).
std::string supportDir();
std::string supportDir(const std::string& home);
// The folder holding the running executable (from /proc/self/exe).
std::string executableDir();
// Kernel release cut to "a.b.c" ("6.1.0-27-amd64" gives "6.1.0"; a missing part is 0).
std::string osVersionString();
std::string osVersionFromRelease(const std::string& release);

}  // namespace tovrin::files
