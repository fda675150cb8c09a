/*
 * Lets one installer per home folder run, using a lock file for ownership and a Unix socket beside
 * it for talking to the holder. start() alternates between trying the lock and asking its holder
 * until one gives a result or the time is up. The holder's serve() watches the socket through Qt,
 * and each accepted connection becomes a Peer that reads one line, answers it and deletes itself.
 * The socket path is only bound or removed while the lock is held. start() blocks without an event
 * loop, while serve() needs one and does nothing unless start() gave `first`.
 */
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QtAlgorithms>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "files/files.h"

namespace tovrin::installer {
namespace {

constexpr const char* kRequest = "activate\n";
constexpr const char* kFront = "front\n";
constexpr const char* kLeaving = "leaving\n";
// Bounds one read and also the text gathered while no newline has come, for requests and replies
// alike.
constexpr std::size_t kMaxRequest = 64;
// Counts from the accept and is not renewed by arriving bytes, so a silent or slow peer cannot
// stay longer.
constexpr int kPeerDeadline_ms = 5000;
constexpr auto kRetry = std::chrono::milliseconds(50);

std::string errnoText(int error) { return std::strerror(error); }

// A folder only this user may enter: owned by it, not a link, no rights for group or others.
bool privateFolder(const std::string& path, std::string* why) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a proper folder fails the folder test below.
  if (::lstat(path.c_str(), &st) != 0) {
    *why = path + ": " + errnoText(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = path + " is not a folder";
    return false;
  }
  if (st.st_uid != ::getuid()) {
    *why = path + " belongs to another user";
    return false;
  }
  // Any group or other bit refuses the folder: 0700 & 077 is 0, while 0750 & 077 leaves 050.
  if ((st.st_mode & 077) != 0) {
    *why = path + " may be entered by other users";
    return false;
  }
  return true;
}

// FNV-1a, 64 bits, as 16 hex digits.
std::string hashText(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  // Unsigned, so that a byte above 0x7f is not sign-extended into the upper bits of the hash.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// False when the path and its closing NUL do not fit sun_path: with Linux's 108 bytes, 107
// characters are the longest path.
bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Writes all of `text` within the deadline; false when the peer went or did not take it.
bool sendAll(int fd, const std::string& text, std::chrono::steady_clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE would by default
    // end the program.
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The poll's result is not needed: the loop sends again, and if the socket is still full the
      // deadline is checked anew.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, int(left.count()));
      continue;
    }
    return false;
  }
  return true;
}

// A later launch talking to the running installer: one request line in, one answer line out.
class Peer : public QObject {
 public:
  Peer(int fd, std::function<bool()> bringToFront, QObject* parent)
      : QObject(parent), fd_(fd), bringToFront_(std::move(bringToFront)), notifier_(fd, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
    QTimer::singleShot(kPeerDeadline_ms, this, [this] { finish(); });
  }
  ~Peer() override { ::close(fd_); }

 private:
  void readSome() {
    char buffer[kMaxRequest];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // Zero means that the peer closed its side before a whole line came.
    if (n <= 0) return finish();
    request_.append(buffer, std::size_t(n));
    // A stream may split the line: "acti" is kept, and a following "vate\n" completes the request.
    if (request_.find('\n') == std::string::npos) {
      if (request_.size() >= kMaxRequest) finish();
      return;
    }
    // The whole text must match, so an unknown line, or more bytes after the newline, ends the
    // connection without an answer.
    if (request_ == kRequest) {
      // Without a callback the answer is "leaving", the same as when the callback returns false.
      const bool front = bringToFront_ && bringToFront_();
      sendAll(fd_, front ? kFront : kLeaving, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    }
    finish();
  }
  void finish() {
    // Deletion waits for the event loop; an enabled notifier could fire again before then, as a
    // closed peer stays readable.
    notifier_.setEnabled(false);
    deleteLater();
  }

  int fd_;
  std::function<bool()> bringToFront_;
  QSocketNotifier notifier_;
  std::string request_;
};

}  // namespace

std::string privateRuntimeDir(std::string* error) {
  std::string why;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/' && privateFolder(xdg, &why)) return xdg;
  std::string tmp = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') tmp = t;
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  const std::string fallback = tmp + "/tovrin-" + std::to_string(::getuid());
  // An existing folder is fine here, since an earlier launch may have made it; the check below
  // decides whether it can be used.
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "cannot make " + fallback + ": " + errnoText(errno);
    return {};
  }
  if (!privateFolder(fallback, &why)) {
    if (error) *error = why;
    return {};
  }
  return fallback;
}

