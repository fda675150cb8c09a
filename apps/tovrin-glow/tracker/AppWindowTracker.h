#pragma once
// Follows one other running program, named by its bundle identifier, and finds its front
// window thirty times a second, with the frames of the windows in front of it and the screen
// that holds it.
//
// The front window is the front-most on-screen window of the program's process that lies in a
// tracked layer and is more than 100 px tall. Windows of this process (our own glow, our
// companion) never match and never cover. The tracked layers are the normal layer alone, or
// every layer from normal up to the modal-panel layer when modal panels are followed (so a
// program's modal "Keyboard Shortcuts" dialog can be the front window).
//
// Coordinates are global top-left root pixels, y down (the window system's own).
//
// Main thread only. Polling runs on the given clock: start() reads at once, then every 1/30 s;
// each reading hands its result (or none) to onWindow() and, when a window was found, moves
// `screen` to the first screen holding the window's centre, announcing it only when it changes.
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "desktop/windowSystem.h"
#include "desktop/workspace.h"
#include "ui/Clock.h"

namespace tovrin::glow {

class AppWindowTracker : public QObject {
  Q_OBJECT

 public:
  struct Window {
    std::int64_t number = 0;          // the client window's id
    std::int64_t layer = 0;
    QRectF frame;                     // root coordinates, decorations included
    std::vector<QRectF> coveredBy;    // frames in front that intersect `frame`, front-most first
    // The window manager's frame holding the window, for stacking something directly above
    // it; 0 when unknown. Not part of equality.
    std::uint32_t frameWindow = 0;

    // Equal when number, layer, frame and every coveredBy frame (in order) are exactly equal.
    bool operator==(const Window& o) const;
  };
  using WindowCallback = std::function<void(const std::optional<Window>&)>;

  // Where the tracker reads windows, programs and time. Tests pass fakes.
  struct Services {
    desktop::WindowSystem& windows;
    desktop::Workspace& workspace;
    ui::Clock& clock;
  };

  static constexpr double kPollInterval_s = 1.0 / 30.0;
  static constexpr double kMinHeight = 100;  // a front window is strictly taller

  // On this process's window system, workspace and clock. Does not start polling.
  AppWindowTracker(std::string bundleIdentifier, bool followsModalPanels);
  AppWindowTracker(std::string bundleIdentifier, bool followsModalPanels, Services services);
  ~AppWindowTracker() override;

  const std::string& bundleIdentifier() const { return bundleIdentifier_; }
  const std::set<std::int64_t>& layers() const { return layers_; }

  // Starts polling: one reading at once, then one every 1/30 s. Does nothing while running.
  void start();
  // Stops polling; onWindow and screen keep their values. start() may follow.
  void stop();
  bool running() const;

  // One search of the on-screen windows; works whether or not the tracker runs.
  std::optional<Window> frontWindow() const;
  // The pid of the first running program (ascending pid) whose bundle identifier equals the
  // tracked one exactly; none for an empty identifier. While the tracker runs, the one its
  // latest reading found (each reading looks it up once and hands it on); otherwise looked up.
  std::optional<pid_t> processIdentifier() const;
  // Whether the front-most searched window under `point` belongs to the tracked program
  // (found as processIdentifier() says; the second form takes that pid from a caller that
  // already has it).
  bool ownsWindow(QPointF point) const;
  bool ownsWindow(QPointF point, std::optional<pid_t> tracked) const;

  // The screen of the last window found; none until one is found.
  const std::optional<desktop::Screen>& screen() const { return screen_; }

  // Called with the result of every reading (none too). An empty callback stops deliveries.
  void setOnWindow(WindowCallback callback) { onWindow_ = std::move(callback); }
  const WindowCallback& onWindow() const { return onWindow_; }

 signals:
  // Emitted just before `screen` changes, and with the new value just after.
  void screenAboutToChange();
  void screenChanged(const tovrin::desktop::Screen& screen);

 private:
  void read();
  std::optional<pid_t> lookUpProcess() const;
  std::optional<Window> frontWindowOf(pid_t tracked, const std::vector<desktop::WindowInfo>& list) const;
  static std::optional<QRectF> frameOf(const desktop::WindowInfo& entry);

  std::string bundleIdentifier_;
  std::set<std::int64_t> layers_;
  desktop::WindowSystem& windows_;
  desktop::Workspace& workspace_;
  ui::Clock& clock_;
  std::optional<desktop::Screen> screen_;
  std::optional<pid_t> readPid_;  // what the latest reading found
  WindowCallback onWindow_;
  ui::ScopedTimer timer_;
};

}  // namespace tovrin::glow
