#pragma once
// A file system of the tests: a temporary folder stands for "/".
#include <optional>
#include <string>
#include <vector>

#include "FileSystem.h"

namespace tovrin::installer {

// Every absolute path taken below `root` ("/Applications" is `root`/Applications). Relative
// paths are refused (they name nothing).
class RootedFileSystem final : public FileSystem {
 public:
  explicit RootedFileSystem(std::string root);
  const std::string& root() const { return root_; }
  // Where an absolute path lies on the real disk; "" for a relative path.
  std::string map(const std::string& path) const;

  bool exists(const std::string& path) const override;
  bool isDirectory(const std::string& path) const override;
  bool isExecutableFile(const std::string& path) const override;
  std::optional<std::vector<std::string>> list(const std::string& path,
                                               bool skipHidden) const override;
  std::optional<std::string> read(const std::string& path) const override;
  std::string place(const std::string& path) const override { return map(path); }

 private:
  std::string root_;
  SystemFileSystem disk_;
};

}  // namespace tovrin::installer
