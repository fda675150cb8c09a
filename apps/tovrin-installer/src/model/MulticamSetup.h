#pragma once
// The model of the multi-camera shortcut setup after an install. It asks the daemon which
// Premiere Pro installations still lack their multi-camera shortcuts (`pending`), opens one
// (launches that Premiere, follows its front window, modal panels included, and switches the
// installer into its companion layout), and watches it until its shortcuts are complete:
// a daemon poll, then a 1 s pause, again and again; while the installation is connected it asks
// the daemon (at most three times) to open Premiere's Keyboard Shortcuts dialog, each time
// checking up to ten times 0.3 s apart that a modal panel came up; after 90 s without the
// dialog it stops trying (`opened` false) while the polling goes on.
//
// Every field announces a change with its own signal after it. Main thread only; every timing
// on the given clock.
//
// Two deliberate differences from a plain reading of the protocol, both for safety:
// - Only an existing .app bundle whose identifier begins with "com.adobe.PremierePro" is
//   launched; an `appPath` the daemon names that is anything else is tracked but not opened
//   (the daemon's port is an unauthenticated local socket).
// - stop() ends the dialog request under way too: after stop() no further
//   premiere.openKeyboardShortcuts call is made and no old request writes `opened`.
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppWindowTracker.h"
#include "desktop/windowSystem.h"
#include "ui/Clock.h"
#include "ui/Task.h"

namespace tovrin::installer {

// One Premiere Pro installation as the daemon reports it; identified by appPath.
struct MulticamInstall {
  struct Missing {
    bool enable = false;
    std::vector<std::int64_t> cameras;
    bool operator==(const Missing&) const = default;
  };
  std::string name;
  std::string appPath;
  std::string channel;
  bool connected = false;
  std::optional<Missing> missing;
  std::optional<bool> modes;
  std::optional<std::int64_t> suggestedKey;
  std::optional<std::int64_t> enableKey;

  const std::string& id() const { return appPath; }
  // `missing` present, `enable` false and no cameras.
  bool ready() const;
  bool operator==(const MulticamInstall&) const = default;
  // Strict decoding: throws on a missing required member or a member of the wrong type.
  static MulticamInstall fromJson(const nlohmann::json& j);
};

using DaemonParams = std::map<std::string, std::string>;

// One call to the daemon: the reply's `result` (or `{}` when it has none); throws on any
// failure (transport, watchdog, daemon error).
class DaemonCalling {
 public:
  virtual ~DaemonCalling() = default;
  virtual ui::Task<nlohmann::json> call(const std::string& method, const DaemonParams& params) = 0;
};

// The real daemon, through DaemonClient("tovrin-installer") on the given clock (port 48271, or
// another port of 127.0.0.1 for tests when `port` is given).
std::shared_ptr<DaemonCalling> makeDaemonCalling(ui::Clock& clock,
                                                 std::optional<std::uint16_t> port = std::nullopt);

class MulticamSetup : public QObject {
  Q_OBJECT

 public:
  static constexpr double kPollPause_s = 1.0;
  static constexpr double kGiveUpAfter_s = 90.0;
  static constexpr double kDialogCheckInterval_s = 0.3;
  static constexpr int kDialogChecks = 10;
  static constexpr int kDialogCalls = 3;
  // Launched bundles must carry an identifier with this prefix.
  static constexpr const char* kPremiereIdentifierPrefix = "com.adobe.PremierePro";

  struct Services {
    std::shared_ptr<DaemonCalling> daemon;
    glow::AppWindowTracker::Services desktop;  // windows, programs (opening too) and the clock
  };

  // On the real daemon, this process's desktop and the system clock.
  explicit MulticamSetup(QObject* parent = nullptr);
  MulticamSetup(Services services, QObject* parent = nullptr);
  ~MulticamSetup() override;

  // "Set Up Multi-Cam", looked up in the string table.
  static QString title();

  const std::vector<MulticamInstall>& pending() const { return pending_; }
  const std::optional<MulticamInstall>& active() const { return active_; }
  // None while still trying; true once the dialog was seen; false when it could not be.
  const std::optional<bool>& opened() const { return opened_; }
  bool companion() const { return companion_; }
  const std::optional<desktop::Screen>& screen() const { return screen_; }
  // The tracker of the opened installation's windows (kept after stop()); null before open().
  glow::AppWindowTracker* premiereWindow() const { return premiereWindow_.get(); }
  bool isReady() const { return active_ && active_->ready(); }
  // Whether a watch is running.
  bool watching() const;

  // Replaces `pending` with the daemon's installations that are not ready; any failure makes
  // it empty. Never throws.
  ui::Task<void> refresh();
  // Starts setting up `install` (see the header comment).
  void open(const MulticamInstall& install);
  // Ends the watch and the window following; active, opened, companion and screen stay.
  void stop();
  // stop(), refresh(), then open the first pending installation: true; false when none is left.
  ui::Task<bool> next();

 signals:
  void pendingChanged();
  void activeChanged();
  void openedChanged();
  void companionChanged();
  void screenChanged();
  // open() made a new tracker (premiereWindow()).
  void premiereWindowChanged();

 private:
  ui::Task<std::optional<MulticamInstall>> status(const MulticamInstall& install);
  ui::Task<void> watchInstall(MulticamInstall install, ui::CancelToken token);
  ui::Task<void> requestDialog(MulticamInstall install, ui::CancelToken token);
  bool dialogShowing() const;
  void setPending(std::vector<MulticamInstall> v);
  void setActive(std::optional<MulticamInstall> v);
  void setOpened(std::optional<bool> v);
  void setScreen(std::optional<desktop::Screen> v);

  Services services_;
  std::vector<MulticamInstall> pending_;
  std::optional<MulticamInstall> active_;
  std::optional<bool> opened_;
  bool companion_ = false;
  std::optional<desktop::Screen> screen_;
  std::unique_ptr<glow::AppWindowTracker> premiereWindow_;
  QMetaObject::Connection screenWatch_;
  std::optional<ui::CancelToken> watch_;
};

}  // namespace tovrin::installer
