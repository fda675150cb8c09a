#pragma once
// The installer's own bundle, as far as the checks and the runner need it: its resource folder
// (which holds the release folder "TovrinRelease") and its version text.
#include <optional>
#include <string>

namespace tovrin::installer {

struct InstallerBundle {
  // `Contents/Resources` of the bundle; none when the bundle has no resource folder.
  std::optional<std::string> resourcesPath;
  // CFBundleShortVersionString, "" when absent.
  std::string version;

  // The bundle holding the running program (its executable sits in X.app/Contents/MacOS);
  // without one, no resource folder and an empty version.
  static InstallerBundle main();
  // The bundle folder at `bundlePath` (X.app), read from the disk.
  static InstallerBundle at(const std::string& bundlePath);

  // `resourcesPath`/TovrinRelease; none without a resource folder.
  std::optional<std::string> releaseFolder() const;
};

}  // namespace tovrin::installer
