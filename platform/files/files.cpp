/*
 * Wraps POSIX file calls for output that appears whole or not at all, and for reading files and
 * resolving paths. An AtomicFile opens a hidden file beside its destination, enters it in a
 * process-wide table, takes the writes and is renamed into place by commit(); any failure goes
 * through abandon() or the destructor, which unlink it. The table is shared with a signal handler,
 * so its slots change hands through atomics alone. Writers throw std::system_error, while readers
 * return nullopt and leave the reason in errno.
 */
#include "files/files.h"

#include <filesystem>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <mutex>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace tovrin::files {
namespace {

// Takes the code as an argument because cleanup calls such as close() may change errno before the
// throw.
[[noreturn]] void throwErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// "out.json" gives ".", "/out.json" gives "/" and "a/b/out.json" gives "a/b".
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One generator per thread needs no lock. Uniqueness does not rest on it: O_EXCL in AtomicFile
// detects a name already taken.
std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<unsigned long long>(getpid())};
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
  return s;
}

// The registry is a fixed table so the signal handler can walk it without allocating or locking:
// a slot's path is written while the slot is claimed (state 2) and published by state 1.
constexpr int kTempSlots = 64;
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 registered, 2 being written
  char path[PATH_MAX];
};
TempSlot gTempSlots[kTempSlots];

extern "C" void removeTempFilesOnSignal(int sig) {
  const int saved = errno;
  removeTempFiles();
  errno = saved;
  // SA_RESETHAND restored the default action and SA_NODEFER left the signal unblocked: raising
  // it again ends the process as the signal would have.
  ::raise(sig);
}

void installSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction old {};
      // Only a signal still at its default action is taken over. One that is ignored, as SIGHUP is
      // under nohup, or already handled by the program keeps its setting.
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
      struct sigaction sa {};
      sa.sa_handler = removeTempFilesOnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND | SA_NODEFER;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

}  // namespace

void registerTempFile(const std::string& path) {
  // The size must leave room for the terminating null: PATH_MAX - 1 characters just fit.
  if (path.empty() || path.size() >= PATH_MAX) return;
  installSignalCleanup();
  for (auto& slot : gTempSlots) {
    int expected = 0;
    // Moving 0 to 2 in one atomic step gives the slot to a single thread; a slot in any other
    // state is passed over. When no slot is free the path simply goes unregistered.
    if (!slot.state.compare_exchange_strong(expected, 2, std::memory_order_acquire)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    // The release store pairs with the acquire load in removeTempFiles(), so whoever sees state 1
    // also sees the complete path.
    slot.state.store(1, std::memory_order_release);
    return;
  }
}

// Frees the first slot that holds the path, so a path registered twice needs two calls. An unknown
// path changes nothing.
void unregisterTempFile(const std::string& path) {
  for (auto& slot : gTempSlots) {
    if (slot.state.load(std::memory_order_acquire) == 1 && path == slot.path) {
      slot.state.store(0, std::memory_order_release);
      return;
    }
  }
}

// Slots stay registered and unlink errors are ignored, so a path already gone does no harm.
void removeTempFiles() noexcept {
  for (auto& slot : gTempSlots)
    if (slot.state.load(std::memory_order_acquire) == 1) ::unlink(slot.path);
}

AtomicFile::AtomicFile(const std::string& destination, unsigned mode) : destination_(destination) {
  if (destination.empty()) throwErrno(ENOENT, "empty output path");
  if (isDirectory(destination)) throwErrno(EISDIR, "\"" + destination + "\" is a folder");
  std::string folder = folderOf(destination);
  std::string base = baseOf(destination);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The temporary file shares the destination's folder because rename() cannot cross file
    // systems. "/a/out.json" becomes "/a/.out.json.tmp-" plus ten random characters.
    temp_ = folder + "/." + base + ".tmp-" + randomSuffix();
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      registerTempFile(temp_);
      return;
    }
    // Only a name collision is worth another try. For other errors errno is saved first, since
    // building the message may change it.
    if (errno != EEXIST) {
      int err = errno;
      temp_.clear();
      throwErrno(err, "cannot create a file in \"" + folder + "\"");
    }
  }
  throwErrno(EEXIST, "cannot create a temporary file in \"" + folder + "\"");
}

AtomicFile::~AtomicFile() {
  if (!done_) abandon();
}

void AtomicFile::write(std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // write() may accept only part of the data, so the loop goes on from where it stopped. After a
    // throw the partial file remains until abandon() or the destructor removes it.
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "write failed");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Leaves the descriptor's own position alone, so a later write() continues where the previous
// write() ended.
void AtomicFile::pwrite(std::string_view bytes, long long offset) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::pwrite(fd_, p, left, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "write failed");
    }
    p += n;
    offset += n;
    left -= static_cast<size_t>(n);
  }
}

