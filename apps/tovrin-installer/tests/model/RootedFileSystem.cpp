#include "RootedFileSystem.h"

namespace tovrin::installer {

RootedFileSystem::RootedFileSystem(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string RootedFileSystem::map(const std::string& path) const {
  if (path.empty() || path[0] != '/') return {};
  return root_ + path;
}

bool RootedFileSystem::exists(const std::string& path) const {
  auto p = map(path);
  return !p.empty() && disk_.exists(p);
}
bool RootedFileSystem::isDirectory(const std::string& path) const {
  auto p = map(path);
  return !p.empty() && disk_.isDirectory(p);
}
bool RootedFileSystem::isExecutableFile(const std::string& path) const {
  auto p = map(path);
  return !p.empty() && disk_.isExecutableFile(p);
}
std::optional<std::vector<std::string>> RootedFileSystem::list(const std::string& path,
                                                               bool skipHidden) const {
  auto p = map(path);
  if (p.empty()) return std::nullopt;
  return disk_.list(p, skipHidden);
}
std::optional<std::string> RootedFileSystem::read(const std::string& path) const {
  auto p = map(path);
  if (p.empty()) return std::nullopt;
  return disk_.read(p);
}

}  // namespace tovrin::installer