SingleInstance::SingleInstance(std::string runtimeDir, const std::string& home) : runtimeDir_(std::move(runtimeDir)) {
  // The hash is taken after standardizePath, so spellings of the home folder that it makes equal
  // share one lock.
  const std::string base = runtimeDir_ + "/tovrin-installer-" + hashText(files::standardizePath(home));
  lockPath_ = base + ".lock";
  socketPath_ = base + ".socket";
}

SingleInstance::~SingleInstance() {
  notifier_.reset();
  if (listenFd_ >= 0) ::close(listenFd_);
  // Only the lock's holder owns the socket file; another launch never removes it.
  if (first_) ::unlink(socketPath_.c_str());
  // The lock goes after the socket file: freed earlier, the next holder could bind at this path
  // and lose its new socket to the unlink.
  if (lockFd_ >= 0) ::close(lockFd_);  // gives the lock up
}

SingleInstance::Lock SingleInstance::tryLock() {
  // The file stays open while the lock is taken elsewhere, so start()'s further tries only repeat
  // the flock.
  if (lockFd_ < 0) {
    // An flock belongs to the open file description: without O_CLOEXEC, a program started from
    // here could inherit it and keep the lock after this one ends.
    lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
      error_ = "cannot open " + lockPath_ + ": " + errnoText(errno);
      return Lock::error;
    }
    struct stat st {};
    if (::fstat(lockFd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
      error_ = lockPath_ + " is not a file of this user";
      ::close(lockFd_);
      lockFd_ = -1;
      return Lock::error;
    }
  }
  while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Lock::taken;
    error_ = "cannot lock " + lockPath_ + ": " + errnoText(errno);
    return Lock::error;
  }
  return Lock::held;
}

bool SingleInstance::listenOnSocket() {
  sockaddr_un address;
  if (!fillAddress(socketPath_, address)) {
    error_ = socketPath_ + ": the path is too long for a socket";
    return false;
  }
  // Holding the lock, no one else serves here: a file left behind by a crash goes.
  ::unlink(socketPath_.c_str());
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) {
    error_ = std::string("cannot make a socket: ") + errnoText(errno);
    return false;
  }
  // bind makes the socket file with the rights the umask leaves, so 077 keeps group and others out
  // from the start. The umask is process-wide and is put back at once.
  const mode_t old = ::umask(077);
  const int bound = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Kept because the umask call comes between bind and the message.
  const int bindError = errno;
  ::umask(old);
  if (bound != 0 || ::listen(listenFd_, 8) != 0) {
    error_ = "cannot listen on " + socketPath_ + ": " + errnoText(bound != 0 ? bindError : errno);
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  return true;
}

// One deadline covers both sending and reading. A missing socket, a refused connection, a timeout
// and an unknown reply all give `none`, which start() treats as a reason to try again.
SingleInstance::Answer SingleInstance::askRunning(double timeout_s) {
  sockaddr_un address;
  if (!fillAddress(socketPath_, address)) return Answer::none;
  // Without waiting: a running installer that has stopped taking connections, its queue full,
  // would hold a blocking connect for good. A full queue is no answer this time.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Answer::none;
  Answer answer = Answer::none;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      sendAll(fd, kRequest, deadline)) {
    std::string reply;
    while (reply.find('\n') == std::string::npos && reply.size() < kMaxRequest) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, int(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buffer[kMaxRequest];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      reply.append(buffer, std::size_t(n));
    }
    if (reply == kFront) answer = Answer::front;
    else if (reply == kLeaving) answer = Answer::leaving;
  }
  ::close(fd);
  return answer;
}

