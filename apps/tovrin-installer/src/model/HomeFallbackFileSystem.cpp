/*
 * Sends paths under two system folders to the home folder when the root has nothing there.
 */
#include "HomeFallbackFileSystem.h"

namespace tovrin::installer {

namespace {

bool underSystemFolder(const std::string& path) {
  for (const char* folder : {"/Applications", "/Library"}) {
    const std::string f(folder);
    // The '/' after the folder name keeps look-alikes out: "/Library/Fonts" matches, "/LibraryOld"
    // does not.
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

}  // namespace tovrin::installer
