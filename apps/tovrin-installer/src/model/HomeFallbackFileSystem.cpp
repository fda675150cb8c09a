#include "HomeFallbackFileSystem.h"

namespace tovrin::installer {

namespace {

bool underSystemFolder(const std::string& path) {
  for (const char* folder : {"/Applications", "/Library"}) {
    const std::string f(folder);
    if (path == f || (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace

HomeFallbackFileSystem::HomeFallbackFileSystem(std::string homeDirectory) : home_(std::move(homeDirectory)) {}

std::string HomeFallbackFileSystem::resolve(const std::string& path) const {
  if (home_.empty() || !underSystemFolder(path) || disk_.exists(path)) return path;
  return home_ + path;
}

bool HomeFallbackFileSystem::exists(const std::string& path) const { return disk_.exists(resolve(path)); }
bool HomeFallbackFileSystem::isDirectory(const std::string& path) const { return disk_.isDirectory(resolve(path)); }
bool HomeFallbackFileSystem::isExecutableFile(const std::string& path) const {
  return disk_.isExecutableFile(resolve(path));
}
std::optional<std::vector<std::string>> HomeFallbackFileSystem::list(const std::string& path, bool skipHidden) const {
  return disk_.list(resolve(path), skipHidden);
}
std::optional<std::string> HomeFallbackFileSystem::read(const std::string& path) const {
  return disk_.read(resolve(path));
}

}  // namespace tovrin::installer
