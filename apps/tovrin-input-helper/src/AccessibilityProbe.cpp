/*
 * Picks the probe's file path out of the command line, checks it and writes a small JSON record
 * there. runProbe() writes only to the path that acceptedProbePath() returns, never to the raw
 * argument.
 */
#include "AccessibilityProbe.h"

#include <unistd.h>

#include "PremiereProcess.h"
#include "files/files.h"
#include "json/json.h"

namespace tovrin::input {

std::optional<std::string> probeArgument(const std::vector<std::string>& argv) {
  for (size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] != kProbeSwitch) continue;
    if (i + 1 == argv.size()) return std::nullopt;
    return argv[i + 1];
  }
  return std::nullopt;
}

std::optional<std::string> acceptedProbePath(const std::string& argument, const std::string& supportDir) {
  std::string path = standardizePath(argument);
  std::string folder = standardizePath(supportDir);
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  // For a file such as "/a" the text before the slash is empty, so the root is named explicitly to
  // compare equal to a support folder of "/".
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  // The whole parent must match, so with support folder "/s" a file in "/s/sub" is refused even
  // with the right prefix.
  if (parent != folder || name.rfind(kProbePrefix, 0) != 0) return std::nullopt;
  return path;
}

std::string statusRecord(bool trusted, long pid) {
  return json::compact(json::Value{{"trusted", trusted}, {"pid", static_cast<std::int32_t>(pid)}});
}

int runProbe(const std::string& argument, const std::string& supportDir, bool trusted) {
  std::optional<std::string> path = acceptedProbePath(argument, supportDir);
  if (!path) return 2;
  try {
    // Written to the standardized path: a raw "link/.." in the argument would let the kernel
    // resolve the link and land the file outside the support folder.
    files::atomicWrite(*path, statusRecord(trusted, static_cast<long>(::getpid())));
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

}  // namespace tovrin::input
