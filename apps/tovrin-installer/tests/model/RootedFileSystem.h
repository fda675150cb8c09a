#pragma once
// A file system of the tests: a temporary folder stands for "/".
#include <string>

#include "FileSystem.h"

namespace tovrin::installer {

// Every absolute path taken below `root` ("/Applications" is `root`/Applications). Relative
// paths are refused (they name nothing).
class RootedFileSystem final : public PlacedFileSystem {
 public:
  explicit RootedFileSystem(std::string root);
  const std::string& root() const { return root_; }
  // Where an absolute path lies on the real disk; "" for a relative path.
  std::string map(const std::string& path) const;
  std::string place(const std::string& path) const override { return map(path); }

 private:
  std::string root_;
};

}  // namespace tovrin::installer
