#pragma once
// What the hand-off asks of the desktop: where an application is installed, starting it,
// handing it URLs and showing a file in the file manager. The real one works on the system's
// workspace; tests pass a fake through the owners' constructors.
//
// URLs reach an application as arguments of a new copy of its program (spawned with an
// argument array, never through a shell); an application that already runs gets them from that
// copy, as the chat app does with its single-instance hand-over.
#include <optional>
#include <string>
#include <vector>

#include "desktop/bundle.h"

namespace tovrin::desktop {
class Workspace;
}

namespace tovrin::handoff {

class HandoffWorkspace {
 public:
  virtual ~HandoffWorkspace() = default;
  // The first installed application with this bundle identifier.
  virtual std::optional<desktop::Bundle> findApplication(const std::string& identifier) = 0;
  // Opens the application (a running copy is activated instead). False when it cannot start.
  virtual bool launch(const desktop::Bundle& app) = 0;
  // Starts a copy of the application's program with `urls` as its arguments. False when it
  // cannot be started (no program, not executable, spawn failed).
  virtual bool openURLs(const desktop::Bundle& app, const std::vector<std::string>& urls) = 0;
  // Shows the file manager with `path` selected (or, without one, its folder). False when the
  // file does not exist or nothing could show it.
  virtual bool reveal(const std::string& path) = 0;
};

// On the system: applications in `folders` (default /Applications, then $HOME/Applications),
// programs through `workspace`, reveal through the file manager's D-Bus ShowItems, else its
// folder with xdg-open.
class SystemHandoffWorkspace final : public HandoffWorkspace {
 public:
  explicit SystemHandoffWorkspace(desktop::Workspace& workspace);
  SystemHandoffWorkspace(desktop::Workspace& workspace, std::vector<std::string> folders);
  std::optional<desktop::Bundle> findApplication(const std::string& identifier) override;
  bool launch(const desktop::Bundle& app) override;
  bool openURLs(const desktop::Bundle& app, const std::vector<std::string>& urls) override;
  bool reveal(const std::string& path) override;

 private:
  desktop::Workspace& workspace_;
  std::optional<std::vector<std::string>> folders_;
};

// Starts `executable` with `arguments` (argv[0] is the executable) in a new session, standard
// streams on /dev/null, and reaps it in the background. False when it could not be started.
bool spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                   std::string* error = nullptr);

}  // namespace tovrin::handoff
