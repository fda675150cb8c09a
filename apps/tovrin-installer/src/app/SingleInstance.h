#pragma once
// One installer per user. The first installer of a home folder takes a lock file in the user's
// private runtime folder and listens on a socket beside it. A later launch finds the lock
// taken, asks the running installer through the socket to bring its window to the front, and
// ends once it has answered; the running one answers only peers of its own user.
//
// The lock is an flock(2) lock: the kernel drops it when its holder ends in any way, so a crash
// leaves nothing that blocks the next launch (the socket file it leaves is replaced by the next
// holder of the lock). An installer that is on its way out (its window fading after the last
// screen) answers that it is leaving; the later launch then waits for the lock and becomes the
// installer itself.
//
// The files: <runtime>/tovrin-installer-<h>.lock and .socket, where <h> is a hash of the home
// folder, so the installers of different home folders (a test's, the user's) never meet.
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace tovrin::installer {

// The user's private runtime folder: $XDG_RUNTIME_DIR when it is an absolute path of a folder
// this user owns and no one else may enter; else <TMPDIR or /tmp>/tovrin-<uid>, made with mode
// 0700 when missing and held to the same rules (a link, a folder of another user or one others
// may enter is refused). "" when neither can be used; `error` then says why.
std::string privateRuntimeDir(std::string* error = nullptr);

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Outcome {
    first,       // this is the installer of the home folder; serve() answers later launches
    handedOver,  // the running installer came to the front; this launch should end (status 0)
    noAnswer,    // another installer holds the lock but did not answer in time; error() says so
    failed,      // the lock or the socket could not be set up; error() says why
  };

  // The lock and the socket of the installer of `home` in `runtimeDir`. Nothing is touched yet.
  SingleInstance(std::string runtimeDir, const std::string& home);
  // Gives the lock up and removes the socket file when this was the first installer.
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the installer of the home folder, or hands over to the running one. The running
  // one gets up to `timeout_s` to answer (it may still be starting); when it is leaving, the
  // lock is waited for as long. Needs no Qt application; blocks for at most about `timeout_s`.
  Outcome start(double timeout_s = 10);

  // After start() gave `first`, with Qt's event loop running: answers every later launch with
  // `bringToFront`, which returns false when this installer is on its way out. Main thread.
  void serve(std::function<bool()> bringToFront);

  const std::string& error() const { return error_; }
  const std::string& lockPath() const { return lockPath_; }
  const std::string& socketPath() const { return socketPath_; }

 private:
  enum class Lock { taken, held, error };
  enum class Answer { front, leaving, none };

  Lock tryLock();
  bool listenOnSocket();
  Answer askRunning(double timeout_s);
  void acceptPending();
  void stopServing();

  std::string runtimeDir_;
  std::string lockPath_;
  std::string socketPath_;
  std::string error_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  bool first_ = false;
  std::function<bool()> bringToFront_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// The start-up's use, for the user's home folder: the instance to keep while the program runs,
// and serve() once the window exists. Null when the check could not be set up (a warning went to
// standard error; the program runs on unchecked). `endWith` is set when this launch ends now:
// 0 when the running installer came to the front, 1 (with a message) when it did not answer.
std::unique_ptr<SingleInstance> claimInstallerInstance(std::optional<int>& endWith);

}  // namespace tovrin::installer
