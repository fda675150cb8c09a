/*
 * Joins absolute paths to a root stripped of trailing slashes: root /tmp/r/ and path /a give
 * /tmp/r/a.
 */
#include "RootedFileSystem.h"

namespace tovrin::installer {

RootedFileSystem::RootedFileSystem(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string RootedFileSystem::map(const std::string& path) const {
  if (path.empty() || path[0] != '/') return {};
  return root_ + path;
}

}  // namespace tovrin::installer