void AtomicFile::commit() {
  if (done_) throwErrno(EINVAL, "output already finished");
  // The data must reach the disk before the rename, or a crash could leave the destination name on
  // incomplete contents. EINVAL means the file does not support syncing and is tolerated.
  if (::fsync(fd_) != 0 && errno != EINVAL) {
    int err = errno;
    abandon();
    throwErrno(err, "fsync failed");
  }
  if (::close(fd_) != 0) {
    int err = errno;
    // Linux releases the descriptor even when close() fails. Clearing fd_ keeps abandon() from
    // closing a number that another thread may have been given since.
    fd_ = -1;
    abandon();
    throwErrno(err, "close failed");
  }
  fd_ = -1;
  // Checked again because a folder may have appeared here since the constructor looked.
  if (isDirectory(destination_)) {
    abandon();
    throwErrno(EISDIR, "\"" + destination_ + "\" is a folder");
  }
  if (::rename(temp_.c_str(), destination_.c_str()) != 0) {
    int err = errno;
    abandon();
    throwErrno(err, "cannot write \"" + destination_ + "\"");
  }
  // The temporary name no longer exists after the rename. Freeing the slot makes room for others,
  // and done_ stops the destructor from calling abandon().
  unregisterTempFile(temp_);
  done_ = true;
}

// Also ends the object's use: done_ makes a later commit() throw EINVAL, and with fd_ at -1
// further writes fail.
void AtomicFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    unregisterTempFile(temp_);
  }
  done_ = true;
}

void atomicWrite(const std::string& path, std::string_view bytes) {
  AtomicFile f(path);
  f.write(bytes);
  f.commit();
}

std::string resolveSymlinks(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

// If the working directory cannot be read, the path comes back still relative. The "/" case avoids
// a result such as "//x".
std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buf(PATH_MAX);
  if (!::getcwd(buf.data(), buf.size())) return path;
  std::string cwd(buf.data());
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

std::string standardizePath(const std::string& path) {
  // Works on the text alone: "/a/link/../x" becomes "/a/x" even when link points somewhere else.
  // The normal form can keep one trailing slash, which is then dropped, except for "/" itself.
  std::string s = std::filesystem::path(absolutePath(path)).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False when either path is missing, even if the two strings are equal.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool removeFileOrLink(const std::string& path) {
  struct stat st;
  // lstat() looks at the link itself, so a link to a folder is removed and the folder stays.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

namespace {

// Reads `fd` to its end onto `out`: 0, or the errno of the failure (EFBIG once `out` would pass
// `limit` bytes).
int readToEnd(int fd, std::string& out, std::size_t limit) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // out never exceeds limit, so the subtraction cannot wrap. With limit 100000 and 65536 bytes
    // read, 34464 more are accepted and 34465 give EFBIG.
    if (static_cast<std::size_t>(n) > limit - out.size()) return EFBIG;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> readFile(const std::string& path, std::string* error) {
  // Sets errno last, because close() or building the message may have changed it.
  const auto fail = [error](const char* what, int e) -> std::optional<std::string> {
    if (error) *error = std::string(what) + std::strerror(e);
    errno = e;
    return std::nullopt;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open file: ", errno);
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return fail("cannot read file: ", EISDIR);
    }
    // The size is only a hint that saves reallocations; reading still goes on to the end of the
    // file.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  }
  const int e = readToEnd(fd, out, std::numeric_limits<std::size_t>::max());
  ::close(fd);
  if (e != 0) return fail("cannot read file: ", e);
  return out;
}

std::optional<std::string> readSmallRegularFile(const std::string& path, long long limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // The type is checked on the open descriptor, so the file examined is the one that is read. The
  // size check refuses early, and readToEnd() enforces the limit again for a file that grows or
  // reports too small a size.
  struct stat st {};
  int e = 0;
  std::string data;
  if (limit < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    e = EINVAL;
  else if (st.st_size > limit)
    e = EFBIG;
  else
    e = readToEnd(fd, data, static_cast<std::size_t>(limit));
  ::close(fd);
  if (e != 0) {
    errno = e;
    return std::nullopt;
  }
  return data;
}

std::string homeDir() {
  // An empty HOME counts as unset.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string supportDir() { return supportDir(homeDir()); }
std::string supportDir(const std::string& home) {
  std::string h = home;
  while (!h.empty() && h.back() == '/') h.pop_back();  // "/home/u/" and "/" as "/home/u" and ""
  return h + "/Library/Application Support/Tovrin";
}

std::string executableDir() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), PATH_MAX);
  if (n <= 0) return ".";
  // readlink() adds no terminating null, so the string is built from the returned length.
  return folderOf(std::string(buf.data(), static_cast<size_t>(n)));
}

// Reads up to three numbers and stops at the first character that does not fit: in
// "6.1.0-27-amd64" the third number ends at "-", and "5.15" leaves the last part 0.
std::string osVersionFromRelease(const std::string& release) {
  int parts[3] = {0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) break;
    long v = 0;
    while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
      // Capping at each digit keeps a very long run of digits from overflowing.
      v = std::min(v * 10 + (release[i] - '0'), 1000000L);
      ++i;
    }
    parts[k] = static_cast<int>(v);
    if (i < release.size() && release[i] == '.') ++i;
    else break;
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string osVersionString() {
  struct utsname u;
  if (::uname(&u) != 0) return "0.0.0";
  return osVersionFromRelease(u.release);
}

}  // namespace tovrin::files
