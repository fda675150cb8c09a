#pragma once
// Where the input helper lives below a home folder and whether it holds the accessibility
// permission, read from the status file it rewrites every 0.3 s. The file is believed only
// while the process that wrote it is alive, so a file left by a helper that has quit never
// reads as trusted. Stateless; any thread.
#include <string>

namespace tovrin::handoff {

struct InputHelperAccessibility {
  // <home>/Library/Application Support/Tovrin/input/Tovrin.app
  static std::string appURL(const std::string& homeDirectory);
  // <home>/Library/Application Support/Tovrin/input-accessibility.json
  static std::string statusURL(const std::string& homeDirectory);
  // True only when the file is an object with a Boolean `trusted` that is true and an integer
  // `pid` above 0 that fits 32 bits, and that process exists and may be signalled. Any failure
  // reads as false.
  static bool trusted(const std::string& homeDirectory);
};

}  // namespace tovrin::handoff
