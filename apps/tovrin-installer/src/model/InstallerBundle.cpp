#include "InstallerBundle.h"

#include "desktop/bundle.h"
#include "files/files.h"

namespace tovrin::installer {

InstallerBundle InstallerBundle::at(const std::string& bundlePath) {
  InstallerBundle b;
  if (auto read = desktop::readBundle(bundlePath)) {
    b.version = read->shortVersion;
    if (files::isDirectory(read->resourcesPath())) b.resourcesPath = read->resourcesPath();
  } else if (files::isDirectory(bundlePath + "/Contents/Resources")) {
    // A bundle whose Info.plist is unreadable still has its resources.
    b.resourcesPath = bundlePath + "/Contents/Resources";
  }
  return b;
}

InstallerBundle InstallerBundle::main() {
  // The executable sits in X.app/Contents/MacOS when the program runs from its bundle.
  const std::string exeDir = files::executableDir();
  const std::string suffix = "/Contents/MacOS";
  if (exeDir.size() > suffix.size() &&
      exeDir.compare(exeDir.size() - suffix.size(), suffix.size(), suffix) == 0) {
    std::string bundle = exeDir.substr(0, exeDir.size() - suffix.size());
    if (bundle.size() > 4 && bundle.compare(bundle.size() - 4, 4, ".app") == 0) return at(bundle);
  }
  return {};
}

std::optional<std::string> InstallerBundle::releaseFolder() const {
  if (!resourcesPath) return std::nullopt;
  return *resourcesPath + "/TovrinRelease";
}

}  // namespace tovrin::installer
