/*
 * Answers questions about paths in two layers. SystemFileSystem puts them to the operating system,
 * while PlacedFileSystem first turns the path into its place and then passes the question on to
 * its own SystemFileSystem. Nothing is cached here, so an answer holds just for the moment of the
 * call.
 */
#include "FileSystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files.h"

namespace tovrin::installer {

bool SystemFileSystem::exists(const std::string& path) const {
  struct stat st;
  // stat() follows links, so a link whose target is gone counts as absent, and so does a path this
  // user may not reach.
  return ::stat(path.c_str(), &st) == 0;
}

bool SystemFileSystem::isDirectory(const std::string& path) const {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SystemFileSystem::isExecutableFile(const std::string& path) const {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // access() says yes to root for any file with an execute bit; a file with none is no program.
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::vector<std::string>> SystemFileSystem::list(const std::string& path,
                                                               bool skipHidden) const {
  DIR* dir = ::opendir(path.c_str());
  // None means the folder could not be opened; an empty folder gives an empty list instead.
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (skipHidden && name[0] == '.') continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

std::optional<std::string> SystemFileSystem::read(const std::string& path) const {
  return files::readFile(path);
}

bool PlacedFileSystem::exists(const std::string& path) const {
  // place() is virtual, so the derived class decides where to look. An empty place answers false
  // without asking the disk.
  const std::string p = place(path);
  return !p.empty() && disk_.exists(p);
}
bool PlacedFileSystem::isDirectory(const std::string& path) const {
  const std::string p = place(path);
  return !p.empty() && disk_.isDirectory(p);
}
bool PlacedFileSystem::isExecutableFile(const std::string& path) const {
  const std::string p = place(path);
  return !p.empty() && disk_.isExecutableFile(p);
}
std::optional<std::vector<std::string>> PlacedFileSystem::list(const std::string& path, bool skipHidden) const {
  const std::string p = place(path);
  // None rather than an empty list, so a path placed nowhere does not look like an empty folder.
  if (p.empty()) return std::nullopt;
  return disk_.list(p, skipHidden);
}
std::optional<std::string> PlacedFileSystem::read(const std::string& path) const {
  const std::string p = place(path);
  if (p.empty()) return std::nullopt;
  return disk_.read(p);
}

}  // namespace tovrin::installer
