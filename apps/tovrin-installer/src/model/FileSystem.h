#pragma once
// The file tests of the installer's checks, behind one small interface so a test can lay out
// "/Applications", the home folder's agent markers and Adobe's plugin installer under a
// temporary folder that stands for "/" (RootedFileSystem of the tests). The program reads the
// machine's files through HomeFallbackFileSystem.
#include <optional>
#include <string>
#include <vector>

namespace tovrin::installer {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // A file or a folder (links followed).
  virtual bool exists(const std::string& path) const = 0;
  virtual bool isDirectory(const std::string& path) const = 0;
  // A regular file that this user may execute.
  virtual bool isExecutableFile(const std::string& path) const = 0;
  // The names in a folder (not "." and ".."), hidden names (starting with ".") left out when
  // `skipHidden`; in the folder's own order. None when it cannot be listed.
  virtual std::optional<std::vector<std::string>> list(const std::string& path,
                                                       bool skipHidden) const = 0;
  // The whole file; none when it cannot be read.
  virtual std::optional<std::string> read(const std::string& path) const = 0;
  // Where `path` is looked at on the disk: two paths with the same place name the same file.
  // The path itself unless this file system moves it.
  virtual std::string place(const std::string& path) const { return path; }
};

// The machine's own files.
class SystemFileSystem final : public FileSystem {
 public:
  bool exists(const std::string& path) const override;
  bool isDirectory(const std::string& path) const override;
  bool isExecutableFile(const std::string& path) const override;
  std::optional<std::vector<std::string>> list(const std::string& path,
                                               bool skipHidden) const override;
  std::optional<std::string> read(const std::string& path) const override;
};

// The machine's files, each path looked at where place() puts it; a path placed nowhere ("")
// names nothing.
class PlacedFileSystem : public FileSystem {
 public:
  bool exists(const std::string& path) const final;
  bool isDirectory(const std::string& path) const final;
  bool isExecutableFile(const std::string& path) const final;
  std::optional<std::vector<std::string>> list(const std::string& path, bool skipHidden) const final;
  std::optional<std::string> read(const std::string& path) const final;
  std::string place(const std::string& path) const override = 0;

 protected:
  SystemFileSystem disk_;
};

}  // namespace tovrin::installer
