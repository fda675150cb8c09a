#pragma once
// One hand-off of the Tovrin plugin archive to Claude Desktop: where the archive is, whether the
// user has asked to open Claude Desktop (`companion`, never reset), and whether its plugins page
// has been opened (`claudePluginsOpened`: true from the launch until the wait for its window
// ends, then that wait's result; the last wait to end wins). It owns the tracker of Claude
// Desktop's front window (normal windows only), which the finish screen starts and stops.
//
// Every field announces a change with aboutToChange() before it and its own signal after it.
// Main thread only.
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

#include "AppWindowTracker.h"
#include "ClaudePlugins.h"
#include "ui/Clock.h"

namespace tovrin::desktop {
class Workspace;
}

namespace tovrin::handoff {

class HandoffWorkspace;

class ClaudeHandoff : public QObject {
  Q_OBJECT

 public:
  // Where the model finds windows, programs, applications and time. Tests pass fakes.
  struct Services {
    glow::AppWindowTracker::Services tracker;
    HandoffWorkspace& workspace;
  };

  // On this process's desktop and the system clock.
  explicit ClaudeHandoff(std::optional<QUrl> claudeDesktopArchive);
  ClaudeHandoff(std::optional<QUrl> claudeDesktopArchive, Services services);
  ~ClaudeHandoff() override;

  const std::optional<QUrl>& claudeDesktopArchive() const { return archive_; }
  void setClaudeDesktopArchive(std::optional<QUrl> archive);
  // The archive as a local path, when it is a file URL.
  std::optional<QString> archivePath() const;
  bool companion() const { return companion_; }
  bool claudePluginsOpened() const { return pluginsOpened_; }
  glow::AppWindowTracker& claudeWindow() { return *claudeWindow_; }
  desktop::Workspace& workspace() { return services_.tracker.workspace; }
  ui::Clock& clock() { return services_.tracker.clock; }

  // Switches the hosts to the companion; when Claude Desktop is installed, opens it and waits
  // for its window to open the plugins page.
  void openClaudeDesktop();
  // Shows the archive in the file manager; nothing without an archive.
  void showClaudeDesktopArchiveInFinder();

  // Waits still running.
  std::size_t waitsRunning() const;

 signals:
  void aboutToChange();
  void claudeDesktopArchiveChanged();
  void companionChanged(bool companion);
  void claudePluginsOpenedChanged(bool opened);

 private:
  void setCompanion(bool on);
  void setPluginsOpened(bool on);

  Services services_;
  std::unique_ptr<HandoffWorkspace> ownedWorkspace_;
  std::unique_ptr<glow::AppWindowTracker> claudeWindow_;
  std::optional<QUrl> archive_;
  bool companion_ = false;
  bool pluginsOpened_ = false;
  std::vector<std::unique_ptr<ClaudePlugins::Wait>> waits_;
};

}  // namespace tovrin::handoff
