#pragma once
// The running Premiere Pro processes at one bundle location.
#include <string>
#include <vector>

#include "desktop/workspace.h"
#include "files/files.h"

namespace tovrin::input {

struct PremiereProcess {
  // Programs whose standardized bundle path equals the standardized `appPath` and whose bundle
  // identifier begins with "com.adobe.PremierePro", in the order given (ascending pid).
  static std::vector<desktop::RunningProgram> running(const std::string& appPath,
                                                      const std::vector<desktop::RunningProgram>& programs);
  // Programs whose bundle identifier contains "premiere" in any case.
  static std::vector<desktop::RunningProgram> observed(const std::vector<desktop::RunningProgram>& programs);
};

using files::standardizePath;

}  // namespace tovrin::input
