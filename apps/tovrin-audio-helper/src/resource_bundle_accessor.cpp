#include "resource_bundle_accessor.h"

#include "files/files.h"

namespace tovrin::audio {

std::optional<std::string> findResourceBundle(const std::vector<std::string>& candidateFolders) {
  for (const auto& folder : candidateFolders) {
    if (folder.empty()) continue;
    const std::string bundle = folder + "/" + kResourceBundleName;
    if (files::isDirectory(bundle)) return bundle;
  }
  return std::nullopt;
}

const std::optional<std::string>& resourceBundle() {
  // A function-local static: initialised once, thread-safe.
  static const std::optional<std::string> bundle = [] {
    // executableDir() answers "." when /proc/self/exe cannot be read: that is the working
    // directory, not the executable's folder, so it is skipped rather than searched.
    std::string exeDir = files::executableDir();
    if (exeDir.empty() || exeDir[0] != '/') exeDir.clear();
    return findResourceBundle({exeDir, exeDir, exeDir});
  }();
  return bundle;
}

std::optional<std::string> bundleResource(const std::string& bundle, const std::string& name,
                                          const std::string& extension) {
  const std::string file = name + "." + extension;
  for (const std::string& path : {bundle + "/" + file, bundle + "/Resources/" + file})
    if (files::exists(path)) return path;
  return std::nullopt;
}

}  // namespace tovrin::audio
