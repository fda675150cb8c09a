/*
 * Filters a given list of running programs, keeping its order and no state. One filter is strict,
 * matching bundle path and identifier prefix; the other is loose and accepts looser identifiers at
 * whatever path.
 */
#include "PremiereProcess.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "files/files.h"

namespace tovrin::input {

std::vector<desktop::RunningProgram> PremiereProcess::running(const std::string& appPath,
                                                              const std::vector<desktop::RunningProgram>& programs) {
  std::vector<desktop::RunningProgram> out;
  std::string wanted = standardizePath(appPath);
  for (const auto& p : programs) {
    if (p.bundlePath.empty() || p.bundleIdentifier.empty()) continue;
    // rfind with position 0 tests only the start, case-sensitively: "com.adobe.PremierePro.e2e7"
    // passes, "org.com.adobe.PremierePro" does not.
    if (p.bundleIdentifier.rfind("com.adobe.PremierePro", 0) != 0) continue;
    if (standardizePath(p.bundlePath) == wanted) out.push_back(p);
  }
  return out;
}

std::vector<desktop::RunningProgram> PremiereProcess::observed(const std::vector<desktop::RunningProgram>& programs) {
  std::vector<desktop::RunningProgram> out;
  for (const auto& p : programs) {
    std::string id = p.bundleIdentifier;
    // The unsigned char parameter matters: std::tolower is undefined for negative char values,
    // which non-ASCII bytes can be.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    if (id.find("premiere") != std::string::npos) out.push_back(p);
  }
  return out;
}

}  // namespace tovrin::input
