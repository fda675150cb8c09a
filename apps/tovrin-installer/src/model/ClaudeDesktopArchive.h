#pragma once
// Reads install-state.json in the support folder for the Claude Desktop plugin archive that the
// install script built: targets["claude-desktop"].archivePath, when something exists there.
#include <optional>
#include <string>

namespace tovrin::installer {

struct ClaudeDesktopArchive {
  // <home>/Library/Application Support/Tovrin/install-state.json
  static std::string stateFile(const std::string& homeDirectory);
  // The archive's path; none when the file is missing or unreadable, is not JSON, has no
  // `targets` object, any target is not an object or carries a non-string archivePath, there
  // is no "claude-desktop" target or archivePath, the path is not absolute, or nothing exists
  // there. Never fails; any thread.
  static std::optional<std::string> path(const std::string& homeDirectory);
};

}  // namespace tovrin::installer
