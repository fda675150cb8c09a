#pragma once
// The running Premiere Pro processes at one bundle location.
#include <string>
#include <vector>

#include "desktop/workspace.h"

namespace tovrin::input {

struct PremiereProcess {
  // Programs whose standardized bundle path equals the standardized `appPath` and whose bundle
  // identifier begins with "com.adobe.PremierePro", in the order given (ascending pid).
  static std::vector<desktop::RunningProgram> running(const std::string& appPath,
                                                      const std::vector<desktop::RunningProgram>& programs);
  // Programs whose bundle identifier contains "premiere" in any case.
  static std::vector<desktop::RunningProgram> observed(const std::vector<desktop::RunningProgram>& programs);
};

// An absolute form of `path` (relative paths from the working folder) with "." and ".."
// removed and repeated or trailing slashes dropped; symbolic links are not resolved.
std::string standardizePath(const std::string& path);

}  // namespace tovrin::input