SingleInstance::Outcome SingleInstance::start(double timeout_s) {
  if (first_) return Outcome::first;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
  bool answered = false;  // the running one answered at least once (it was leaving)
  for (;;) {
    switch (tryLock()) {
      case Lock::error:
        return Outcome::failed;
      case Lock::held:
        // When listening fails the lock is given up too; held on, it would make later launches
        // wait for an installer that cannot answer.
        if (!listenOnSocket()) {
          ::close(lockFd_);
          lockFd_ = -1;
          return Outcome::failed;
        }
        first_ = true;
        return Outcome::first;
      case Lock::taken:
        break;
    }
    const double left_s = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    // Checked after tryLock, so even a timeout of 0 tries the lock once. This break leaves the
    // loop, not a switch.
    if (left_s <= 0) break;
    // The holder may still be starting (no socket yet) or be on its way out: ask again until it
    // answers, or until the lock comes free.
    switch (askRunning(std::min(left_s, 2.0))) {
      case Answer::front:
        return Outcome::handedOver;
      case Answer::leaving:
        answered = true;
        [[fallthrough]];
      case Answer::none:
        std::this_thread::sleep_for(kRetry);
        break;
    }
  }
  error_ = answered ? "the running installer is closing and did not end in time"
                    : "another installer is running but does not answer on " + socketPath_;
  return Outcome::noAnswer;
}

void SingleInstance::serve(std::function<bool()> bringToFront) {
  if (!first_ || listenFd_ < 0) return;
  bringToFront_ = std::move(bringToFront);
  notifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { acceptPending(); });
  // The event loop ends before the application goes: the notifiers go first. The lock stays
  // until this object goes, so a launch in the meantime waits and then takes over.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { stopServing(); });
}

void SingleInstance::stopServing() {
  // The listening notifier goes first so that no new peer joins. It has no parent, so children()
  // holds just the peers, and qDeleteAll does not delete it a second time.
  notifier_.reset();
  // A copy: each peer deleted leaves children(), which must not change under its own loop.
  const QObjectList peers = children();
  qDeleteAll(peers);
}

// Takes every waiting connection in one go; the listening socket is non-blocking, so accept4
// returns with an error once the queue is empty.
void SingleInstance::acceptPending() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more waiting (or an error the next connection retries)
    }
    // The kernel supplies these credentials, so the user id does not rest on anything the peer
    // sends.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
      ::close(fd);  // another user's program gets no answer
      continue;
    }
    // Owned by this object but normally gone earlier through its own finish(); stopServing()
    // deletes those still open.
    new Peer(fd, bringToFront_, this);
  }
}

std::unique_ptr<SingleInstance> claimInstallerInstance(std::optional<int>& endWith) {
  std::string why;
  const std::string runtime = privateRuntimeDir(&why);
  if (runtime.empty()) {
    std::fprintf(stderr, "tovrin-installer: cannot make sure that only one installer runs: %s\n", why.c_str());
    return nullptr;
  }
  auto instance = std::make_unique<SingleInstance>(runtime, files::homeDir());
  switch (instance->start()) {
    case SingleInstance::Outcome::first:
      return instance;
    case SingleInstance::Outcome::handedOver:
      endWith = 0;
      return nullptr;
    case SingleInstance::Outcome::noAnswer:
      std::fprintf(stderr, "tovrin-installer: %s\n", instance->error().c_str());
      endWith = 1;
      return nullptr;
    case SingleInstance::Outcome::failed:
      // `endWith` stays unset, which tells the caller to run on without an instance.
      break;
  }
  std::fprintf(stderr, "tovrin-installer: cannot make sure that only one installer runs: %s\n",
               instance->error().c_str());
  return nullptr;
}

}  // namespace tovrin::installer
