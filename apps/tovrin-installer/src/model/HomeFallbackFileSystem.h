#pragma once
// The machine's files, except that the system folders of the platform the installer was
// written for ("/Applications", "/Library"), which a Linux user cannot write to, are also
// looked for below the home folder when they are not at the root: "/Library/Application
// Support/Adobe/..." is then "$HOME/Library/Application Support/Adobe/...".
#include <string>

#include "FileSystem.h"

namespace tovrin::installer {

class HomeFallbackFileSystem final : public PlacedFileSystem {
 public:
  explicit HomeFallbackFileSystem(std::string homeDirectory);
  // Where `path` is looked at: the path itself, or its place below the home folder when it is
  // under one of the system folders and absent at the root.
  std::string resolve(const std::string& path) const;
  std::string place(const std::string& path) const override { return resolve(path); }

 private:
  std::string home_;
};

}  // namespace tovrin::installer
