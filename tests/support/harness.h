#pragma once
// Runs a built program as the outside side does: argv in; stdout, stderr and status out.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::test {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;   // exit status, or 128 + signal number when killed by a signal
};

// Runs `program` with `args`. `env` entries are added to (or replace) the inherited environment.
// `timeoutSeconds` kills the child when it runs longer (status then 128 + SIGKILL).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         double timeoutSeconds = 120);

// The path of a built tool, from TOVRIN_TOOL_<NAME> (e.g. "tovrin-audio-helper").
std::string toolPath(const std::string& name);

// A generated fixture: TOVRIN_FIXTURE_DIR/name. Fails the test (ADD_FAILURE) when missing.
std::string fixture(const std::string& name);
// A stand-in model folder/file under TOVRIN_MODEL_DIR.
std::string modelPath(const std::string& name);

// A fresh temporary folder removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
 private:
  std::filesystem::path path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace tovrin::test
