#pragma once
// The command line's probe mode: `--accessibility-probe <file>` writes the status record to a
// file directly in the support folder whose name begins with "input-accessibility-probe-",
// and the program ends. Runs before any Qt object exists and needs no display.
#include <optional>
#include <string>
#include <vector>

namespace tovrin::input {

inline constexpr const char* kProbeSwitch = "--accessibility-probe";
inline constexpr const char* kProbePrefix = "input-accessibility-probe-";

// The argument after the first "--accessibility-probe" (argv[0] included in the scan); none
// when the switch is absent or last (a normal launch).
std::optional<std::string> probeArgument(const std::vector<std::string>& argv);
// The standardized probe path when `argument` names a file directly in `supportDir` whose name
// begins with the probe prefix; none otherwise.
std::optional<std::string> acceptedProbePath(const std::string& argument, const std::string& supportDir);
// The status record, compact: {"pid":<pid>,"trusted":<bool>}.
std::string statusRecord(bool trusted, long pid);
// Runs the probe: 0 after writing, 2 for a refused path, 1 when the file could not be written
// (nothing is left behind). Prints nothing.
int runProbe(const std::string& argument, const std::string& supportDir, bool trusted);

}  // namespace tovrin::input
